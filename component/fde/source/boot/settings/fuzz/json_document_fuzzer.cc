// Parse, print, parse again: any accepted document must print, and its printed form must
// parse back into a tree that prints the same bytes.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "boot/settings/json/node.h"
#include "boot/settings/json/parse.h"
#include "boot/settings/json/print.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace fde::boot::json;
  // A copy of exactly the input, so that reading past it is caught.
  std::vector<char> text(data, data + size);
  Node* const tree = Parse(text.data(), text.size());
  if (tree == nullptr) return 0;
  char* const printed = PrintFormatted(tree);
  Delete(tree);
  if (printed == nullptr) std::abort();
  Node* const again = Parse(printed, std::strlen(printed) + 1);
  if (again == nullptr) std::abort();
  char* const reprinted = PrintFormatted(again);
  Delete(again);
  if (reprinted == nullptr || std::strcmp(printed, reprinted) != 0) std::abort();
  Release(printed);
  Release(reprinted);
  return 0;
}
