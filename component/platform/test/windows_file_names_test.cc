// One table for what Windows makes of a name in a folder, held against the rule and against
// the path resolver that the simulated machine's file calls go through.

#include "platform/windows_file_names.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/path_resolver.h"

namespace platform::file_names {
namespace {

// One row: the element as written after the folder, and what the three rule functions and the
// resolver must make of it.
struct NameCase {
  std::u16string element;
  std::u16string lookedUp;  // the element Windows looks up; empty: the folder itself
  // The expected result of IsDosDeviceName.
  bool device;
  // The expected result of MayBeShortNameAlias.
  bool alias;
};

// Trailing dots and blanks are stripped ("x.bin. ." becomes "x.bin"; "...", " " and ". ." become
// empty). Device names match in any case, with an extension, with COM0 and LPT0, and with
// superscript digits after COM or LPT, but keep their text apart from that strip. An alias needs a
// tilde followed by a digit before the extension or at the end, so "x~9" and "AREAS_~1.JSO" match,
// while "x~.bin" and "x.bin~" do not.
const NameCase kNames[] = {
    {u"x.bin", u"x.bin", false, false},
    {u"x.bin. .", u"x.bin", false, false},
    {u"...", u"", false, false},
    {u" ", u"", false, false},
    {u". .", u"", false, false},
    {u"CON", u"CON", true, false},
    {u"con", u"con", true, false},
    {u"Con.txt", u"Con.txt", true, false},
    {u"NUL.txt", u"NUL.txt", true, false},
    {u"nul .txt", u"nul .txt", true, false},
    {u"NUL.tar.gz", u"NUL.tar.gz", true, false},
    {u"AUX. ", u"AUX", true, false},
    {u"prn", u"prn", true, false},
    {u"COM1.bin", u"COM1.bin", true, false},
    {u"com9", u"com9", true, false},
    {u"COM0", u"COM0", true, false},
    {u"lpt0.x", u"lpt0.x", true, false},
    {u"LPT9", u"LPT9", true, false},
    {u"COM\u00B9", u"COM\u00B9", true, false},
    {u"lpt\u00B2.bin", u"lpt\u00B2.bin", true, false},
    {u"LPT\u00B3", u"LPT\u00B3", true, false},
    {u"CONIN$", u"CONIN$", true, false},
    {u"conout$.txt . ", u"conout$.txt", true, false},
    // Names that only look like a device.
    {u"CONSOLE.bin", u"CONSOLE.bin", false, false},
    {u"COM10.bin", u"COM10.bin", false, false},
    {u"NULL.bin", u"NULL.bin", false, false},
    {u"LPT10.bin", u"LPT10.bin", false, false},
    {u"COM.bin", u"COM.bin", false, false},
    {u"COM\u00B4", u"COM\u00B4", false, false},
    {u"xCON", u"xCON", false, false},
    {u".CON", u".CON", false, false},
    {u"CONIN", u"CONIN", false, false},
    // Short-name aliases.
    {u"AREAS_~1.JSO", u"AREAS_~1.JSO", false, true},
    {u"x~9", u"x~9", false, true},
    {u"~0", u"~0", false, true},
    {u"x~.bin", u"x~.bin", false, false},
    {u"~x.bin", u"~x.bin", false, false},
    {u"x.bin~", u"x.bin~", false, false},
};

TEST(WindowsFileNames, OneTableForTheRuleAndTheResolver) {
  for (const NameCase& c : kNames) {
    SCOPED_TRACE(std::string(c.element.begin(), c.element.end()));
    EXPECT_EQ(WithoutTrailingDotsAndBlanks(c.element), c.lookedUp);
    EXPECT_EQ(IsDosDeviceName(c.element), c.device);
    EXPECT_EQ(MayBeShortNameAlias(c.element), c.alias);

    ParsedPath parsed;
    // An ASSERT here stops the whole loop at the first row the resolver cannot parse.
    ASSERT_EQ(ParseWindowsPath(u"C:\\folder\\" + c.element, parsed), ERROR_SUCCESS);
    PathElements expected = {u"folder"};
    // An element that strips to nothing names the folder itself, so the resolver yields only
    // "folder". Device names and aliases are kept as plain elements.
    if (!c.lookedUp.empty()) expected.emplace_back(c.lookedUp);
    EXPECT_EQ(parsed.elements, expected);
  }
}

// One row: the expected verdict from CheckElement, and the error the resolver must return for the
// same element.
struct RefusedCase {
  std::u16string element;
  ElementVerdict verdict;
  Win32Error resolverError;
};

// Names Windows refuses in any folder, and the longest it takes; the rule applies to the
// element it looks up, after its trailing dots and blanks.
TEST(WindowsFileNames, RefusedNamesAreRefusedByTheRuleAndTheResolver) {
  // Four units short of the limit, so longest + ".bin" is exactly kMaxElementLength units long.
  // Adding "y" exceeds the limit by one. Trailing ". . ." is stripped before the length check,
  // which keeps that row valid.
  const std::u16string longest(kMaxElementLength - 4, u'x');
  // Control units 0x01 to 0x1F (tab included) are refused, while 0x7F is allowed. A colon is
  // refused too, so the stream form "x.bin:stream" never reaches a lookup.
  const RefusedCase cases[] = {
      {u"x.bin", ElementVerdict::kValid, ERROR_SUCCESS},
      {longest + u".bin", ElementVerdict::kValid, ERROR_SUCCESS},
      {longest + u".bin. . .", ElementVerdict::kValid, ERROR_SUCCESS},
      {longest + u"y.bin", ElementVerdict::kTooLong, ERROR_FILENAME_EXCED_RANGE},
      {u"x\u0001.bin", ElementVerdict::kInvalidCharacter, ERROR_INVALID_NAME},
      {u"x\u001F.bin", ElementVerdict::kInvalidCharacter, ERROR_INVALID_NAME},
      {u"x.bin\t", ElementVerdict::kInvalidCharacter, ERROR_INVALID_NAME},
      {u"a<b.bin", ElementVerdict::kInvalidCharacter, ERROR_INVALID_NAME},
      {u"a>b.bin", ElementVerdict::kInvalidCharacter, ERROR_INVALID_NAME},
      {u"a\"b.bin", ElementVerdict::kInvalidCharacter, ERROR_INVALID_NAME},
      {u"a|b.bin", ElementVerdict::kInvalidCharacter, ERROR_INVALID_NAME},
      {u"a?b.bin", ElementVerdict::kInvalidCharacter, ERROR_INVALID_NAME},
      {u"a*b.bin", ElementVerdict::kInvalidCharacter, ERROR_INVALID_NAME},
      {u"x.bin:stream", ElementVerdict::kInvalidCharacter, ERROR_INVALID_NAME},
      {u"x\u007F.bin", ElementVerdict::kValid, ERROR_SUCCESS},
  };
  for (const RefusedCase& c : cases) {
    SCOPED_TRACE(std::string(c.element.begin(), c.element.end()));
    // The rule is applied to the stripped element, as the resolver does.
    EXPECT_EQ(CheckElement(WithoutTrailingDotsAndBlanks(c.element)), c.verdict);
    ParsedPath parsed;
    EXPECT_EQ(ParseWindowsPath(u"C:\\folder\\" + c.element, parsed), c.resolverError);
  }
  // Separators and NUL are checked only against the rule; in a path, a separator would split the
  // element instead. The NUL string is built with a count, because a literal would end at the NUL.
  EXPECT_EQ(CheckElement(u"a\\b"), ElementVerdict::kInvalidCharacter);
  EXPECT_EQ(CheckElement(u"a/b"), ElementVerdict::kInvalidCharacter);
  EXPECT_EQ(CheckElement(std::u16string(1, u'\0')), ElementVerdict::kInvalidCharacter);
}

}  // namespace
}  // namespace platform::file_names
