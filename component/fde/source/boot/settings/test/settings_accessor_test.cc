// Documents, typed getters and setters, and the two settings accessors.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>

#include "boot/settings/impl/document.h"
#include "boot/settings/impl/getter.h"
#include "boot/settings/impl/setter.h"
#include "boot/settings/settings_accessor.h"
#include "settings_test_support.h"
#include "streams/test_support/capturing_tracer.h"

namespace fde::boot::settings {
namespace {


using impl::ArrayElementGetter;
using impl::ArrayElementSetter;
using impl::Document;
using impl::NodeRef;
using impl::ObjectMemberGetter;
using impl::ObjectMemberSetter;
using streams::test::CapturingTracer;
using test::HostFolder;
using test::MemoryVolume;
using test::Px;
using test::Std;


// Serializes the document and expects code 0, so a serialization failure also fails the calling
// test; returns whatever text was written.
std::string Printed(const Document& document) {
  std::string text;
  EXPECT_EQ(document.Serialize(text), 0);
  return text;
}

// Each case pairs input text with the expected result code, and a document is expected to hold a
// root node exactly when Parse returned 0.
TEST(SettingsDocumentTest, ParseRules) {
  using namespace std::string_literals;
  struct Case {
    const char* name;
    std::string text;
    ulo::ResultCode result;
  };
  // The s-suffixed literal keeps the embedded NUL and the braces after it in the std::string, so
  // that case checks that parsing stops at the NUL; a fractional number is expected to fail with
  // kInvalidResult, and a non-object root with kInvalidType.
  const Case cases[] = {
      {"object", "{\"a\": 1}", 0},
      {"bytes after a NUL are ignored", "{\"a\": 1}\0{{{"s, 0},
      {"empty", "", ulo::result::kInvalidResult},
      {"not JSON", "{\"a\": 1.5}", ulo::result::kInvalidResult},
      {"array root", "[1, 2]", ulo::result::kInvalidType},
      {"string root", "\"x\"", ulo::result::kInvalidType},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Document document;
    EXPECT_EQ(document.Parse(c.text), c.result);
    EXPECT_EQ(document.node() != nullptr, c.result == 0);
  }
  // A document parses only once: a second Parse on an already filled document returns
  // kInvalidState.
  Document twice;
  ASSERT_EQ(twice.Parse("{}"), 0);
  EXPECT_EQ(twice.Parse("{}"), ulo::result::kInvalidState);
  // Serializing a document that never parsed fails with kInvalidState and must leave the output
  // string as it was.
  Document empty;
  std::string out = "kept";
  EXPECT_EQ(empty.Serialize(out), ulo::result::kInvalidState);
  EXPECT_EQ(out, "kept");
}

TEST(SettingsGetterTest, KindsRangesAndTheirNotes) {
  Document document;
  ASSERT_EQ(document.Parse(R"({"Version": 6, "big": 65536, "neg": -1, "max16": 65535, "max32": 4294967295,
                               "over32": 4294967296, "flag": true, "text": "h\u00e9", "bad": "\u00ff\u00fe",
                               "list": [0, {"x": 1}], "obj": {}})"),
            0);
  const NodeRef root = document;

