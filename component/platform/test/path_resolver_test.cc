/*
 * Tests how Windows paths are parsed and mapped into host namespaces. Each path form is parsed and
 * formatted back, with dots folded and climbs above the root refused. Unknown drives, devices and
 * shares fail with the errors Windows gives. A namespace registered for a drive letter takes over
 * the paths below it. The fixture tests run in a fresh host root, so "\\" names that folder; the
 * last test maps host paths back to Windows paths under the default root "/".
 */
#include "platform/path_resolver.h"

#include <gtest/gtest.h>

#include "host_root_fixture.h"
#include "platform/file.h"

namespace platform {
namespace {

using testing::HostRootTest;

// One row holds the input, the error ParseWindowsPath must return, and, for successes, the text
// formatting gives back.
struct ParseCase {
  std::u16string input;
  Win32Error error;
  std::u16string formatted;  // FormatWindowsPath of the result
};

class PathResolverTest : public HostRootTest {};

TEST_F(PathResolverTest, ParsesEveryFormAndFoldsDots) {
  // Relative inputs resolve against \\work, which must exist before SetCurrentDirectoryW accepts
  // it.
  ASSERT_TRUE(CreateDirectoryW(u"\\work", nullptr));
  ASSERT_TRUE(SetCurrentDirectoryW(u"\\work"));
  const ParseCase cases[] = {
      {u"a\\b", ERROR_SUCCESS, u"\\work\\a\\b"},
      {u".\\a\\..\\b", ERROR_SUCCESS, u"\\work\\b"},
      {u"..\\x", ERROR_SUCCESS, u"\\x"},
      {u"..\\..\\x", ERROR_PATH_NOT_FOUND, u""},          // above the root
      {u"\\a\\..\\..\\etc\\passwd", ERROR_PATH_NOT_FOUND, u""},
      {u"\\\\?\\\\a\\..\\..\\x", ERROR_PATH_NOT_FOUND, u""},
      {u"/a//b/", ERROR_SUCCESS, u"\\a\\b"},
      {u"c:\\x\\y", ERROR_SUCCESS, u"C:\\x\\y"},
      {u"\\\\?\\C:\\x", ERROR_SUCCESS, u"\\\\?\\C:\\x"},
      {u"\\\\.\\PhysicalDrive0", ERROR_SUCCESS, u"\\\\.\\PhysicalDrive0"},
      {u"\\\\?\\Volume{1234}\\efi", ERROR_SUCCESS, u"\\\\?\\Volume{1234}\\efi"},
      {u"\\\\server\\share\\f", ERROR_SUCCESS, u"\\\\server\\share\\f"},
      {u"\\\\?\\UNC\\server\\share\\f", ERROR_SUCCESS, u"\\\\server\\share\\f"},
      {u"file.", ERROR_SUCCESS, u"\\work\\file"},          // trailing dot dropped
      {u"a\\b:stream", ERROR_INVALID_NAME, u""},
      {u"a*b", ERROR_INVALID_NAME, u""},
      {u"", ERROR_PATH_NOT_FOUND, u""},
      {std::u16string(u"a\\") + char16_t(0xD800), ERROR_INVALID_NAME, u""},
  };
  for (const ParseCase& c : cases) {
    ParsedPath parsed;
    EXPECT_EQ(ParseWindowsPath(c.input, parsed), c.error) << std::string(c.input.begin(), c.input.end());
    // The formatted text only exists for inputs that parsed.
    if (c.error == ERROR_SUCCESS) {
      EXPECT_EQ(FormatWindowsPath(parsed), c.formatted);
    }
  }
}

// No namespace serves these roots: a drive gives path-not-found, a device gives file-not-found,
// and a share gives bad-netpath.
TEST_F(PathResolverTest, UnknownRootsFailAsWindowsDoes) {
  struct Case {
    const char16_t* path;
    Win32Error error;
  } const cases[] = {
      {u"Q:\\x", ERROR_PATH_NOT_FOUND},
      {u"\\\\.\\PhysicalDrive7", ERROR_FILE_NOT_FOUND},
      {u"\\\\server\\share\\x", ERROR_BAD_NETPATH},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(GetFileAttributesW(c.path), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(GetLastError(), c.error);
  }
}

TEST_F(PathResolverTest, RegisteredNamespaceOwnsItsRoot) {
  // A second host namespace stands in for a simulated drive.
  MakeFolder("drive_q/boot");
  // Forwards every operation to the host namespace with "drive_q" put in front, so Q:\\boot
  // becomes drive_q\\boot below the host root.
  struct Redirect final : FileNamespace {
    std::shared_ptr<FileNamespace> host;
    PathElements Below(const PathElements& path) {
      PathElements out{u"drive_q"};
      out.insert(out.end(), path.begin(), path.end());
      return out;
    }
    Win32Error Open(const PathElements& p, const OpenParameters& o, std::shared_ptr<FileObject>& f,
                    bool& c) override { return host->Open(Below(p), o, f, c); }
    Win32Error GetAttributes(const PathElements& p, std::uint32_t& a) override {
      return host->GetAttributes(Below(p), a);
    }
    Win32Error SetAttributes(const PathElements& p, std::uint32_t a) override {
      return host->SetAttributes(Below(p), a);
    }
    Win32Error DeleteFile(const PathElements& p) override { return host->DeleteFile(Below(p)); }
    Win32Error Move(const PathElements& a, const PathElements& b, std::uint32_t f) override {
      return host->Move(Below(a), Below(b), f);
    }
    Win32Error CreateDirectory(const PathElements& p) override { return host->CreateDirectory(Below(p)); }
    Win32Error RemoveDirectory(const PathElements& p) override { return host->RemoveDirectory(Below(p)); }
    Win32Error ListDirectory(const PathElements& p, std::vector<DirectoryEntry>& e) override {
      return host->ListDirectory(Below(p), e);
    }
  };
  auto redirect = std::make_shared<Redirect>();
  ParsedPath root;
  // Resolving an empty ParsedPath fills host with the namespace that owns the root. This is done
  // before Q: is registered.
  ASSERT_EQ(ResolveNamespace(root, redirect->host), ERROR_SUCCESS);
  RegisterNamespace(u"Q:", redirect);
  // The lower-case drive letter reaches the registered namespace too.
  EXPECT_EQ(GetFileAttributesW(u"q:\\boot"), FILE_ATTRIBUTE_DIRECTORY);
  EXPECT_EQ(GetFileAttributesW(u"Q:\\..\\boot"), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
  // Registering nullptr removes the drive, so Q: is unknown again.
  RegisterNamespace(u"Q:", nullptr);
  EXPECT_EQ(GetFileAttributesW(u"Q:\\boot"), INVALID_FILE_ATTRIBUTES);
}

TEST_F(PathResolverTest, CurrentDirectoryAndFullPathUseTheBufferProtocol) {
  MakeFolder("prog dir");
  ASSERT_TRUE(SetCurrentDirectoryW(u"\\prog dir"));
  char16_t small[4];
  EXPECT_EQ(GetCurrentDirectoryW(4, small), 10u);  // "\prog dir" + terminator
  char16_t buffer[MAX_PATH];
  // With enough room, the return is the length without the terminator: 9, one less than the size
  // returned above.
  ASSERT_EQ(GetCurrentDirectoryW(MAX_PATH, buffer), 9u);
  EXPECT_EQ(std::u16string(buffer), u"\\prog dir");

  char16_t* file_part = nullptr;
  // "\\prog dir\\x.log" is 15 characters, so a short buffer gets 16 back (terminator included) and
  // a large one gets 15.
  EXPECT_EQ(GetFullPathNameW(u"x.log", 4, small, nullptr), 16u);
  ASSERT_EQ(GetFullPathNameW(u"x.log", MAX_PATH, buffer, &file_part), 15u);
  EXPECT_EQ(std::u16string(buffer), u"\\prog dir\\x.log");
  // file_part points into buffer, at the last path component.
  EXPECT_EQ(std::u16string(file_part), u"x.log");

  EXPECT_FALSE(SetCurrentDirectoryW(u"\\missing"));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  MakeFile("plain.txt");
  EXPECT_FALSE(SetCurrentDirectoryW(u"\\plain.txt"));
  // A path naming a file is refused with ERROR_DIRECTORY, while a missing one gives
  // ERROR_FILE_NOT_FOUND.
  EXPECT_EQ(GetLastError(), ERROR_DIRECTORY);
}

// A plain TEST, without the fixture, so the host root is still the default "/".
TEST(HostPathToWindowsPath, MapsOnlyPathsBelowTheRoot) {
  ASSERT_EQ(GetHostRoot(), "/");
  EXPECT_EQ(HostPathToWindowsPath("/usr/lib/x"), u"\\usr\\lib\\x");
  EXPECT_EQ(HostPathToWindowsPath("/"), u"\\");
  // A relative host path has no Windows form, so the result is empty.
  EXPECT_FALSE(HostPathToWindowsPath("relative"));
}

}  // namespace
}  // namespace platform
