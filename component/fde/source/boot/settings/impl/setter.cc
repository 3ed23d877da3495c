/*
 * Builds new JSON nodes and hands them to the virtual SetNode of an object-member or array-element
 * setter. Place is the single path for every To* method: it turns a failed creation into out of
 * memory and deletes any node the tree did not take.
 */
#include "boot/settings/impl/setter.h"

#include <string>

#include "component/ulo/text/utf16_to_utf8.h"
#include "component/ulo/util/trace/operation.h"

namespace fde::boot::settings::impl {

ulo::ResultCode ObjectMemberSetter::SetNode(json::Node* node) const noexcept {
  if (parent_ == nullptr || key_ == nullptr || node == nullptr) return ulo::result::kInvalidArgument;
  // Removing the old member first keeps one member per key.
  if (json::Node* const existing = json::ObjectItemByKey(parent_, key_); existing != nullptr) {
    json::Delete(json::Detach(parent_, existing));
  }
  if (!json::AppendToObject(parent_, key_, node)) return ulo::result::kOutOfMemory;
  return ulo::result::kNoError;
}

ulo::ResultCode ArrayElementSetter::SetNode(json::Node* node) const noexcept {
  // The mode is checked before the arguments, so an unknown mode gives invalid state even with a
  // null parent or node.
  if (mode_ != kReplace && mode_ != kInsert && mode_ != kAppend) return ulo::result::kInvalidState;
  if (parent_ == nullptr || node == nullptr) return ulo::result::kInvalidArgument;
  switch (mode_) {
    case kAppend:
      return json::AppendToArray(parent_, node) ? ulo::result::kNoError : ulo::result::kInvalidArgument;
    case kInsert:
      return json::InsertIntoArray(parent_, index_, node) ? ulo::result::kNoError : ulo::result::kInvalidArgument;
    default: {
      // Only replacement checks the sign here; append ignores the index, and insert passes it to
      // the list code as given.
      if (index_ < 0) return ulo::result::kInvalidArgument;
      json::Node* const old = json::ArrayItemAt(parent_, static_cast<std::uint32_t>(index_));
      if (old == nullptr) return ulo::result::kNotFound;
      return json::Replace(parent_, old, node) ? ulo::result::kNoError : ulo::result::kInvalidArgument;
    }
  }
}

ulo::ResultCode Setter::Place(json::Node* node) const noexcept {
  if (node == nullptr) return ulo::result::kOutOfMemory;
  const ulo::ResultCode rc = SetNode(node);
  // SetNode takes ownership only on success, so a refused node is deleted here.
  if (ulo::Failed(rc)) json::Delete(node);
  return rc;
}

ulo::ResultCode Setter::ToBool(bool value) const noexcept { return Place(json::CreateBool(value ? 1 : 0)); }

ulo::ResultCode Setter::ToInteger(std::int64_t value) const noexcept { return Place(json::CreateInteger(value)); }

ulo::ResultCode Setter::ToUtf16String(const char16_t* text, std::size_t count) const noexcept {
  const ulo::trace::Function fn("fde::boot::settings::impl::Setter::ToString");
  std::string utf8;
  // The conversion can throw while the UTF-8 string grows; any exception becomes out of memory
  // instead of escaping the noexcept method.
  try {
    ULO_RETURN_IF_FAILED(fn, ulo::text::AppendUtf16AsUtf8(text, text + count, utf8))
        << "Failed to encode string to utf-8";
  } catch (...) {
    return ulo::result::kOutOfMemory;
  }
  return Place(json::CreateString(utf8.c_str()));
}

ulo::ResultCode Setter::ToString(const ulo_px::string16_t& value) const noexcept {
  return ToUtf16String(value.c_str(), value.size());
}

ulo::ResultCode Setter::ToString(const ulo::types::wstring_t& value) const noexcept {
  return ToUtf16String(value.c_str(), value.size());
}

ulo::ResultCode Setter::ToObject(NodeRef& out) const noexcept {
  json::Node* const node = json::CreateObject();
  if (const ulo::ResultCode rc = Place(node); ulo::Failed(rc)) return rc;
  // out is set only after placement, so it refers to a node the document owns.
  out = NodeRef(node);
  return ulo::result::kNoError;
}

ulo::ResultCode Setter::ToArray(NodeRef& out) const noexcept {
  json::Node* const node = json::CreateArray();
  if (const ulo::ResultCode rc = Place(node); ulo::Failed(rc)) return rc;
  out = NodeRef(node);
  return ulo::result::kNoError;
}

}  // namespace fde::boot::settings::impl