  std::uint16_t u16 = 1;
  std::uint32_t u32 = 1;
  std::int64_t i64 = 0;
  bool flag = false;
  // The lookup with "version" finds the member written "Version", because key comparison ignores
  // ASCII case.
  EXPECT_EQ(ObjectMemberGetter(root, "version").AsInteger(u32), 0) << "keys ignore ASCII case";
  EXPECT_EQ(u32, 6u);
  EXPECT_EQ(ObjectMemberGetter(root, "max16").AsInteger(u16), 0);
  EXPECT_EQ(u16, 65535);
  EXPECT_EQ(ObjectMemberGetter(root, "max32").AsInteger(u32), 0);
  EXPECT_EQ(u32, 4294967295u);
  // 4294967296 is 2^32, one more than the largest 32-bit unsigned value, so reading it as uint32
  // is rejected.
  EXPECT_EQ(ObjectMemberGetter(root, "over32").AsInteger(u32), ulo::result::kInvalidArgument);
  EXPECT_EQ(ObjectMemberGetter(root, "neg").AsInteger(i64), 0);
  EXPECT_EQ(i64, -1);
  EXPECT_EQ(ObjectMemberGetter(root, "flag").AsBool(flag), 0);
  EXPECT_TRUE(flag);
  EXPECT_EQ(ObjectMemberGetter(root, "missing").AsBool(flag), ulo::result::kNotFound);
  EXPECT_EQ(ObjectMemberGetter(root, nullptr).AsBool(flag), ulo::result::kInvalidArgument);
  EXPECT_EQ(ObjectMemberGetter(root, "text").AsBool(flag), ulo::result::kInvalidType);
  // Kinds are not converted: a JSON true is not an integer, a string is not a bool, and arrays and
  // objects are not interchangeable.
  EXPECT_EQ(ObjectMemberGetter(root, "flag").AsInteger(i64), ulo::result::kInvalidType);
  NodeRef ref;
  EXPECT_EQ(ObjectMemberGetter(root, "list").AsObject(ref), ulo::result::kInvalidType);
  EXPECT_EQ(ObjectMemberGetter(root, "obj").AsArray(ref), ulo::result::kInvalidType);
  ASSERT_EQ(ObjectMemberGetter(root, "list").AsArray(ref), 0);
  EXPECT_EQ(impl::ElementCount(ref), 2u);
  NodeRef element;
  EXPECT_EQ(ArrayElementGetter(ref, 1).AsObject(element), 0);
  // Index 2 is one past the end of the two-element list; -1 is also kNotFound rather than wrapping
  // to an element.
  EXPECT_EQ(ArrayElementGetter(ref, 2).AsObject(element), ulo::result::kNotFound);
  EXPECT_EQ(ArrayElementGetter(ref, -1).AsObject(element), ulo::result::kNotFound);

  {
    // The tracer collects notes only while it is alive; each failed range check notes the value
    // and the target width.
    CapturingTracer tracer;
    u16 = 7;
    EXPECT_EQ(ObjectMemberGetter(root, "big").AsInteger(u16), ulo::result::kInvalidArgument);
    EXPECT_TRUE(tracer.Contains("Invalid value: 65536, should be 16-bit unsigned integer"));
    EXPECT_EQ(ObjectMemberGetter(root, "neg").AsInteger(u16), ulo::result::kInvalidArgument);
    EXPECT_TRUE(tracer.Contains("Invalid value: -1, should be 16-bit unsigned integer"));
    EXPECT_EQ(ObjectMemberGetter(root, "over32").AsInteger(u32), ulo::result::kInvalidArgument);
    EXPECT_TRUE(tracer.Contains("Invalid value: 4294967296, should be 32-bit unsigned integer"));
    // u16 was set to 7 before the two failed 16-bit reads and must still be 7.
    EXPECT_EQ(u16, 7) << "untouched on failure";
  }

