#pragma once
// The JSON tree of the pre-boot settings files. Every number is a signed 64-bit integer:
// the pre-boot programs that read these files know no other number, so a fraction or an
// exponent makes a whole document unreadable rather than silently rounded.
//
// Nodes are plain heap records linked into sibling lists. A container's first child keeps
// the last child in its `previousSibling`, so appending needs no walk. A tree is owned by
// its root; texts (string values and member keys) are NUL-terminated bytes owned by their
// node. Nothing here traces or returns result codes: a null pointer or false is failure,
// and a null argument makes every operation fail without effect.

#include <cstddef>
#include <cstdint>

namespace fde::boot::json {

// The low byte of Node::kind: exactly one of these.
enum Kind : std::int32_t {
  kNone = 0,  // a fresh node; cannot be printed
  kFalse = 1,
  kTrue = 2,
  kNull = 4,
  kNumber = 8,
  kString = 16,
  kArray = 32,
  kObject = 64,
  kRaw = 128,  // stringValue printed verbatim
};

// Ownership flags above the kind byte.
inline constexpr std::int32_t kKindMask = 0xFF;
inline constexpr std::int32_t kBorrowsContent = 0x100;  // child list and stringValue are not owned
inline constexpr std::int32_t kBorrowsKey = 0x200;      // memberKey is not owned

struct Node {
  Node* nextSibling;
  Node* previousSibling;  // first child of a container: the last child
  Node* firstChild;
  std::int32_t kind;
  char* stringValue;
  std::int64_t integerValue;
  char* memberKey;
};

// The heap every node, text and printed document comes from (the process heap).
void* Allocate(std::size_t bytes) noexcept;
void Release(void* block) noexcept;
void* Resize(void* block, std::size_t bytes) noexcept;
// A heap copy of a NUL-terminated text, or null.
char* CopyText(const char* text) noexcept;

// A zeroed node, or null.
Node* NewNode() noexcept;
// The node, its following siblings and everything below them.
void Delete(Node* node) noexcept;

Node* CreateBool(int flag) noexcept;
Node* CreateInteger(std::int64_t value) noexcept;
// Null when either the node or the text copy cannot be had (nothing leaks).
Node* CreateString(const char* text) noexcept;
Node* CreateArray() noexcept;
Node* CreateObject() noexcept;

inline std::int32_t KindOf(const Node* node) noexcept { return node->kind & kKindMask; }

// The index-th child counted from 0, or null.
Node* ArrayItemAt(const Node* container, std::uint32_t index) noexcept;
// The first child whose key equals `key` ignoring ASCII letter case; keyless children are
// skipped.
Node* ObjectItemByKey(const Node* object, const char* key) noexcept;
// The number of children.
std::uint32_t ChildCount(const Node* container) noexcept;

// Links `node` as the last child.
bool AppendToArray(Node* container, Node* node) noexcept;
// Gives `node` a heap copy of `key` (releasing its old key unless borrowed, and clearing
// kBorrowsKey), then appends it.
bool AppendToObject(Node* object, const char* key, Node* node) noexcept;
// Unlinks `node` from the parent's list; the caller owns it afterwards.
Node* Detach(Node* parent, Node* node) noexcept;
// Links `node` in front of the child at `index` (appends when there is none); a negative
// index fails.
bool InsertIntoArray(Node* container, std::int32_t index, Node* node) noexcept;
// Links `replacement` in place of `old` and deletes `old`.
bool Replace(Node* parent, Node* old, Node* replacement) noexcept;

}  // namespace fde::boot::json
