#pragma once
// An owning JSON document and non-owning references into it. A document's root is null
// while it is empty and is always an object otherwise; references stay valid while the
// document lives.

#include <memory>
#include <string>

#include "boot/settings/json/node.h"
#include "component/ulo/result/result_code.h"

namespace fde::boot::settings::impl {

class NodeRef {
 public:
  NodeRef() noexcept = default;
  explicit NodeRef(json::Node* node) noexcept : node_(node) {}
  NodeRef(const NodeRef&) noexcept = default;
  NodeRef& operator=(const NodeRef&) noexcept = default;
  virtual ~NodeRef() = default;

  json::Node* node() const noexcept { return node_; }

 protected:
  json::Node* node_ = nullptr;
};

class Document : public NodeRef {
 public:
  Document() noexcept = default;
  Document(const Document&) = delete;
  Document& operator=(const Document&) = delete;
  ~Document() override;

  // A shared empty document: 0x8000004B when it cannot be allocated.
  static ulo::ResultCode Create(std::shared_ptr<Document>& out) noexcept;
  // A shared document whose root is a new empty object: 0x80000041 when either cannot be
  // had.
  static ulo::ResultCode CreateWithEmptyObject(std::shared_ptr<Document>& out) noexcept;

  // Parses `text` up to its first NUL. 0x8000006A when the document already has a root,
  // 0x80000071 when the text is no JSON document, 0x8000005D when its root is no object.
  ulo::ResultCode Parse(const std::string& text) noexcept;
  // Replaces `out` with the printed document: 0x8000006A without a root, 0x80000041 when it
  // cannot be printed.
  ulo::ResultCode Serialize(std::string& out) const noexcept;
};

}  // namespace fde::boot::settings::impl
