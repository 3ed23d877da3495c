/*
 * Tests the registry Key wrapper against a scratch key under HKEY_LOCAL_MACHINE that the fixture
 * fills with values of several types and two subkeys before each test. Each test opens the key
 * with Key::Open, directly or through OpenTestKey, then reads DWORD, string, expand-string and raw
 * blob values. It checks both the returned result codes and the trace lines the wrapper writes.
 * The failure cases are mismatched types and sizes, missing keys and values, and calls made before
 * Open. A last fixture reuses the same setup to call QueryRegistryString directly on a raw handle,
 * with a 100-character value.
 */
#include "system/registry/key.h"

#include <gtest/gtest.h>

#include "component/ulo/result/win32_mapping.h"

#include <cstring>
#include <memory>
#include <vector>

#include "platform/registry.h"
#include "system/info/os_version.h"
#include "system_test_fixture.h"

namespace fde::system::registry {

using testing::U16;

// Relative path under HKEY_LOCAL_MACHINE. SetUp creates it and RegistryBufferTest reopens it, so
// both refer to this one constant.
constexpr const char16_t* kTestKey = u"SOFTWARE\\FdeSystemTest";

class KeyTest : public testing::SystemTest {
 protected:
  // Runs before every test. It creates the key in the 64-bit registry view and writes every value
  // the tests read, including deliberately malformed ones: a string without a terminator and a
  // two-byte DWORD.
  void SetUp() override {
    SystemTest::SetUp();
    platform::HKEY key = nullptr;
    ASSERT_EQ(platform::RegCreateKeyExW(platform::HKEY_LOCAL_MACHINE, kTestKey, 0, nullptr, 0,
                                        platform::KEY_ALL_ACCESS | platform::KEY_WOW64_64KEY, nullptr, &key, nullptr),
              0u);
    // ASSERT_EQ inside a lambda returns only from the lambda, so a failed write records a fatal
    // failure but SetUp still goes on to the next value. The bytes are stored raw, so the DWORD
    // bytes 78 56 34 12 read back little-endian as 0x12345678.
    auto set = [&](const char16_t* name, std::uint32_t type, std::vector<std::uint8_t> bytes) {
      ASSERT_EQ(platform::RegSetValueExW(key, name, 0, type, bytes.data(), static_cast<std::uint32_t>(bytes.size())),
                0u);
    };
    set(u"Dword", platform::REG_DWORD, {0x78, 0x56, 0x34, 0x12});
    set(u"Qword", platform::REG_QWORD, {1, 0, 0, 0, 0, 0, 0, 0});
    set(u"ShortSz", platform::REG_SZ, {'a', 0, 'b', 0});  // four bytes, no terminator
    set(u"Sz", platform::REG_SZ, {'h', 0, 'i', 0, 0, 0});
    set(u"Expand", platform::REG_EXPAND_SZ, {'%', 0, 'X', 0, '%', 0, 0, 0});
    set(u"Binary", platform::REG_BINARY, {1, 2, 3});
    set(u"TinyDword", platform::REG_DWORD, {1, 2});
    // Each child is closed at once because only its existence matters: it gives EnumeratesSubKeys
    // two names to list and leaves ChildA as a key with no subkeys.
    platform::HKEY child = nullptr;
    ASSERT_EQ(platform::RegCreateKeyExW(key, u"ChildA", 0, nullptr, 0, platform::KEY_ALL_ACCESS | platform::KEY_WOW64_64KEY, nullptr, &child,
                                        nullptr),
              0u);
    platform::RegCloseKey(child);
    ASSERT_EQ(platform::RegCreateKeyExW(key, u"ChildB", 0, nullptr, 0, platform::KEY_ALL_ACCESS | platform::KEY_WOW64_64KEY, nullptr, &child,
                                        nullptr),
              0u);
    platform::RegCloseKey(child);
    platform::RegCloseKey(key);
  }

