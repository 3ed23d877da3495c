/*
 * Tests the path rules of the pre-boot file layer: which paths conform to 8.3 short names, when a
 * path stands for the root, how a tokenizer splits components, how component lengths are measured
 * and how nodes are joined. It also tests conversion from UTF-16 to ASCII and from UTF-8 to UTF-16
 * into buffers of kPathBufferCapacity units.
 */
#include "boot/vfs/path_rules.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "boot/vfs/text_conversion.h"
#include "component/ulo/result/result_code.h"

namespace fde::boot::vfs {
namespace {

TEST(PathRulesTest, ConformingTable) {
  struct Case {
    const char16_t* path;
    bool conforming;
  };
  // Separators may be either slash, repeated, leading or trailing. Each component needs a name of
  // at most eight units and an extension of at most three. For "A.B.C", the text after the first
  // dot, "B.C", is three units long, so this check accepts it.
  const Case cases[] = {
      {u"", true},
      {u"\\", true},
      {u"\\/\\", true},
      {u"EFI\\BOOT\\BOOTX64.EFI", true},
      {u"/efi//boot/", true},
      {u"ABCDEFGH.TXT", true},
      {u"ABCDEFGHI.TXT", false},  // nine before the dot
      {u"ABCDEFGHI", false},
      {u"A.TEXT", false},         // four after the dot
      {u".HIDDEN", false},        // begins with a dot
      {u"DIR\\..\\FILE", false},  // "." and ".." are never names here
      {u"A.B.C", true},           // three units after the first dot, the kit refuses it later
      {u"A.B.CD", false},
      {u"OK\\ABCDEFGHI\\OK", false},
  };
  for (const Case& c : cases) {
    // The path length is printed to identify which case failed.
    EXPECT_EQ(IsPathConforming(c.path), c.conforming) << std::u16string(c.path).size();
  }
  // A null path is not conforming, yet IsPathEmpty treats null as the root.
  EXPECT_FALSE(IsPathConforming(nullptr));
}

TEST(PathRulesTest, EmptyMeansRoot) {
  EXPECT_TRUE(IsPathEmpty(nullptr));
  EXPECT_TRUE(IsPathEmpty(u""));
  // A path made only of separators counts as empty, that is, as the root.
  EXPECT_TRUE(IsPathEmpty(u"\\//\\"));
  EXPECT_FALSE(IsPathEmpty(u"\\A"));
}

TEST(PathRulesTest, TokenizerSkipsRepeatedAndTrailingSeparators) {
  // Current copies the component at the cursor and Next moves past it, returning false after the
  // last one. IsEmpty is checked first because the loop calls Current before Next.
  PathTokenizer tokenizer(u"//EFI\\\\boot/PBE.CFG\\");
  std::vector<std::u16string> components;
  ASSERT_FALSE(tokenizer.IsEmpty());
  do {
    char16_t component[kPathBufferCapacity];
    tokenizer.Current(component);
    components.emplace_back(component);
  } while (tokenizer.Next());
  EXPECT_EQ(components, (std::vector<std::u16string>{u"EFI", u"boot", u"PBE.CFG"}));
}

// A 100-unit component comes out cut to 80 units. The buffer must hold kPathBufferCapacity units.
TEST(PathRulesTest, TokenizerCutsComponentAt80Units) {
  const std::u16string long_component(100, u'A');
  PathTokenizer tokenizer(long_component.c_str());
  char16_t component[kPathBufferCapacity];
  tokenizer.Current(component);
  EXPECT_EQ(std::u16string(component).size(), 80u);
}

TEST(PathRulesTest, ComponentLength) {
  // With true, the length runs through the extension up to the separator, so "NAME.EXT" gives 8.
  // With false, it stops at the dot and gives 4, or runs to the separator when there is no dot.
  EXPECT_EQ(GetComponentLength(u"NAME.EXT\\REST", true), 8u);
  EXPECT_EQ(GetComponentLength(u"NAME.EXT\\REST", false), 4u);
  EXPECT_EQ(GetComponentLength(u"NOEXT/REST", false), 5u);
}

TEST(PathRulesTest, DotEntries) {
  EXPECT_TRUE(IsDotOrDotDot(u"."));
  EXPECT_TRUE(IsDotOrDotDot(u".."));
  EXPECT_FALSE(IsDotOrDotDot(u"..."));
  EXPECT_FALSE(IsDotOrDotDot(u""));
  EXPECT_FALSE(IsDotOrDotDot(u"A"));
}

TEST(PathRulesTest, AppendPathNode) {
  ulo::types::wstring_t out(u"unchanged");
  // The node is joined with a backslash, and the result replaces the output's previous content.
  ASSERT_EQ(AppendPathNode(u"EFI\\BOOT", u"PBE.CFG", out), 0);
  EXPECT_EQ(std::u16string(out.c_str()), u"EFI\\BOOT\\PBE.CFG");
}

TEST(TextConversionTest, AsciiConversionTable) {
  struct Case {
    std::u16string text;
    ulo::ResultCode result;
  };
  // 80 units convert, but 81 do not fit. A valid surrogate pair gives kInvalidArgument while a
  // lone surrogate gives kUnspecifiedError, so malformed UTF-16 is reported differently from
  // non-ASCII text.
  const Case cases[] = {
      {u"EFI\\BOOT\\PBE.CFG", 0},
      {std::u16string(80, u'A'), 0},
      {std::u16string(81, u'A'), ulo::result::kBufferTooSmall},
      {u"CAF\u00C9", ulo::result::kInvalidArgument},           // above U+007F
      {u"\U0001F600", ulo::result::kInvalidArgument},          // a valid pair, still not ASCII
      {std::u16string(1, char16_t(0xD800)), ulo::result::kUnspecifiedError},  // lone high surrogate
      {std::u16string(1, char16_t(0xDC00)) + u"A", ulo::result::kUnspecifiedError},
  };
  for (const Case& c : cases) {
    char out[kPathBufferCapacity];
    EXPECT_EQ(ConvertWideStrToAsciiStr(c.text.c_str(), out), c.result) << c.text.size();
    if (c.result == 0) {
      // On success each UTF-16 unit yields exactly one byte.
      EXPECT_EQ(std::string(out).size(), c.text.size());
    }
  }
}

TEST(TextConversionTest, Utf8ToUtf16) {
  char16_t storage[kPathBufferCapacity];
  {
    BoundedBuffer<char16_t> out(storage, kPathBufferCapacity);
    // "A" takes one byte, C3 A9 is the two-byte form of U+00E9, and F0 9F 98 80 is four bytes that
    // become a surrogate pair of two units.
    const std::string text = "A\xC3\xA9\xF0\x9F\x98\x80";  // A, U+00E9, U+1F600
    ASSERT_EQ(ConvertUtf8ToUtf16(text.data(), text.data() + text.size(), out), 0);
    EXPECT_EQ(std::u16string(storage), u"A\u00E9\U0001F600");
  }
  {
    BoundedBuffer<char16_t> out(storage, kPathBufferCapacity);
    // A surrogate code point encoded directly in UTF-8 is refused.
    const std::string surrogate = "\xED\xA0\x80";  // U+D800 encoded
    EXPECT_EQ(ConvertUtf8ToUtf16(surrogate.data(), surrogate.data() + surrogate.size(), out),
              ulo::result::kUnspecifiedError);
  }
  {
    // With three units, "A" and "B" fit, but the four-byte sequence needs two more units. The call
    // fails, yet the output stays terminated after "AB".
    BoundedBuffer<char16_t> out(storage, 3);  // two units and the NUL
    const std::string text = "AB\xF0\x9F\x98\x80";
    EXPECT_EQ(ConvertUtf8ToUtf16(text.data(), text.data() + text.size(), out), ulo::result::kBufferTooSmall);
    EXPECT_EQ(std::u16string(storage), u"AB");
  }
}

}  // namespace
}  // namespace fde::boot::vfs
