/*
 * Finds a getter's node and converts it to a typed value. Each As* method first calls the virtual
 * GetNode, whose error passes through unchanged. It then checks the JSON kind, and for unsigned
 * integers also the range. Boolean, numeric and reference outputs are written only after every
 * check passes.
 */
#include "boot/settings/impl/getter.h"

#include <cstring>
#include <new>

#include "component/ulo/px/utf_conversion.h"
#include "component/ulo/util/trace/operation.h"

namespace fde::boot::settings::impl {

ulo::ResultCode ObjectMemberGetter::GetNode(json::Node*& out) const noexcept {
  if (key_ == nullptr) return ulo::result::kInvalidArgument;
  json::Node* const member = json::ObjectItemByKey(parent_, key_);
  if (member == nullptr) return ulo::result::kNotFound;
  out = member;
  return ulo::result::kNoError;
}

ulo::ResultCode ArrayElementGetter::GetNode(json::Node*& out) const noexcept {
  // A negative index is refused before the cast, which would otherwise turn -1 into a huge
  // unsigned index.
  if (index_ < 0) return ulo::result::kNotFound;
  json::Node* const element = json::ArrayItemAt(parent_, static_cast<std::uint32_t>(index_));
  if (element == nullptr) return ulo::result::kNotFound;
  out = element;
  return ulo::result::kNoError;
}

// Takes the node's child count; the node is not checked to be an array here.
std::uint32_t ElementCount(const NodeRef& array) noexcept { return json::ChildCount(array.node()); }

ulo::ResultCode Getter::GetOfKind(std::int32_t kind, json::Node*& out) const noexcept {
  json::Node* node = nullptr;
  if (const ulo::ResultCode rc = GetNode(node); ulo::Failed(rc)) return rc;
  if (json::KindOf(node) != kind) return ulo::result::kInvalidType;
  out = node;
  return ulo::result::kNoError;
}

ulo::ResultCode Getter::AsBool(bool& out) const noexcept {
  json::Node* node = nullptr;
  if (const ulo::ResultCode rc = GetNode(node); ulo::Failed(rc)) return rc;
  const std::int32_t kind = json::KindOf(node);
  // JSON booleans are two separate kinds, so this check cannot go through GetOfKind.
  if (kind != json::kTrue && kind != json::kFalse) return ulo::result::kInvalidType;
  out = kind == json::kTrue;
  return ulo::result::kNoError;
}

ulo::ResultCode Getter::AsInteger(std::int64_t& out) const noexcept {
  json::Node* node = nullptr;
  if (const ulo::ResultCode rc = GetOfKind(json::kNumber, node); ulo::Failed(rc)) return rc;
  out = node->integerValue;
  return ulo::result::kNoError;
}

ulo::ResultCode Getter::AsUnsigned(std::uint64_t largest, int bits, std::uint64_t& out) const noexcept {
  const ulo::trace::Function fn("fde::boot::settings::impl::Getter::AsInteger");
  std::int64_t value = 0;
  if (const ulo::ResultCode rc = AsInteger(value); ulo::Failed(rc)) return rc;
  // Negative values are caught before the cast to unsigned. For a 16-bit read, 70000 passes the
  // first test and fails the second because it exceeds 0xFFFF.
  if (value < 0 || static_cast<std::uint64_t>(value) > largest) {
    fn.ResultNote(ulo::result::kInvalidArgument)
        << "Invalid value: " << value << ", should be " << bits << "-bit " << "unsigned" << " integer";
    return ulo::result::kInvalidArgument;
  }
  out = static_cast<std::uint64_t>(value);
  return ulo::result::kNoError;
}

ulo::ResultCode Getter::AsInteger(std::uint32_t& out) const noexcept {
  std::uint64_t value = 0;
  // After the range check, the narrowing cast cannot lose bits.
  if (const ulo::ResultCode rc = AsUnsigned(0xFFFFFFFFu, 32, value); ulo::Failed(rc)) return rc;
  out = static_cast<std::uint32_t>(value);
  return ulo::result::kNoError;
}

ulo::ResultCode Getter::AsInteger(std::uint16_t& out) const noexcept {
  std::uint64_t value = 0;
  if (const ulo::ResultCode rc = AsUnsigned(0xFFFFu, 16, value); ulo::Failed(rc)) return rc;
  out = static_cast<std::uint16_t>(value);
  return ulo::result::kNoError;
}

ulo::ResultCode Getter::AsString(ulo_px::string16_t& out) const noexcept {
  const ulo::trace::Function fn("fde::boot::settings::impl::Getter::AsString");
  json::Node* node = nullptr;
  if (const ulo::ResultCode rc = GetOfKind(json::kString, node); ulo::Failed(rc)) return rc;
  // A string node without text is decoded as the empty string.
  const char* const text = node->stringValue != nullptr ? node->stringValue : "";
  ULO_RETURN_IF_FAILED(fn, ulo::text::AppendUtf8AsUtf16(text, text + std::strlen(text), out))
      << "Failed to decode utf-8 string";
  return ulo::result::kNoError;
}

ulo::ResultCode Getter::AsString(ulo::types::wstring_t& out) const noexcept {
  ulo_px::string16_t text;
  if (const ulo::ResultCode rc = AsString(text); ulo::Failed(rc)) return rc;
  // The assignment happens only after decoding succeeded, so bad UTF-8 leaves out as it was. An
  // allocation failure here is reported as out of memory.
  try {
    out.assign(text.c_str(), text.size());
  } catch (const std::bad_alloc&) {
    return ulo::result::kOutOfMemory;
  } catch (...) {
    return ulo::result::kOutOfMemory;
  }
  return ulo::result::kNoError;
}

ulo::ResultCode Getter::AsObject(NodeRef& out) const noexcept {
  json::Node* node = nullptr;
  if (const ulo::ResultCode rc = GetOfKind(json::kObject, node); ulo::Failed(rc)) return rc;
  // The reference does not own the node; it stays valid only while the document holding it lives.
  out = NodeRef(node);
  return ulo::result::kNoError;
}

ulo::ResultCode Getter::AsArray(NodeRef& out) const noexcept {
  json::Node* node = nullptr;
  if (const ulo::ResultCode rc = GetOfKind(json::kArray, node); ulo::Failed(rc)) return rc;
  out = NodeRef(node);
  return ulo::result::kNoError;
}

}  // namespace fde::boot::settings::impl
