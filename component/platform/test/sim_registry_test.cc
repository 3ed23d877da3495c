/*
 * Tests the simulated registry calls. The fixture loads a fresh default machine for each test and
 * offers two helpers: Create makes or opens a key under HKEY_LOCAL_MACHINE, and Set stores raw
 * bytes. The tests cover not-found and malformed-path errors, and the size query and
 * ERROR_MORE_DATA protocol of RegQueryValueExW. They also cover byte-exact round trips of many
 * value types through a Reload, enumeration and RegQueryInfoKeyW counts, deletion of keys and
 * trees, handle rights, a non-administrator profile, and redirection of the 32-bit view under
 * SOFTWARE.
 */
#include "platform/registry.h"
#include "sim_machine_fixture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace platform::sim {
namespace {

using testing::TempMachine;

// Emits each UTF-16 code unit low byte first. For example, u"Hi" gives 48 00 69 00, followed by 00
// 00 when terminator is true.
std::vector<std::uint8_t> Utf16Bytes(std::u16string_view text, bool terminator = true) {
  std::vector<std::uint8_t> bytes;
  for (char16_t c : text) {
    bytes.push_back(c & 0xFF);
    bytes.push_back(c >> 8);
  }
  if (terminator) bytes.insert(bytes.end(), {0, 0});
  return bytes;
}

// gtest builds a new fixture object for each test, so machine_ loads a separate machine every
// time.
class SimRegistry : public ::testing::Test {
 protected:
  // EXPECT rather than ASSERT lets the helper return a value. On failure it records the error and
  // returns a null key.
  HKEY Create(const char16_t* path, REGSAM sam = KEY_ALL_ACCESS) {
    HKEY key = nullptr;
    EXPECT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, path, 0, nullptr, 0, sam, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    return key;
  }
  // An ASSERT failure inside this void helper returns from the helper only; the calling test keeps
  // running.
  void Set(HKEY key, const char16_t* name, std::uint32_t type, const std::vector<std::uint8_t>& bytes) {
    ASSERT_EQ(RegSetValueExW(key, name, 0, type, bytes.data(), static_cast<std::uint32_t>(bytes.size())),
              ERROR_SUCCESS);
  }
  TempMachine machine_;
};

TEST_F(SimRegistry, MissingKeyAndValueAreFileNotFound) {
  HKEY key = nullptr;
  EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\NoSuchVendor", 0, KEY_READ, &key),
            ERROR_FILE_NOT_FOUND);
  // The mixed-case path still opens, because key names are matched regardless of case.
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"software\\microsoft\\WINDOWS NT\\CurrentVersion", 0,
                          KEY_READ | KEY_WOW64_64KEY, &key),
            ERROR_SUCCESS);
  std::uint32_t size = 0;
  EXPECT_EQ(RegQueryValueExW(key, u"NoSuchValue", nullptr, nullptr, nullptr, &size), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
  // A handle is invalid once closed, so a second close fails.
  EXPECT_EQ(RegCloseKey(key), ERROR_INVALID_HANDLE);
  // A leading backslash and an empty component between two backslashes are both rejected as bad
  // paths.
  EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"\\SOFTWARE", 0, KEY_READ, &key), ERROR_BAD_PATHNAME);
  EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\\\Microsoft", 0, KEY_READ, &key), ERROR_BAD_PATHNAME);
}

TEST_F(SimRegistry, QueryFollowsTheBufferSizeProtocol) {
  HKEY key = Create(u"SOFTWARE\\Sim\\Values", KEY_ALL_ACCESS | KEY_WOW64_64KEY);
  Set(key, u"Text", REG_SZ, Utf16Bytes(u"Hello"));
  std::uint32_t type = 0, size = 0;
  // A null data pointer asks only for the size; the value name is matched case-insensitively. 12
  // is five characters times two bytes, plus the two-byte terminator.
  EXPECT_EQ(RegQueryValueExW(key, u"TEXT", nullptr, &type, nullptr, &size), ERROR_SUCCESS);
  EXPECT_EQ(type, REG_SZ);
  EXPECT_EQ(size, 12u);
  std::uint8_t small[4] = {};
  size = sizeof(small);
  // A 4-byte buffer is too small. The call reports ERROR_MORE_DATA and still writes the needed
  // size back.
  EXPECT_EQ(RegQueryValueExW(key, u"Text", nullptr, &type, small, &size), ERROR_MORE_DATA);
  EXPECT_EQ(size, 12u);
  std::uint8_t exact[12] = {};
  size = sizeof(exact);
  EXPECT_EQ(RegQueryValueExW(key, u"Text", nullptr, &type, exact, &size), ERROR_SUCCESS);
  EXPECT_EQ(std::vector<std::uint8_t>(exact, exact + 12), Utf16Bytes(u"Hello"));
  // Passing data without a size pointer is rejected.
  EXPECT_EQ(RegQueryValueExW(key, u"Text", nullptr, &type, exact, nullptr), ERROR_INVALID_PARAMETER);
  RegCloseKey(key);
}

