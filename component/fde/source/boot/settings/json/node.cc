/*
 * Builds, queries and edits the tree of heap nodes; every node and text comes from Allocate, so
 * Delete and Release free what CopyText and the Create functions hand out. Children form a list
 * linked forward by nextSibling. Each non-first child's previousSibling points back to the child
 * before it, while the first child's previousSibling points at the last child. AppendToArray,
 * Detach, InsertIntoArray and Replace each keep these links in step. The kBorrowsContent and
 * kBorrowsKey bits above the kind byte tell Delete and AppendToObject which texts and child lists
 * a node must leave unfreed. Lookups walk the list from the first child.
 */
#include "boot/settings/json/node.h"

#include <cstdlib>
#include <cstring>

namespace fde::boot::json {

void* Allocate(std::size_t bytes) noexcept { return std::malloc(bytes); }
void Release(void* block) noexcept { std::free(block); }
void* Resize(void* block, std::size_t bytes) noexcept { return std::realloc(block, bytes); }

char* CopyText(const char* text) noexcept {
  if (text == nullptr) return nullptr;
  // The length counts the terminating NUL so the copy carries it: "ab" takes 3 bytes.
  const std::size_t length = std::strlen(text) + 1;
  char* const copy = static_cast<char*>(Allocate(length));
  if (copy != nullptr) std::memcpy(copy, text, length);
  return copy;
}

Node* NewNode() noexcept {
  Node* const node = static_cast<Node*>(Allocate(sizeof(Node)));
  // Zeroing gives kind kNone, null links and texts, and no borrow bit, so the node owns whatever
  // texts it later gets.
  if (node != nullptr) std::memset(node, 0, sizeof(Node));
  return node;
}

void Delete(Node* node) noexcept {
  // Without recursion: an owned child list is spliced into the chain being deleted, so a
  // tree of any depth is released with constant stack.
  while (node != nullptr) {
    // An owned child list is moved in right after the node, so A with children B and C, followed
    // by D, becomes the chain A, B, C, D; a borrowed list is left alone and its nodes survive.
    if ((node->kind & kBorrowsContent) == 0 && node->firstChild != nullptr) {
      Node* last = node->firstChild;
      while (last->nextSibling != nullptr) last = last->nextSibling;
      last->nextSibling = node->nextSibling;
      node->nextSibling = node->firstChild;
      node->firstChild = nullptr;
    }
    // Read only after the splice, so the walk goes through the children before the node's old
    // siblings.
    Node* const next = node->nextSibling;
    if ((node->kind & kBorrowsContent) == 0) Release(node->stringValue);
    if ((node->kind & kBorrowsKey) == 0) Release(node->memberKey);
    Release(node);
    node = next;
  }
}

namespace {

Node* CreateOfKind(std::int32_t kind) noexcept {
  Node* const node = NewNode();
  if (node != nullptr) node->kind = kind;
  return node;
}

char LowerAscii(char c) noexcept { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Compares up to and including the NUL, so "Key" matches "KEY" but not "Keys", whose 's' meets the
// other's NUL.
bool EqualIgnoringAsciiCase(const char* a, const char* b) noexcept {
  for (;; ++a, ++b) {
    if (LowerAscii(*a) != LowerAscii(*b)) return false;
    if (*a == '\0') return true;
  }
}

}  // namespace

Node* CreateBool(int flag) noexcept { return CreateOfKind(flag != 0 ? kTrue : kFalse); }

Node* CreateInteger(std::int64_t value) noexcept {
  Node* const node = CreateOfKind(kNumber);
  if (node != nullptr) node->integerValue = value;
  return node;
}

Node* CreateString(const char* text) noexcept {
  if (text == nullptr) return nullptr;
  Node* const node = CreateOfKind(kString);
  if (node == nullptr) return nullptr;
  node->stringValue = CopyText(text);
  if (node->stringValue == nullptr) {
    Delete(node);
    return nullptr;
  }
  return node;
}

Node* CreateArray() noexcept { return CreateOfKind(kArray); }
Node* CreateObject() noexcept { return CreateOfKind(kObject); }

Node* ArrayItemAt(const Node* container, std::uint32_t index) noexcept {
  if (container == nullptr) return nullptr;
  Node* child = container->firstChild;
  // Stops at the end of the list, so an index at or past the count gives null.
  for (; child != nullptr && index > 0; --index) child = child->nextSibling;
  return child;
}

Node* ObjectItemByKey(const Node* object, const char* key) noexcept {
  if (object == nullptr || key == nullptr) return nullptr;
  for (Node* child = object->firstChild; child != nullptr; child = child->nextSibling) {
    if (child->memberKey != nullptr && EqualIgnoringAsciiCase(child->memberKey, key)) return child;
  }
  return nullptr;
}

std::uint32_t ChildCount(const Node* container) noexcept {
  std::uint32_t count = 0;
  if (container == nullptr) return 0;
  for (const Node* child = container->firstChild; child != nullptr; child = child->nextSibling) ++count;
  return count;
}

bool AppendToArray(Node* container, Node* node) noexcept {
  // A container cannot be appended to itself; the node's old nextSibling is overwritten, so it
  // should already be unlinked.
  if (container == nullptr || node == nullptr || container == node) return false;
  node->nextSibling = nullptr;
  Node* const first = container->firstChild;
  if (first == nullptr) {
    container->firstChild = node;
    // A lone child records itself as the last child.
    node->previousSibling = node;
    return true;
  }
  Node* last = first->previousSibling;
  // A first child without the last-child link falls back to walking the list.
  if (last == nullptr) {
    last = first;
    while (last->nextSibling != nullptr) last = last->nextSibling;
  }
  last->nextSibling = node;
  node->previousSibling = last;
  first->previousSibling = node;
  return true;
}

bool AppendToObject(Node* object, const char* key, Node* node) noexcept {
  if (object == nullptr || key == nullptr || node == nullptr || object == node) return false;
  char* const copy = CopyText(key);
  if (copy == nullptr) return false;
  // The key is copied before the old one goes, so a failed copy leaves the node unchanged.
  if ((node->kind & kBorrowsKey) == 0) Release(node->memberKey);
  node->memberKey = copy;
  node->kind &= ~kBorrowsKey;
  return AppendToArray(object, node);
}

Node* Detach(Node* parent, Node* node) noexcept {
  if (parent == nullptr || node == nullptr) return nullptr;
  if (node != parent->firstChild) {
    // A non-first node with no backward link is taken as unlinked and left alone.
    if (node->previousSibling == nullptr) return nullptr;  // not in a list
    node->previousSibling->nextSibling = node->nextSibling;
  }
  if (node->nextSibling != nullptr) node->nextSibling->previousSibling = node->previousSibling;
  // The new first child already got the old last-child link in the line above.
  if (node == parent->firstChild) {
    parent->firstChild = node->nextSibling;
  } else if (node->nextSibling == nullptr) {
    parent->firstChild->previousSibling = node->previousSibling;  // the last child went
  }
  node->previousSibling = nullptr;
  node->nextSibling = nullptr;
  return node;
}

bool InsertIntoArray(Node* container, std::int32_t index, Node* node) noexcept {
  if (container == nullptr || node == nullptr || container == node || index < 0) return false;
  Node* const after = ArrayItemAt(container, static_cast<std::uint32_t>(index));
  if (after == nullptr) return AppendToArray(container, node);
  // A non-first child with no backward link fails, as in Detach.
  if (after != container->firstChild && after->previousSibling == nullptr) return false;
  node->nextSibling = after;
  // At index 0 this moves the last-child link onto the new first child; otherwise it is the child
  // before.
  node->previousSibling = after->previousSibling;
  after->previousSibling = node;
  if (after == container->firstChild) {
    container->firstChild = node;
  } else {
    node->previousSibling->nextSibling = node;
  }
  return true;
}

bool Replace(Node* parent, Node* old, Node* replacement) noexcept {
  if (parent == nullptr || old == nullptr || replacement == nullptr || parent->firstChild == nullptr) return false;
  // Replacing a node by itself changes nothing and deletes nothing.
  if (old == replacement) return true;
  replacement->nextSibling = old->nextSibling;
  replacement->previousSibling = old->previousSibling;
  if (replacement->nextSibling != nullptr) replacement->nextSibling->previousSibling = replacement;
  if (parent->firstChild == old) {
    if (old->previousSibling == old) replacement->previousSibling = replacement;  // the only child
    parent->firstChild = replacement;
  } else {
    if (replacement->previousSibling != nullptr) replacement->previousSibling->nextSibling = replacement;
    if (replacement->nextSibling == nullptr) parent->firstChild->previousSibling = replacement;
  }
  // Unlinked first so Delete frees only old and its subtree, not the siblings after it.
  old->nextSibling = nullptr;
  old->previousSibling = nullptr;
  Delete(old);
  return true;
}

}  // namespace fde::boot::json
