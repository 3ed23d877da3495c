#pragma once
// Typed writes into a settings document: a setter places a new node (as a member of an
// object by key, or into an array) and its To* conversions create that node. A node that
// cannot be placed is deleted again and the failure passed on; one that cannot be created
// is 0x80000041.
//
//   ObjectMemberSetter version(root, "version");
//   version.ToInteger(6);            // an existing "version" is removed, the new one appended

#include <cstddef>
#include <cstdint>

#include "boot/settings/impl/document.h"
#include "component/ulo/px/string.h"
#include "component/ulo/result/result_code.h"
#include "component/ulo/types/string.h"

namespace fde::boot::settings::impl {

class Setter {
 public:
  virtual ~Setter() = default;
  // Takes ownership of `node` when it succeeds.
  virtual ulo::ResultCode SetNode(json::Node* node) const noexcept = 0;

  ulo::ResultCode ToBool(bool value) const noexcept;
  ulo::ResultCode ToInteger(std::int64_t value) const noexcept;
  // The text encoded as UTF-8; an unpaired surrogate fails.
  ulo::ResultCode ToString(const ulo_px::string16_t& value) const noexcept;
  ulo::ResultCode ToString(const ulo::types::wstring_t& value) const noexcept;
  // A new empty object or array, referenced in `out` once it is placed.
  ulo::ResultCode ToObject(NodeRef& out) const noexcept;
  ulo::ResultCode ToArray(NodeRef& out) const noexcept;

 private:
  ulo::ResultCode Place(json::Node* node) const noexcept;
  ulo::ResultCode ToUtf16String(const char16_t* text, std::size_t count) const noexcept;
};

class ObjectMemberSetter final : public Setter {
 public:
  ObjectMemberSetter(const NodeRef& parent, const char* key) noexcept : parent_(parent.node()), key_(key) {}
  // Removes the member of that key (the first, ignoring ASCII case) and appends the node
  // under the key at the end: an updated member moves to the end of its object.
  // 0x80000046 for a null key or parent, 0x80000041 when the key cannot be copied.
  ulo::ResultCode SetNode(json::Node* node) const noexcept override;

 private:
  json::Node* parent_;
  const char* key_;
};

class ArrayElementSetter final : public Setter {
 public:
  enum Mode : std::int32_t {
    kReplace = 0,  // the element at the index; the old one is deleted
    kInsert = 1,   // before the element at the index; appended when there is none
    kAppend = 2,
  };

  ArrayElementSetter(const NodeRef& parent, std::int32_t index, std::int32_t mode) noexcept
      : parent_(parent.node()), index_(index), mode_(mode) {}
  // 0x8000006A for an unknown mode; 0x8000004C to replace an element that does not exist;
  // 0x80000046 for a negative index or a null parent.
  ulo::ResultCode SetNode(json::Node* node) const noexcept override;

 private:
  json::Node* parent_;
  std::int32_t index_;
  std::int32_t mode_;
};

}  // namespace fde::boot::settings::impl
