/*
 * Owns one JSON tree and moves it between text and tree: Parse fills an empty document once,
 * Serialize prints it, and the destructor deletes the tree along with every node that NodeRefs
 * point into.
 */
#include "boot/settings/impl/document.h"

#include <cstring>
#include <new>

#include "boot/settings/json/parse.h"
#include "boot/settings/json/print.h"

namespace fde::boot::settings::impl {

Document::~Document() { json::Delete(node_); }

ulo::ResultCode Document::Create(std::shared_ptr<Document>& out) noexcept {
  try {
    out = std::make_shared<Document>();
    return ulo::result::kNoError;
  } catch (const std::bad_alloc&) {
    return ulo::result::kUnspecifiedError;
  }
}

ulo::ResultCode Document::CreateWithEmptyObject(std::shared_ptr<Document>& out) noexcept {
  std::shared_ptr<Document> document;
  // Any failure to make the shared document is reported as out of memory, like a failed object
  // creation.
  if (ulo::Failed(Create(document))) return ulo::result::kOutOfMemory;
  document->node_ = json::CreateObject();
  if (document->node_ == nullptr) return ulo::result::kOutOfMemory;
  out = std::move(document);
  return ulo::result::kNoError;
}

ulo::ResultCode Document::Parse(const std::string& text) noexcept {
  if (node_ != nullptr) return ulo::result::kInvalidState;
  // The length passed counts the terminator, so parsing stops at the first NUL even when the
  // string holds more.
  json::Node* const root = json::Parse(text.c_str(), std::strlen(text.c_str()) + 1);
  if (root == nullptr) return ulo::result::kInvalidResult;
  if (json::KindOf(root) != json::kObject) {
    // A tree whose root is no object is deleted, so the document stays empty and can be parsed
    // again.
    json::Delete(root);
    return ulo::result::kInvalidType;
  }
  node_ = root;
  return ulo::result::kNoError;
}

ulo::ResultCode Document::Serialize(std::string& out) const noexcept {
  if (node_ == nullptr) return ulo::result::kInvalidState;
  char* const printed = json::PrintFormatted(node_);
  if (printed == nullptr) return ulo::result::kOutOfMemory;
  ulo::ResultCode rc = ulo::result::kNoError;
  try {
    out.assign(printed);
  } catch (const std::bad_alloc&) {
    rc = ulo::result::kOutOfMemory;
  }
  // The printed buffer is released whether or not the copy into out succeeded.
  json::Release(printed);
  return rc;
}

}  // namespace fde::boot::settings::impl
