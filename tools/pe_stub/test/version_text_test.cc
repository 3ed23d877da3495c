/*
 * Tests the version-text helpers: ParseFileVersion on dotted strings, FormatFileVersion back to
 * UTF-16, and Utf8ToUtf16 on valid and malformed bytes. Each test walks a table where nullopt
 * means the input must be refused.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "tools/pe_stub/version_resource.h"

namespace {

using tools::pe_stub::FileVersion;
using tools::pe_stub::FormatFileVersion;
using tools::pe_stub::ParseFileVersion;
using tools::pe_stub::Utf8ToUtf16;

// The table requires exactly four parts, each 0 to 65535, with no empty part, sign or leading
// space; leading zeros are accepted, so "007" reads as 7.
TEST(ParseFileVersion, AcceptsFourPartsUpTo65535) {
  const struct {
    const char* text;
    std::optional<FileVersion> expected;
  } cases[] = {
      {"10.0.19041.1", FileVersion{10, 0, 19041, 1}},
      {"0.0.0.0", FileVersion{0, 0, 0, 0}},
      {"65535.65535.65535.65535", FileVersion{65535, 65535, 65535, 65535}},
      {"007.1.2.3", FileVersion{7, 1, 2, 3}},
      {"65536.0.0.0", std::nullopt},
      {"99999999999.0.0.0", std::nullopt},
      {"10.0.19041", std::nullopt},
      {"10.0.19041.1.5", std::nullopt},
      {"10..19041.1", std::nullopt},
      {"10.0.19041.1.", std::nullopt},
      {"10.0.19041.-1", std::nullopt},
      {" 10.0.19041.1", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ParseFileVersion(c.text), c.expected) << c.text;
  }
  // Formatting the first parsed case gives back the same text, now as UTF-16.
  EXPECT_EQ(FormatFileVersion({10, 0, 19041, 1}), u"10.0.19041.1");
}

// Accepted cases span one- to four-byte sequences; the four-byte one must become a surrogate pair.
TEST(Utf8ToUtf16, ConvertsWellFormedAndRefusesMalformed) {
  const struct {
    std::string text;
    std::optional<std::u16string> expected;
  } cases[] = {
      {"Boot Manager", u"Boot Manager"},
      {"Microsoft\xC2\xAE Windows", u"Microsoft\u00AE Windows"},
      {"\xE2\x82\xAC", u"\u20AC"},
      {"\xF0\x9F\x94\x92", u"\U0001F512"},
      {"", u""},
      {"\xC2", std::nullopt},              // truncated
      {"\xC0\xAE", std::nullopt},          // overlong
      {"\xED\xA0\x80", std::nullopt},      // encoded surrogate
      {"\xF4\x90\x80\x80", std::nullopt},  // above U+10FFFF
      {"\xAE", std::nullopt},              // stray continuation byte
      {"\xE2\x28\xAC", std::nullopt},      // bad continuation byte
  };
  for (const auto& c : cases) {
    // PrintToString escapes the raw bytes, so a failure names its input readably.
    EXPECT_EQ(Utf8ToUtf16(c.text), c.expected) << testing::PrintToString(c.text);
  }
}

}  // namespace
