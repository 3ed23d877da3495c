#pragma once
// Typed reads of one value of a settings document: a getter finds the node (a member of an
// object by key, ignoring ASCII case, or an element of an array by index) and its As*
// conversions check the JSON kind and range. Getters are short-lived stack objects over a
// node of a live document; keys are NUL-terminated UTF-8 and are not copied.
//
//   ObjectMemberGetter version(root, "version");
//   std::uint32_t value;
//   if (Failed(version.AsInteger(value))) ...   // 0x8000004C missing, 0x8000005D not a number

#include <cstdint>

#include "boot/settings/impl/document.h"
#include "component/ulo/px/string.h"
#include "component/ulo/result/result_code.h"
#include "component/ulo/types/string.h"

namespace fde::boot::settings::impl {

class Getter {
 public:
  virtual ~Getter() = default;
  virtual ulo::ResultCode GetNode(json::Node*& out) const noexcept = 0;

  ulo::ResultCode AsBool(bool& out) const noexcept;
  ulo::ResultCode AsInteger(std::int64_t& out) const noexcept;
  // 0x80000046 outside 0..0xFFFFFFFF (or 0..0xFFFF), with a note naming the value.
  ulo::ResultCode AsInteger(std::uint32_t& out) const noexcept;
  ulo::ResultCode AsInteger(std::uint16_t& out) const noexcept;
  // Appends the text decoded from UTF-8 (callers pass an empty string).
  ulo::ResultCode AsString(ulo_px::string16_t& out) const noexcept;
  // Replaces `out` with the decoded text.
  ulo::ResultCode AsString(ulo::types::wstring_t& out) const noexcept;
  ulo::ResultCode AsObject(NodeRef& out) const noexcept;
  ulo::ResultCode AsArray(NodeRef& out) const noexcept;

 private:
  ulo::ResultCode GetOfKind(std::int32_t kind, json::Node*& out) const noexcept;
  ulo::ResultCode AsUnsigned(std::uint64_t largest, int bits, std::uint64_t& out) const noexcept;
};

class ObjectMemberGetter final : public Getter {
 public:
  ObjectMemberGetter(const NodeRef& parent, const char* key) noexcept : parent_(parent.node()), key_(key) {}
  // 0x80000046 for a null key, 0x8000004C when no member has it.
  ulo::ResultCode GetNode(json::Node*& out) const noexcept override;

 private:
  json::Node* parent_;
  const char* key_;
};

class ArrayElementGetter final : public Getter {
 public:
  ArrayElementGetter(const NodeRef& parent, std::int32_t index) noexcept : parent_(parent.node()), index_(index) {}
  // 0x8000004C for a negative index or one past the elements.
  ulo::ResultCode GetNode(json::Node*& out) const noexcept override;

 private:
  json::Node* parent_;
  std::int32_t index_;
};

// The elements of an array (its children).
std::uint32_t ElementCount(const NodeRef& array) noexcept;

}  // namespace fde::boot::settings::impl
