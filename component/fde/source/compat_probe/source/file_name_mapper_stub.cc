/*
 * Implements the stub name mapper as an identity. Either direction copies the given name unchanged
 * into the output and traces both names, refusing only a null name. The event-based lookup always
 * fails as not implemented.
 */
#include "compat_probe/source/file_name_mapper_stub.h"

#include "component/ulo/util/trace/operation.h"

namespace fde::tests {

using ulo::trace::Operation;

ulo::ResultCode FileNameMapperBase::KernelFileName2UserFileName(const char16_t* kernelName,
                                                                ulo::types::wstring_t& userName) noexcept {
  Operation op("fde::tests::FileNameMapperBase::KernelFileName2UserFileName");
  // On a null name, userName is left as it was and the failure is traced.
  if (kernelName == nullptr) return op.Fail(ulo::result::kInvalidArgument) << "kernel file name should be set";
  userName = kernelName;
  op.Note() << "perform dummy mapping from kernel name {" << kernelName << "} to user file name {" << userName << "}";
  return op.Return(0);
}

ulo::ResultCode FileNameMapperBase::KernelFileName2UserFileNameByEvent(const void* event,
                                                                       ulo::types::wstring_t& userName) noexcept {
  Operation op("fde::tests::FileNameMapperBase::KernelFileName2UserFileNameByEvent");
  // Both arguments are ignored; userName is never written on this path.
  static_cast<void>(event);
  static_cast<void>(userName);
  return op.Fail(ulo::result::kNotImplemented) << "not implemented";
}

ulo::ResultCode FileNameMapperBase::UserFileName2KernelFileName(const char16_t* userName,
                                                                ulo::types::wstring_t& kernelName) noexcept {
  Operation op("fde::tests::FileNameMapperBase::UserFileName2KernelFileName");
  if (userName == nullptr) return op.Fail(ulo::result::kInvalidArgument) << "user file name should be set";
  // The output is the same text as the input, so the traced pair always matches. The same null
  // check as the reverse mapping applies.
  kernelName = userName;
  op.Note() << "perform dummy mapping from user name {" << userName << "} to kernel file name {" << kernelName << "}";
  return op.Return(0);
}

}  // namespace fde::tests
