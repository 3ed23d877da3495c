/*
 * Implements the stub's four protection changes as trace-only calls. Each opens its own operation
 * and passes the name range to one shared helper, which rejects an empty or null name and
 * otherwise records the name together with the kind of target and the change.
 */
#include "compat_probe/source/fde_protection_stub.h"

#include <string_view>

#include "component/ulo/util/trace/operation.h"

namespace fde::tests {
namespace {

using ulo::trace::Operation;

ulo::ResultCode TraceProtectionChange(Operation& op, const char16_t* first, const char16_t* last,
                                      const char* what, const char* change) noexcept {
  // The range is [first, last): first == last is an empty name, and a null first is refused before
  // anything is read through it.
  if (first == last || first == nullptr) {
    return op.Fail(ulo::result::kInvalidArgument) << what << " name should be set";
  }
  // The name is printed from the range itself, e.g. five units from first, so no terminator is
  // needed.
  op.Note() << "protection for " << what << " {" << std::u16string_view(first, static_cast<std::size_t>(last - first))
            << "} " << change;
  return op.Return(0);
}

}  // namespace

ulo::ResultCode FdeProtectionBase::DisableForVolume(const char16_t* first, const char16_t* last) noexcept {
  Operation op("fde::tests::FdeProtectionBase::DisableForVolume");
  return TraceProtectionChange(op, first, last, "volume", "disabled");
}

ulo::ResultCode FdeProtectionBase::EnableForVolume(const char16_t* first, const char16_t* last) noexcept {
  Operation op("fde::tests::FdeProtectionBase::EnableForVolume");
  return TraceProtectionChange(op, first, last, "volume", "enabled");
}

ulo::ResultCode FdeProtectionBase::DisableForFile(const char16_t* first, const char16_t* last) noexcept {
  Operation op("fde::tests::FdeProtectionBase::DisableForFile");
  return TraceProtectionChange(op, first, last, "file", "disabled");
}

ulo::ResultCode FdeProtectionBase::EnableForFile(const char16_t* first, const char16_t* last) noexcept {
  Operation op("fde::tests::FdeProtectionBase::EnableForFile");
  return TraceProtectionChange(op, first, last, "file", "enabled");
}

}  // namespace fde::tests