  ulo_px::string16_t text;
  ASSERT_EQ(ObjectMemberGetter(root, "text").AsString(text), 0);
  EXPECT_EQ(Std(text), u"h\u00e9");
  // "\u00ff\u00fe" is stored as the UTF-8 of U+00FF U+00FE: valid. Invalid UTF-8 comes
  // only from raw bytes in the file.
  Document raw;
  // The raw byte 0xFF inside the JSON string is not valid UTF-8; Parse accepts it, and only the
  // conversion to UTF-16 fails, with kUnspecifiedError.
  ASSERT_EQ(raw.Parse("{\"s\": \"a\xff\"}"), 0);
  CapturingTracer tracer;
  ulo_px::string16_t broken;
  EXPECT_EQ(ObjectMemberGetter(raw, "s").AsString(broken), ulo::result::kUnspecifiedError);
  EXPECT_TRUE(tracer.Contains("Failed to decode utf-8 string"));
}

TEST(SettingsSetterTest, UpdatedMemberMovesToTheEndAndArrayModes) {
  std::shared_ptr<Document> document;
  ASSERT_EQ(Document::CreateWithEmptyObject(document), 0);
  const NodeRef root = *document;
  // Setting "Version" after "version" replaces the value, takes the new spelling and moves the
  // member after "name", as the printed text below shows.
  ASSERT_EQ(ObjectMemberSetter(root, "version").ToInteger(5), 0);
  ASSERT_EQ(ObjectMemberSetter(root, "name").ToString(Px(u"\u00e9\U0001F600")), 0);
  ASSERT_EQ(ObjectMemberSetter(root, "Version").ToInteger(6), 0);
  NodeRef list;
  ASSERT_EQ(ObjectMemberSetter(root, "list").ToArray(list), 0);
  // Array trace: append 2 gives [2]; insert 0 at 0 gives [0,2]; insert 1 at 1 gives [0,1,2];
  // insert at 9, past the end, appends and gives [0,1,2,3]; replacing index 3 gives [0,1,2,true].
  ASSERT_EQ(ArrayElementSetter(list, 0, ArrayElementSetter::kAppend).ToInteger(2), 0);
  ASSERT_EQ(ArrayElementSetter(list, 0, ArrayElementSetter::kInsert).ToInteger(0), 0);
  ASSERT_EQ(ArrayElementSetter(list, 1, ArrayElementSetter::kInsert).ToInteger(1), 0);
  ASSERT_EQ(ArrayElementSetter(list, 9, ArrayElementSetter::kInsert).ToInteger(3), 0);
  ASSERT_EQ(ArrayElementSetter(list, 3, ArrayElementSetter::kReplace).ToBool(true), 0);
  // Replace needs an existing index: 4 equals the length of [0,1,2,true], so it returns kNotFound.
  EXPECT_EQ(ArrayElementSetter(list, 4, ArrayElementSetter::kReplace).ToBool(true), ulo::result::kNotFound);
  // A raw mode value of 3 is rejected with kInvalidState.
  EXPECT_EQ(ArrayElementSetter(list, 0, 3).ToBool(true), ulo::result::kInvalidState);
  EXPECT_EQ(ObjectMemberSetter(root, nullptr).ToBool(true), ulo::result::kInvalidArgument);
  NodeRef object;
  ASSERT_EQ(ArrayElementSetter(list, 0, ArrayElementSetter::kAppend).ToObject(object), 0);
  ASSERT_EQ(ObjectMemberSetter(object, "k").ToBool(false), 0);
  // The printer puts object members on tab-indented lines and array elements inline; é becomes C3
  // A9 and U+1F600 becomes the single four-byte sequence F0 9F 98 80 from its surrogate pair.
  EXPECT_EQ(Printed(*document),
            "{\n\t\"name\":\t\"\xC3\xA9\xF0\x9F\x98\x80\",\n\t\"Version\":\t6,\n\t\"list\":\t[0, 1, 2, true, {\n"
            "\t\t\t\"k\":\tfalse\n\t\t}]\n}");

  CapturingTracer tracer;
  // 0xD800 is a high surrogate with no low surrogate after it, so the UTF-8 encoding fails, and
  // the getter afterwards shows that no "bad" member was added.
  const char16_t lone[] = {u'a', 0xD800, 0};
  EXPECT_EQ(ObjectMemberSetter(root, "bad").ToString(Px(lone)), ulo::result::kUnspecifiedError);
  EXPECT_TRUE(tracer.Contains("Failed to encode string to utf-8"));
  bool unused = false;
  EXPECT_EQ(ObjectMemberGetter(root, "bad").AsBool(unused), ulo::result::kNotFound);
}

TEST(SettingsAccessorTest, HostFileRoundTripHoldsExactlyThePrintedBytes) {
  HostFolder folder;
  std::shared_ptr<ISettingsAccessor> accessor;
  ASSERT_EQ(CreateSettingsAccessor(folder.Path("s.jsn"), accessor), 0);

  std::shared_ptr<Document> loaded;
  // Loading a path that does not exist fails and leaves `loaded` null.
  EXPECT_LT(accessor->Load(loaded), 0) << "no file yet";
  EXPECT_EQ(loaded, nullptr);

  std::shared_ptr<Document> document;
  ASSERT_EQ(Document::CreateWithEmptyObject(document), 0);
  ASSERT_EQ(ObjectMemberSetter(*document, "a").ToInteger(1), 0);
  // The file is first filled with 100 bytes, so the exact comparison below proves that Save
  // truncated it.
  folder.Write("s.jsn", std::string(100, 'x'));  // truncated by Save
  ASSERT_EQ(accessor->Save(*document), 0) << "creates or truncates";
  EXPECT_EQ(folder.Read("s.jsn"), "{\n\t\"a\":\t1\n}");
  ASSERT_EQ(accessor->Load(loaded), 0);
  EXPECT_EQ(Printed(*loaded), "{\n\t\"a\":\t1\n}");

  // An empty file fails with kInvalidResult and an array root fails with kInvalidType; the last
  // check shows that a failed Load leaves the previously loaded document in `loaded`.
  folder.Write("s.jsn", "");
  EXPECT_EQ(accessor->Load(loaded), ulo::result::kInvalidResult) << "an empty file";
  folder.Write("s.jsn", "[]");
  EXPECT_EQ(accessor->Load(loaded), ulo::result::kInvalidType);
  EXPECT_EQ(Printed(*loaded), "{\n\t\"a\":\t1\n}") << "kept after failures";
}

TEST(SettingsAccessorTest, VolumeFileMustExistToBeSaved) {
  MemoryVolume volume;
  // Only the folder exists, so the volume Save fails when opening the file; the tracer holds both
  // the failure note and the path note.
  ASSERT_EQ(volume->CreateDirectoryNode(u"\\pba"), 0);
  std::shared_ptr<ISettingsAccessor> accessor;
  ASSERT_EQ(CreateSettingsAccessor(&volume.volume(), u"\\pba\\pba.jsn", accessor), 0);
  std::shared_ptr<Document> document;
  ASSERT_EQ(Document::CreateWithEmptyObject(document), 0);
  ASSERT_EQ(ObjectMemberSetter(*document, "b").ToBool(true), 0);
  {
    CapturingTracer tracer;
    EXPECT_LT(accessor->Save(*document), 0);
    EXPECT_TRUE(tracer.Contains("Failed to open file for write"));
    EXPECT_TRUE(tracer.Contains("Saving settings to \\pba\\pba.jsn"));
  }
  // The file is made 5000 bytes long, so the exact read-back shows that Save shrank it to the
  // serialized text.
  volume.Write(u"\\pba\\pba.jsn", std::string(5000, ' '));
  ASSERT_EQ(accessor->Save(*document), 0);
  EXPECT_EQ(volume.Read(u"\\pba\\pba.jsn"), "{\n\t\"b\":\ttrue\n}") << "resized to the text";

  // The length 13 is given explicitly so the std::string keeps the NUL and "junk" after it; Load
  // parses only up to the NUL.
  volume.Write(u"\\pba\\pba.jsn", std::string("{\"c\": 3}\0junk", 13));
  std::shared_ptr<Document> loaded;
  ASSERT_EQ(accessor->Load(loaded), 0);
  std::int64_t c = 0;
  EXPECT_EQ(ObjectMemberGetter(*loaded, "c").AsInteger(c), 0);
  EXPECT_EQ(c, 3);
  volume.Write(u"\\pba\\pba.jsn", "");
  EXPECT_EQ(accessor->Load(loaded), ulo::result::kInvalidResult);
}

}  // namespace
}  // namespace fde::boot::settings