  // Returns a heap-allocated Key so callers can bind a Key& to it. It uses EXPECT rather than
  // ASSERT because ASSERT cannot be used in a function that returns a value. A failed Open
  // therefore still returns a Key and the test fails later.
  std::unique_ptr<Key> OpenTestKey() {
    auto key = std::make_unique<Key>(tracer());
    EXPECT_EQ(key->Open(platform::HKEY_LOCAL_MACHINE, kTestKey, kReadAccess64), 0);
    return key;
  }
};

TEST_F(KeyTest, ReadsEveryValueType) {
  Key key(tracer());
  ASSERT_EQ(key.Open(platform::HKEY_LOCAL_MACHINE, kTestKey, kReadAccess64), 0);

  std::uint32_t dword = 0;
  EXPECT_EQ(key.GetDwordValue(u"Dword", dword), 0);
  EXPECT_EQ(dword, 0x12345678u);

  ulo::types::wstring_t text;
  EXPECT_EQ(key.GetStringValue(u"Sz", text), 0);
  EXPECT_EQ(U16(text), u"hi");
  // Stored without a terminator: the two spare bytes of the blob end it.
  EXPECT_EQ(key.GetStringValue(u"ShortSz", text), 0);
  EXPECT_EQ(U16(text), u"ab");

  bool needsExpansion = false;
  // Expand is REG_EXPAND_SZ. The text comes back unexpanded as %X%, and the flag reports the type.
  EXPECT_EQ(key.GetStringOrExpandStringValue(u"Expand", text, needsExpansion), 0);
  EXPECT_EQ(U16(text), u"%X%");
  EXPECT_TRUE(needsExpansion);
  // The same flag variable is reused, so this plain-string read must set it back to false rather
  // than leave the earlier true.
  EXPECT_EQ(key.GetStringOrExpandStringValue(u"Sz", text, needsExpansion), 0);
  EXPECT_FALSE(needsExpansion);

  ulo::types::vector_t<std::uint8_t> blob;
  std::uint32_t type = 0;
  EXPECT_EQ(key.GetValueAsBlob(u"Binary", blob, type), 0);
  EXPECT_EQ(type, platform::REG_BINARY);
  ASSERT_EQ(blob.size(), 5u);  // three bytes and two zero bytes
  EXPECT_EQ(blob[2], 3);
  EXPECT_EQ(blob[3], 0);
  EXPECT_EQ(blob[4], 0);
  // A successful read traces nothing; AllBodies prints any stray lines to help diagnose a failure.
  EXPECT_TRUE(Lines().empty()) << AllBodies();
}

TEST_F(KeyTest, WrongTypesAndSizes) {
  auto opened = OpenTestKey();
  Key& key = *opened;
  // Starts at 7 so the check after the failing reads shows that none of them wrote to the output.
  std::uint32_t dword = 7;
  // A QWORD does not fit the 4-byte buffer: the query's own error, not a type error.
  EXPECT_EQ(key.GetDwordValue(u"Qword", dword), ulo::ResultFromWin32Error(platform::ERROR_MORE_DATA));
  // ShortSz has exactly DWORD size, four bytes, but a string type, so it is rejected on the type
  // alone with kInvalidType.
  EXPECT_EQ(key.GetDwordValue(u"ShortSz", dword), ulo::result::kInvalidType);
  // TinyDword has the right type but only two bytes, which gives kUnexpected, and the trace
  // reports the size 2.
  EXPECT_EQ(key.GetDwordValue(u"TinyDword", dword), ulo::result::kUnexpected);
  EXPECT_EQ(dword, 7u);
  EXPECT_TRUE(HasBody("fde::system::registry::Key::GetDwordValue() returned 0x8000005D code, message: "
                      "Unexpected value type 1 for ShortSz"))
      << AllBodies();
  EXPECT_TRUE(HasBody("fde::system::registry::Key::GetDwordValue() returned 0x80000040 code, message: "
                      "Size 2 of TinyDword is not equal to size of DWORD"));
  EXPECT_TRUE(HasBody("fde::system::registry::Key::GetDwordValue() returned 0x80000044:0x000000EA code, message: "
                      "RegQueryValueExW failed for Qword"));

  ulo::types::wstring_t text(u"unchanged");
  // GetStringValue takes only plain strings: a DWORD and a REG_EXPAND_SZ both give kInvalidType,
  // and text keeps its earlier contents.
  EXPECT_EQ(key.GetStringValue(u"Dword", text), ulo::result::kInvalidType);
  EXPECT_EQ(key.GetStringValue(u"Expand", text), ulo::result::kInvalidType);
  EXPECT_EQ(U16(text), u"unchanged");
}

TEST_F(KeyTest, MissingKeyAndValueAreInformationOnly) {
  Key missing(tracer());
  // A missing key is not an error level: it gives kFileNotFound and exactly one trace line, at
  // INF.
  EXPECT_EQ(missing.Open(platform::HKEY_LOCAL_MACHINE, u"SOFTWARE\\NoSuchKey", kReadAccess64),
            ulo::result::kFileNotFound);
  const auto lines = Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(testing::LevelOf(lines[0]), "INF");
  EXPECT_EQ(testing::WithoutLineNumber(testing::BodyOf(lines[0])),
            "fde::system::registry::Key::Open() returned 0x80010102 code, message: "
            "Key SOFTWARE\\NoSuchKey on 0x80000002 is not found");

  // Drops the Open line so the level loop below sees only the lines from the value lookups.
  ClearLines();
  auto opened = OpenTestKey();
  Key& key = *opened;
  std::uint32_t dword = 0;
  EXPECT_EQ(key.GetDwordValue(u"Nothing", dword), ulo::result::kFileNotFound);
  ulo::types::wstring_t text;
  EXPECT_EQ(key.GetStringValue(u"Nothing", text), ulo::result::kFileNotFound);
  for (const auto& line : Lines()) EXPECT_EQ(testing::LevelOf(line), "INF") << line;
  EXPECT_TRUE(HasBody("fde::system::registry::Key::GetStringValue() returned 0x80010102 code, message: "
                      "Value Nothing is not found"));
  EXPECT_TRUE(HasBody("fde::system::registry::Key::GetValueAsBlob() returned 0x80010102 code, message: "
                      "Value Nothing is not found"));
}

TEST_F(KeyTest, OpenStateIsChecked) {
  Key key(tracer());
  std::uint32_t dword = 0;
  ulo::types::wstring_t text;
  ulo::types::vector_t<ulo::types::wstring_t> names;
  // A default-constructed Key is closed, so reads and enumeration all return kInvalidState.
  EXPECT_EQ(key.GetDwordValue(u"Dword", dword), ulo::result::kInvalidState);
  EXPECT_EQ(key.GetStringValue(u"Sz", text), ulo::result::kInvalidState);
  EXPECT_EQ(key.EnumerateSubKeys(names), ulo::result::kInvalidState);
  EXPECT_TRUE(HasBody("fde::system::registry::Key::GetDwordValue() returned 0x8000006A code, message: "
                      "Key is not open"));
  ASSERT_EQ(key.Open(platform::HKEY_LOCAL_MACHINE, kTestKey, kReadAccess64), 0);
  // A second Open on an open Key is refused and keeps the first handle.
  EXPECT_EQ(key.Open(platform::HKEY_LOCAL_MACHINE, kTestKey, kReadAccess64),
            ulo::result::kInvalidState);
  EXPECT_TRUE(HasBody("fde::system::registry::Key::Open() returned 0x8000006A code, message: Key already open"));
  EXPECT_TRUE(key.IsOpen());  // the open key was left alone
  key.Close();
  EXPECT_FALSE(key.IsOpen());
}

TEST_F(KeyTest, EnumeratesSubKeys) {
  auto opened = OpenTestKey();
  Key& key = *opened;
  ulo::types::vector_t<ulo::types::wstring_t> names;
  // The stale entry shows that EnumerateSubKeys replaces the vector's contents instead of
  // appending to them.
  names.push_back(ulo::types::wstring_t(u"stale"));
  ASSERT_EQ(key.EnumerateSubKeys(names), 0);
  ASSERT_EQ(names.size(), 2u);
  EXPECT_EQ(U16(names[0]), u"ChildA");
  EXPECT_EQ(U16(names[1]), u"ChildB");

  Key leaf(tracer());
  ASSERT_EQ(leaf.Open(platform::HKEY_LOCAL_MACHINE, u"SOFTWARE\\FdeSystemTest\\ChildA", kReadAccess64), 0);
  // Reusing names with a key that has no subkeys shows that an empty result also clears the
  // previous two entries.
  ASSERT_EQ(leaf.EnumerateSubKeys(names), 0);
  EXPECT_TRUE(names.empty());
}

}  // namespace fde::system::registry

