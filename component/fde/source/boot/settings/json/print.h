#pragma once
// Tree to text, always formatted as the pre-boot programs' files are: "{" and a line feed,
// one tab per depth before every member, the key, ":" and a tab, the value, "," between
// members, arrays inline as "[1, 2]", integers as plain decimals, no line feed after the
// root. Only the quotation mark, the backslash and bytes below 0x20 are escaped; the
// slash and bytes of 0x80 and above pass unchanged.

#include "boot/settings/json/node.h"

namespace fde::boot::json {

// A new NUL-terminated text for the node and everything below it (released with
// json::Release), or null when a node cannot be printed or memory runs out.
char* PrintFormatted(const Node* node) noexcept;

}  // namespace fde::boot::json
