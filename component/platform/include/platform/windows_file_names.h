#pragma once
// What Windows makes of one element of a path before it looks it up in a folder. The
// simulated machine's path resolver and every check of a file name read from the disk take
// it from here, so that they cannot disagree on which names are the same file and which
// are no file at all.

#include <cstddef>
#include <string_view>

namespace platform::file_names {

// The longest element a folder holds.
inline constexpr std::size_t kMaxElementLength = 255;

enum class ElementVerdict {
  kValid,
  kTooLong,           // over kMaxElementLength characters
  kInvalidCharacter,  // a control character (0x00-0x1F) or one of < > : " / \ | ? *
};

// Whether Windows takes `element` as a name in a folder at all, whatever the folder holds.
// Trailing dots and blanks are not dropped here: the caller checks the element it looks up.
ElementVerdict CheckElement(std::u16string_view element) noexcept;

// The element Windows looks up for `element` (without the "\\?\" prefix): trailing dots and
// blanks dropped. "a.txt. ." is "a.txt"; "...", " " and ". ." are empty: the folder itself.
std::u16string_view WithoutTrailingDotsAndBlanks(std::u16string_view element) noexcept;

// Whether Windows opens `element`, in whatever folder, as a DOS device instead of a file:
// CON, PRN, AUX, NUL, COM0-COM9, LPT0-LPT9 (also with the superscript digits 1, 2 and 3),
// CONIN$ and CONOUT$, in any letter case, with any extension, and with blanks before the
// extension or dots and blanks at the end ("nul .txt", "Com1.bin. ").
bool IsDosDeviceName(std::u16string_view element) noexcept;

// Whether `element` has the form of a generated 8.3 alias ("AREAS_~1.JSO": a '~' followed by
// a digit). On a volume that keeps short names it may be the second name of another file.
bool MayBeShortNameAlias(std::u16string_view element) noexcept;

}  // namespace platform::file_names