namespace fde::system {
namespace {

// Derives from KeyTest only to reuse its SetUp-created key and values.
class RegistryBufferTest : public registry::KeyTest {};

TEST_F(RegistryBufferTest, LongValuesOutgrowTheFirstBuffer) {
  platform::HKEY key = nullptr;
  ASSERT_EQ(platform::RegOpenKeyExW(platform::HKEY_LOCAL_MACHINE, registry::kTestKey, 0,
                                    platform::KEY_ALL_ACCESS | platform::KEY_WOW64_64KEY, &key),
            0u);
  // Stored size counts the terminator at two bytes per UTF-16 unit: (100 + 1) * 2 = 202 bytes.
  const std::u16string longText(100, u'x');
  ASSERT_EQ(platform::RegSetValueExW(key, u"Long", 0, platform::REG_SZ,
                                     reinterpret_cast<const std::uint8_t*>(longText.c_str()),
                                     static_cast<std::uint32_t>((longText.size() + 1) * 2)),
            0u);
  ulo::types::wstring_t value;
  // QueryRegistryString returns raw Win32 codes, compared with 0u and ERROR_ constants, unlike
  // Key's ulo result codes.
  EXPECT_EQ(QueryRegistryString(key, u"Long", value), 0u);
  EXPECT_EQ(testing::U16(value), longText);
  // The DWORD value is not a string, and Nothing does not exist; each gives its own Win32 code.
  EXPECT_EQ(QueryRegistryString(key, u"Dword", value), platform::ERROR_DATATYPE_MISMATCH);
  EXPECT_EQ(QueryRegistryString(key, u"Nothing", value), platform::ERROR_FILE_NOT_FOUND);

  platform::RegCloseKey(key);
}

}  // namespace
}  // namespace fde::system
