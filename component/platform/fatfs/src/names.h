#pragma once
// Short (8.3) and long (VFAT) names: validation, conversion and comparison.

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/fatfs/result.h"

namespace platform::fatfs::detail {

using RawName = std::uint8_t[11];

// A strict 8.3 component ("readme.txt") as its 11 directory bytes ("README  TXT").
// innerBlanks accepts a blank inside the base or extension ("A X.TXT"): names are looked
// up as other tools store them, but the kit never creates one.
FRESULT MakeStrictShortName(std::string_view component, std::uint8_t out[11],
                            bool innerBlanks = false);
// "NAME.EXT" of 11 directory bytes, byte for byte; ntCase applies the lower-case
// flags of the entry (0x08 base, 0x10 extension).
std::string ShortNameText(const std::uint8_t raw[11], std::uint8_t ntCase);
std::uint8_t ShortNameChecksum(const std::uint8_t raw[11]);

// A long-name component: UTF-8 decoded to UTF-16, trailing dots and blanks removed,
// forbidden characters refused (FR_INVALID_NAME).
FRESULT DecodeLongName(std::string_view component, std::u16string* out);
// True when the name is already an upper-case 8.3 name; out receives its bytes.
bool FitsShortName(const std::u16string& name, std::uint8_t out[11]);
// The short alias basis: upper case, characters a short name cannot hold as '_',
// base and extension cut; lossy when anything was changed beyond case.
void MakeBasisName(const std::u16string& name, std::uint8_t out[11], bool* lossy);
// "BASIS~N" into out (n >= 1).
void ApplyNumericTail(const std::uint8_t basis[11], unsigned n, std::uint8_t out[11]);
// Case-insensitive comparison (ASCII and Latin-1 letters).
bool EqualFold(const std::u16string& a, const std::u16string& b);
std::u16string Widen(std::string_view bytes);  // one unit per byte
std::string ToUtf8(const std::u16string& text);

}  // namespace platform::fatfs::detail