TEST_F(SimRegistry, ValuesOfEveryTypeSurviveAReloadByteForByte) {
  struct Case {
    const char16_t* name;
    std::uint32_t type;
    std::vector<std::uint8_t> bytes;
  };
  const std::vector<Case> cases = {
      {u"", REG_SZ, Utf16Bytes(u"default value \u00e9\u4e2d")},
      {u"NoTerminator", REG_SZ, Utf16Bytes(u"abc", false)},
      {u"Odd", REG_SZ, {0x41, 0x00, 0x42}},
      {u"Expand", REG_EXPAND_SZ, Utf16Bytes(u"%SystemRoot%\\system32")},
      {u"Multi", REG_MULTI_SZ, Utf16Bytes(std::u16string(u"one\0two\0", 8))},
      {u"Dword", REG_DWORD, {0x78, 0x56, 0x34, 0x12}},
      {u"ShortDword", REG_DWORD, {0x01, 0x02, 0x03}},
      {u"Qword", REG_QWORD, {1, 2, 3, 4, 5, 6, 7, 0x80}},
      {u"Binary", REG_BINARY, {0x00, 0xFF, 0x10}},
      {u"Empty", REG_BINARY, {}},
      {u"Custom", 0x1234, {9, 8, 7}},
  };
  // The set below includes an unterminated string, an odd byte count, a short DWORD, an empty
  // binary value, and a type that is not a named constant. Each must come back exactly as stored.
  HKEY key = Create(u"SYSTEM\\Sim");
  for (const auto& c : cases) Set(key, c.name, c.type, c.bytes);
  RegCloseKey(key);
  // Reloading forces every value through the on-disk description.
  machine_.Reload();
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SYSTEM\\Sim", 0, KEY_READ, &key), ERROR_SUCCESS);
  for (const auto& c : cases) {
    // The trace names each case by its position in the vector.
    SCOPED_TRACE("value #" + std::to_string(&c - cases.data()));
    std::uint8_t data[256] = {};
    std::uint32_t type = 0, size = sizeof(data);
    ASSERT_EQ(RegQueryValueExW(key, c.name, nullptr, &type, data, &size), ERROR_SUCCESS);
    EXPECT_EQ(type, c.type);
    // Comparing exactly size bytes checks that nothing was padded, converted or terminated on the
    // way back.
    EXPECT_EQ(std::vector<std::uint8_t>(data, data + size), c.bytes);
  }
  RegCloseKey(key);
}

