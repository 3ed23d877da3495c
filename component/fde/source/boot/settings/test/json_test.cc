// The JSON model: the number grammar, strings and escapes, nesting, the printed form and
// the list surgery that the settings layer relies on.

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <string>

#include "boot/settings/json/node.h"
#include "boot/settings/json/parse.h"
#include "boot/settings/json/print.h"

namespace fde::boot::json {
namespace {

// Lets unique_ptr release a tree with json::Delete.
struct TreeDeleter {
  void operator()(Node* node) const noexcept { Delete(node); }
};
using Tree = std::unique_ptr<Node, TreeDeleter>;

// Parses the text with its terminating NUL counted.
Tree ParseText(const std::string& text) { return Tree(Parse(text.c_str(), text.size() + 1)); }

// Prints with PrintFormatted and frees the buffer with Release. A refused print becomes the text
// <null>, so a failed expectation shows it.
std::string Print(const Node* node) {
  char* const text = PrintFormatted(node);
  if (text == nullptr) return "<null>";
  std::string printed(text);
  Release(text);
  return printed;
}

// Every link of a container's list: forward chain, backward chain, and the first child's
// back link naming the last child.
void ExpectSoundList(const Node* container) {
  // An empty container has no links to check.
  const Node* first = container->firstChild;
  if (first == nullptr) return;
  const Node* last = first;
  while (last->nextSibling != nullptr) {
    EXPECT_EQ(last->nextSibling->previousSibling, last);
    last = last->nextSibling;
  }
  // With one child, this means the child's previousSibling points at itself.
  EXPECT_EQ(first->previousSibling, last);
}

// Values outside the int64 range clamp to the nearest limit instead of failing. Leading zeros and
// -0 are accepted, while fractions, exponents, a leading plus and any text after the digits are
// rejected.
TEST(JsonParseTest, NumbersAreSigned64BitIntegersOnly) {
  struct Case {
    const char* text;
    bool parses;
    std::int64_t value;
  };
  const Case cases[] = {
      {"{\"v\": 42}", true, 42},
      {"{\"v\": -0}", true, 0},
      {"{\"v\": 007}", true, 7},
      {"{\"v\": -9223372036854775808}", true, std::numeric_limits<std::int64_t>::min()},
      {"{\"v\": 9223372036854775807}", true, std::numeric_limits<std::int64_t>::max()},
      {"{\"v\": 9223372036854775808}", true, std::numeric_limits<std::int64_t>::max()},
      {"{\"v\": 18446744073709551616}", true, std::numeric_limits<std::int64_t>::max()},
      {"{\"v\": -99999999999999999999}", true, std::numeric_limits<std::int64_t>::min()},
      {"{\"v\": 1.5}", false, 0},
      {"{\"v\": 1e3}", false, 0},
      {"{\"v\": 2E3}", false, 0},
      {"{\"v\": +1}", false, 0},
      {"{\"v\": 1 2}", false, 0},
      {"{\"v\": 1+2}", false, 0},
      {"{\"v\": -}", false, 0},
      {"{\"v\": --1}", false, 0},
      // 64 digits: the 63 that fit are read, the last stays and breaks the object.
      {"{\"v\": 1000000000000000000000000000000000000000000000000000000000000000}", false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // ParseText counts the NUL, which the parser requires as the last byte of the given length.
    const Tree tree = ParseText(c.text);
    ASSERT_EQ(tree != nullptr, c.parses);
    if (!c.parses) continue;
    const Node* const v = ObjectItemByKey(tree.get(), "v");
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(KindOf(v), kNumber);
    EXPECT_EQ(v->integerValue, c.value);
  }
}

// The length passed to Parse must end exactly at a NUL: without one, or with bytes after it,
// parsing fails. A byte-order mark and control bytes around the value are skipped, and a scalar
// root parses. Whitespace alone fails, and so do keywords in the wrong case.
TEST(JsonParseTest, DocumentFrame) {
  struct Case {
    const char* name;
    std::string bytes;  // given with exactly this length
    bool parses;
  };
  using namespace std::string_literals;
  const Case cases[] = {
      {"NUL counted", "{\"a\":1}\0"s, true},
      {"NUL not counted", "{\"a\":1}"s, false},
      {"empty", ""s, false},
      {"only NUL", "\0"s, false},
      {"only whitespace", " \t\r\n\0"s, false},
      {"byte-order mark", "\xEF\xBB\xBF{}\0"s, true},
      {"control bytes around", "\x01{}\x1f\0"s, true},
      {"bytes after the NUL", "{}\0garbage"s, false},
      {"text after the value", "{} x\0"s, false},
      {"two values", "{} {}\0"s, false},
      {"scalar root", "17\0"s, true},
      {"keyword case", "NULL\0"s, false},
      {"keyword prefix", "[nullx]\0"s, false},
      {"trailing comma in array", "[1,]\0"s, false},
      {"trailing comma in object", "{\"a\":1,}\0"s, false},
      {"empty containers", "{\"a\":{},\"b\":[]}\0"s, true},
      {"unquoted key", "{a:1}\0"s, false},
      {"missing colon", "{\"a\" 1}\0"s, false},
      {"open object", "{\"a\":1\0"s, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Tree tree(Parse(c.bytes.data(), c.bytes.size()));
    EXPECT_EQ(tree != nullptr, c.parses);
  }
  // A null buffer yields null whatever the length.
  EXPECT_EQ(Parse(nullptr, 5), nullptr);
}

TEST(JsonParseTest, StringsAndEscapes) {
  struct Case {
    const char* text;  // the JSON string literal
    bool parses;
    std::string value;
  };
  using namespace std::string_literals;
  const Case cases[] = {
      {R"("plain")", true, "plain"},
      {R"("\"\\\/\b\f\n\r\t")", true, "\"\\/\b\f\n\r\t"},
      {R"("\u00e9\u00E9")", true, "\xC3\xA9\xC3\xA9"},
      {R"("\u20AC")", true, "\xE2\x82\xAC"},
      {R"("\ud83d\ude00")", true, "\xF0\x9F\x98\x80"},
      {R"("\ude00")", false, ""},
      {R"("\ud83d")", false, ""},
      {R"("\ud83dx\ude00")", false, ""},
      {R"("\ud83d\u0041")", false, ""},
      {R"("a\u00g1b")", true, "a"},  // a non-hexadecimal digit makes the unit 0: the text ends
      {R"("\u12")", false, ""},
      {R"("\x")", false, ""},
      {"\"raw \x01\x7f\xff bytes\"", true, "raw \x01\x7f\xff bytes"},
      {R"("unterminated)", false, ""},
      {"\"ends in backslash\\", false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const Tree tree = ParseText(c.text);
    ASSERT_EQ(tree != nullptr, c.parses);
    if (!c.parses) continue;
    EXPECT_EQ(KindOf(tree.get()), kString);
    EXPECT_EQ(std::string(tree->stringValue), c.value);
  }
}

// kMaxNesting open containers parse and one more fails, for arrays and objects alike.
TEST(JsonParseTest, AThousandOpenContainersParseAndOneMoreFails) {
  for (const bool is_object : {false, true}) {
    const auto nested = [&](std::size_t n) {
      std::string text;
      // For objects, each level but the innermost opens as {"k": so the next level becomes its
      // member value, and the innermost is an empty {}.
      for (std::size_t i = 0; i < n; ++i) text += is_object ? (i + 1 < n ? "{\"k\":" : "{") : "[";
      for (std::size_t i = 0; i < n; ++i) text += is_object ? "}" : "]";
      return text;
    };
    EXPECT_NE(ParseText(nested(kMaxNesting)), nullptr);
    EXPECT_EQ(ParseText(nested(kMaxNesting + 1)), nullptr);
  }
  // Siblings do not add up: the limit counts containers open at once.
  std::string wide = "[";
  // 1500 sibling arrays inside one array are only two levels deep.
  for (int i = 0; i < 1500; ++i) wide += i == 0 ? "[]" : ",[]";
  EXPECT_NE(ParseText(wide + "]"), nullptr);
}

TEST(JsonParseTest, ListsAreLinkedBothWaysAndLookupIgnoresAsciiCase) {
  // Keys that differ only in case both stay as separate children, which gives four members.
  const Tree tree = ParseText(R"({"version": 6, "Version": 7, "list": [1, 2, 3], "\u00C4": 1})");
  ASSERT_NE(tree, nullptr);
  ExpectSoundList(tree.get());
  EXPECT_EQ(ChildCount(tree.get()), 4u);
  const Node* const version = ObjectItemByKey(tree.get(), "VERSION");
  ASSERT_NE(version, nullptr);
  EXPECT_EQ(version->integerValue, 6) << "the first of two equal keys";
  EXPECT_EQ(ObjectItemByKey(tree.get(), "\xC3\xA4"), nullptr) << "only A-Z fold";
  const Node* const list = ObjectItemByKey(tree.get(), "list");
  ExpectSoundList(list);
  // ArrayItemAt counts from zero and gives null one past the end.
  EXPECT_EQ(ArrayItemAt(list, 2)->integerValue, 3);
  EXPECT_EQ(ArrayItemAt(list, 3), nullptr);
  EXPECT_EQ(ObjectItemByKey(list, "x"), nullptr) << "array elements have no key";
}

// Each object member goes on its own line with a tab after the colon. Arrays stay inline with ", "
// between elements, and an empty object spans two lines while an empty array prints as []. In
// strings only tab, byte 0x01, quote and backslash are escaped; slash, 0x7F and UTF-8 bytes stay
// raw.
TEST(JsonPrintTest, FormattedLayout) {
  const Tree tree = ParseText(
      R"({"version":6,"testBoot":{"timeoutSeconds":300},"e":{},"a":[],"n":[1,-2,{"x":null}],"s":"t\tab\u0001/\u007f\u00e9\"\\"})");
  ASSERT_NE(tree, nullptr);
  EXPECT_EQ(Print(tree.get()),
            "{\n"
            "\t\"version\":\t6,\n"
            "\t\"testBoot\":\t{\n"
            "\t\t\"timeoutSeconds\":\t300\n"
            "\t},\n"
            "\t\"e\":\t{\n"
            "\t},\n"
            "\t\"a\":\t[],\n"
            "\t\"n\":\t[1, -2, {\n"
            "\t\t\t\"x\":\tnull\n"
            "\t\t}],\n"
            "\t\"s\":\t\"t\\tab\\u0001/\x7f\xC3\xA9\\\"\\\\\"\n"
            "}");
}

// A node fresh from NewNode does not print, and a raw node prints only once it has text, which
// then appears verbatim. CreateString refuses a null text. A string node with no text set prints
// as "".
TEST(JsonPrintTest, NodesThatCannotBePrinted) {
  Node* const fresh = NewNode();
  EXPECT_EQ(PrintFormatted(fresh), nullptr);
  Delete(fresh);
  Node* const raw = NewNode();
  raw->kind = kRaw;
  EXPECT_EQ(PrintFormatted(raw), nullptr) << "raw without text";
  raw->stringValue = CopyText("{\"verbatim\" }");
  EXPECT_EQ(Print(raw), "{\"verbatim\" }");
  Delete(raw);
  const Tree keyless(CreateString(nullptr));
  EXPECT_EQ(keyless, nullptr);
  const Tree empty_string(NewNode());
  empty_string->kind = kString;
  EXPECT_EQ(Print(empty_string.get()), "\"\"");
  EXPECT_EQ(PrintFormatted(nullptr), nullptr);
}

// 2000 members print well past 256 bytes, and at i = 1999 the value is -1999005997. Parsing the
// output and printing it again must give the same text.
TEST(JsonPrintTest, ALongDocumentGrowsTheBufferAndReparsesToTheSameText) {
  Tree root(CreateObject());
  for (int i = 0; i < 2000; ++i) {
    ASSERT_TRUE(AppendToObject(root.get(), ("key" + std::to_string(i)).c_str(), CreateInteger(-i * 1000003LL)));
  }
  const std::string printed = Print(root.get());
  EXPECT_GT(printed.size(), 256u);
  // The text ends at the closing brace, with no final line feed.
  EXPECT_EQ(printed.back(), '}');
  const Tree again = ParseText(printed);
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(Print(again.get()), printed);
}

TEST(JsonTreeTest, AppendDetachInsertAndReplaceKeepTheLinks) {
  Tree array(CreateArray());
  // An array cannot take itself or a null child.
  EXPECT_FALSE(AppendToArray(array.get(), array.get()));
  EXPECT_FALSE(AppendToArray(array.get(), nullptr));
  for (int i = 1; i <= 3; ++i) ASSERT_TRUE(AppendToArray(array.get(), CreateInteger(i)));
  EXPECT_EQ(Print(array.get()), "[1, 2, 3]");

  // Detach the first, the middle and the last child.
  for (const std::uint32_t index : {0u, 1u, 0u}) {
    Node* const node = Detach(array.get(), ArrayItemAt(array.get(), index));
    ASSERT_NE(node, nullptr);
    // A detached node keeps no sibling links.
    EXPECT_EQ(node->nextSibling, nullptr);
    EXPECT_EQ(node->previousSibling, nullptr);
    Delete(node);
    ExpectSoundList(array.get());
  }
  EXPECT_EQ(array->firstChild, nullptr);

  Node* const refused = CreateInteger(9);
  // A negative index is refused, and the node stays with the caller, which deletes it.
  EXPECT_FALSE(InsertIntoArray(array.get(), -1, refused));
  Delete(refused);
  // On the empty array, index 5 appends 2. Then 0 puts 0 first, 1 puts 1 between 0 and 2, and 3 is
  // past the end of [0, 1, 2] and appends 3.
  ASSERT_TRUE(InsertIntoArray(array.get(), 5, CreateInteger(2)));  // past the end: appended
  ASSERT_TRUE(InsertIntoArray(array.get(), 0, CreateInteger(0)));  // new first child
  ASSERT_TRUE(InsertIntoArray(array.get(), 1, CreateInteger(1)));
  ASSERT_TRUE(InsertIntoArray(array.get(), 3, CreateInteger(3)));  // past the end again
  EXPECT_EQ(Print(array.get()), "[0, 1, 2, 3]");
  ExpectSoundList(array.get());

  // Replace the first, a middle and the last child.
  ASSERT_TRUE(Replace(array.get(), ArrayItemAt(array.get(), 0), CreateInteger(10)));
  ASSERT_TRUE(Replace(array.get(), ArrayItemAt(array.get(), 2), CreateInteger(12)));
  ASSERT_TRUE(Replace(array.get(), ArrayItemAt(array.get(), 3), CreateInteger(13)));
  EXPECT_EQ(Print(array.get()), "[10, 1, 12, 13]");
  ExpectSoundList(array.get());
  Node* const same = ArrayItemAt(array.get(), 1);
  // Replacing a node with itself succeeds and leaves it in place.
  EXPECT_TRUE(Replace(array.get(), same, same));
  EXPECT_EQ(ArrayItemAt(array.get(), 1), same);

  // The only child replaced is first and last at once.
  Tree single(CreateArray());
  ASSERT_TRUE(AppendToArray(single.get(), CreateInteger(1)));
  Node* const replacement = CreateString("only");
  ASSERT_TRUE(Replace(single.get(), single->firstChild, replacement));
  EXPECT_EQ(single->firstChild, replacement);
  // A lone child's previousSibling points at itself, as ExpectSoundList requires.
  EXPECT_EQ(replacement->previousSibling, replacement);
  EXPECT_EQ(replacement->nextSibling, nullptr);
  // The append lands after the replacement, so the container's link to its last child was updated.
  ASSERT_TRUE(AppendToArray(single.get(), CreateInteger(2)));
  EXPECT_EQ(Print(single.get()), "[\"only\", 2]");
}

TEST(JsonTreeTest, AppendToObjectTakesACopyOfTheKeyAndDeleteHonoursBorrowedKeys) {
  Tree object(CreateObject());
  char key[] = "name";
  Node* const member = CreateBool(1);
  member->memberKey = key;  // borrowed: must not be released
  member->kind |= kBorrowsKey;
  ASSERT_TRUE(AppendToObject(object.get(), key, member));
  // Changing the caller's buffer after the append does not reach the member's key.
  key[0] = 'N';
  EXPECT_STREQ(member->memberKey, "name");
  EXPECT_EQ(member->kind, kTrue) << "the borrowed-key flag is cleared";

  static char borrowed_key[] = "borrowed";
  Node* const other = CreateInteger(1);
  // A member added with AppendToArray and given a borrowed key afterwards is still found by key
  // lookup, with case folded.
  ASSERT_TRUE(AppendToArray(object.get(), other));
  other->memberKey = borrowed_key;
  other->kind |= kBorrowsKey;
  EXPECT_EQ(ObjectItemByKey(object.get(), "BORROWED"), other);
  // Deleting the object must leave the borrowed key alone (a sanitizer build would tell).
}

}  // namespace
}  // namespace fde::boot::json