TEST_F(SimRegistry, EnumerationEndsWithNoMoreItemsAndReportsShortBuffers) {
  HKEY key = Create(u"SYSTEM\\Enum");
  HKEY child = nullptr;
  for (const char16_t* name : {u"Alpha", u"LongerName"}) {
    ASSERT_EQ(RegCreateKeyExW(key, name, 0, nullptr, 0, KEY_READ, nullptr, &child, nullptr), ERROR_SUCCESS);
    RegCloseKey(child);
  }
  Set(key, u"V", REG_DWORD, {1, 0, 0, 0});
  char16_t name[256];
  std::uint32_t size = 256;
  EXPECT_EQ(RegEnumKeyExW(key, 0, name, &size, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
  // On success, size becomes the name length in characters without the terminator; here it is 5.
  EXPECT_EQ(std::u16string(name, size), u"Alpha");
  size = 5;  // "LongerName" does not fit
  // A 5-character buffer cannot hold the 10-character name, so the call reports ERROR_MORE_DATA.
  EXPECT_EQ(RegEnumKeyExW(key, 1, name, &size, nullptr, nullptr, nullptr, nullptr), ERROR_MORE_DATA);
  size = 256;
  // Index 2 is past the two subkeys.
  EXPECT_EQ(RegEnumKeyExW(key, 2, name, &size, nullptr, nullptr, nullptr, nullptr), ERROR_NO_MORE_ITEMS);
  std::uint32_t type = 0, data_size = 0;
  size = 256;
  // Data is null, so only the value's size, 4 bytes, is reported.
  EXPECT_EQ(RegEnumValueW(key, 0, name, &size, nullptr, &type, nullptr, &data_size), ERROR_SUCCESS);
  EXPECT_EQ(data_size, 4u);
  size = 256;
  EXPECT_EQ(RegEnumValueW(key, 1, name, &size, nullptr, &type, nullptr, &data_size), ERROR_NO_MORE_ITEMS);
  std::uint32_t sub_keys = 0, max_sub_key = 0, values = 0;
  EXPECT_EQ(RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, &sub_keys, &max_sub_key, nullptr, &values,
                             nullptr, nullptr, nullptr, nullptr),
            ERROR_SUCCESS);
  EXPECT_EQ(sub_keys, 2u);
  // 10 is the length of "LongerName", the longest subkey name.
  EXPECT_EQ(max_sub_key, 10u);
  EXPECT_EQ(values, 1u);
  RegCloseKey(key);
}

TEST_F(SimRegistry, DeletingKeysValuesAndTrees) {
  // Creating the inner key also creates SYSTEM\Del on the way.
  HKEY key = Create(u"SYSTEM\\Del\\Inner");
  RegCloseKey(key);
  key = Create(u"SYSTEM\\Del");
  EXPECT_EQ(RegDeleteValueW(key, u"Absent"), ERROR_FILE_NOT_FOUND);
  // RegDeleteKeyW refuses a key that still has subkeys; RegDeleteTreeW on the next line removes
  // both.
  EXPECT_EQ(RegDeleteKeyW(HKEY_LOCAL_MACHINE, u"SYSTEM\\Del"), ERROR_ACCESS_DENIED);  // has a subkey
  EXPECT_EQ(RegDeleteTreeW(HKEY_LOCAL_MACHINE, u"SYSTEM\\Del"), ERROR_SUCCESS);
  std::uint32_t size = 0;
  // The handle opened earlier stays valid, but it reports ERROR_KEY_DELETED instead of acting on
  // the removed key.
  EXPECT_EQ(RegQueryValueExW(key, u"x", nullptr, nullptr, nullptr, &size), ERROR_KEY_DELETED);
  RegCloseKey(key);
  EXPECT_EQ(RegDeleteKeyW(HKEY_LOCAL_MACHINE, u"SYSTEM\\Del"), ERROR_FILE_NOT_FOUND);
}

TEST_F(SimRegistry, AccessRightsOfTheHandleAreEnforced) {
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\RunOnce", 0,
                          KEY_SET_VALUE, &key),
            ERROR_SUCCESS);
  std::uint32_t size = 0;
  // A handle opened only with KEY_SET_VALUE cannot query values.
  EXPECT_EQ(RegQueryValueExW(key, u"x", nullptr, nullptr, nullptr, &size), ERROR_ACCESS_DENIED);
  RegCloseKey(key);
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE", 0, KEY_READ, &key), ERROR_SUCCESS);
  const std::uint8_t one[4] = {1};
  // A KEY_READ handle cannot set values. Only the first byte of one is 1; the other three are
  // zero.
  EXPECT_EQ(RegSetValueExW(key, u"x", 0, REG_DWORD, one, 4), ERROR_ACCESS_DENIED);
  RegCloseKey(key);
}

TEST(SimRegistryRights, NonAdministratorCannotWriteMachineKeys) {
  // The adjust callback marks the user as not an administrator before the machine is written and
  // loaded.
  TempMachine machine(Profile::Windows10x64Uefi, [](Description& d) { d.put("security.administrator", "false"); });
  HKEY key = nullptr;
  // Write access to a machine key is refused when the key is opened, while read access is still
  // granted.
  EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\RunOnce", 0,
                          KEY_SET_VALUE, &key),
            ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\RunOnce", 0,
                          KEY_READ, &key),
            ERROR_SUCCESS);
  RegCloseKey(key);
}

TEST_F(SimRegistry, ThirtyTwoBitViewIsRedirectedUnderSoftware) {
  HKEY key = nullptr;
  // Without KEY_WOW64_64KEY, this path is redirected into WOW6432Node, as the lookups below show.
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Microsoft\\Windows\\CurrentVersion\\RunOnce", 0,
                          KEY_SET_VALUE, &key),
            ERROR_SUCCESS);
  Set(key, u"Compat_Probe", REG_SZ, Utf16Bytes(u"\"C:\\Tools\\compat_probe.exe\""));
  RegCloseKey(key);
  std::uint32_t size = 0;
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\RunOnce", 0,
                          KEY_QUERY_VALUE | KEY_WOW64_64KEY, &key),
            ERROR_SUCCESS);
  // The 64-bit view does not see the value written through the redirected path.
  EXPECT_EQ(RegQueryValueExW(key, u"Compat_Probe", nullptr, nullptr, nullptr, &size), ERROR_FILE_NOT_FOUND);
  RegCloseKey(key);
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\RunOnce",
                          0, KEY_QUERY_VALUE, &key),
            ERROR_SUCCESS);
  EXPECT_EQ(RegQueryValueExW(key, u"Compat_Probe", nullptr, nullptr, nullptr, &size), ERROR_SUCCESS);
  // The size counts the terminator, so it is two bytes per character plus two.
  EXPECT_EQ(size, 2u * (std::u16string_view(u"\"C:\\Tools\\compat_probe.exe\"").size() + 1));
  RegCloseKey(key);
  // HKLM\SYSTEM is shared by both views.
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Environment",
                          0, KEY_QUERY_VALUE, &key),
            ERROR_SUCCESS);
  RegCloseKey(key);
}

}  // namespace
}  // namespace platform::sim
