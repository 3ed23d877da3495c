/*
 * Tests the Windows-style library calls on the host. The system math library, found by path, is
 * loaded and its exports are looked up. Unfindable names, bad handles and files that are not
 * libraries each give the matching Win32 error. Windows names such as "sub\\name.dll" map to
 * "lib<name>.so" files beside the test program. Last come the program's own module handle and file
 * name, including GetModuleFileNameW's cut when the buffer is short.
 */
#include "platform/library.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/path_resolver.h"
#include "platform/process.h"

namespace platform {
namespace {

// The math library, named as a Windows path below the default host root "/".
std::u16string MathLibraryPath() {
  // Tries the multiarch and lib64 locations in order and returns the first that exists, as a
  // Windows path. An empty result means none was found, and the tests treat that as a failed
  // precondition.
  for (const char* candidate : {"/lib/x86_64-linux-gnu/libm.so.6", "/usr/lib/x86_64-linux-gnu/libm.so.6",
                                "/lib64/libm.so.6", "/usr/lib64/libm.so.6"}) {
    if (std::filesystem::exists(candidate)) return *HostPathToWindowsPath(candidate);
  }
  return {};
}

TEST(Library, LoadsResolvesAndReportsMissingPieces) {
  // The Windows form of the library path only matches the host file while the root is "/".
  ASSERT_EQ(GetHostRoot(), "/");
  const std::u16string math = MathLibraryPath();
  ASSERT_FALSE(math.empty());
  HMODULE module = LoadLibraryW(math.c_str());
  ASSERT_NE(module, nullptr);
  using Cosine = double (*)(double);
  auto cosine = reinterpret_cast<Cosine>(GetProcAddress(module, "cos"));
  ASSERT_NE(cosine, nullptr);
  EXPECT_EQ(cosine(0.0), 1.0);
  // A missing export gives null, with ERROR_PROC_NOT_FOUND as the last error.
  EXPECT_EQ(GetProcAddress(module, "NoSuchExportAnywhere"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_PROC_NOT_FOUND);
  EXPECT_TRUE(FreeLibrary(module));

  struct Case {
    const char16_t* name;
    Win32Error error;
  } const cases[] = {
      {u"aes256\\missing_module.dll", ERROR_MOD_NOT_FOUND},
      {u"missing_module", ERROR_MOD_NOT_FOUND},
      {u"..\\..\\..\\..\\..\\..\\..\\..\\..\\..\\..\\..\\x.dll", ERROR_MOD_NOT_FOUND},
      {u"Q:\\lib\\x.dll", ERROR_MOD_NOT_FOUND},
  };
  // Each of these fails with ERROR_MOD_NOT_FOUND: a name inside a folder, a bare name, a path
  // climbing far above the root, and a path on an unregistered drive.
  for (const Case& c : cases) {
    EXPECT_EQ(LoadLibraryW(c.name), nullptr);
    EXPECT_EQ(GetLastError(), c.error);
  }
  // A handle that LoadLibraryW never returned is refused with ERROR_INVALID_HANDLE.
  EXPECT_FALSE(FreeLibrary(reinterpret_cast<HMODULE>(0x1234)));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST(Library, WindowsNamesMapToLibrariesBesideTheProgram) {
  // A copy of the math library stands in for one of ours: "sub\\seam_probe.dll" must
  // find <program folder>/sub/libseam_probe.so.
  const std::u16string math = MathLibraryPath();
  ASSERT_FALSE(math.empty());
  const auto folder = std::filesystem::path(GetProgramFolderHostPath()) / "seam_probe_sub";
  std::filesystem::create_directories(folder);
  const std::string math_host(math.begin(), math.end());
  std::string host_source = math_host;
  for (char& c : host_source) c = c == '\\' ? '/' : c;
  std::filesystem::copy_file(host_source, folder / "libseam_probe.so",
                             std::filesystem::copy_options::overwrite_existing);
  // Three spellings must all reach the same file: backslashes, a slash with an upper-case
  // extension, and a leading ".\\" with no extension.
  for (const char16_t* name : {u"seam_probe_sub\\seam_probe.dll", u"seam_probe_sub/seam_probe.DLL",
                               u".\\seam_probe_sub\\seam_probe"}) {
    HMODULE module = LoadLibraryW(name);
    ASSERT_NE(module, nullptr) << std::string(name, name + std::char_traits<char16_t>::length(name));
    EXPECT_NE(GetProcAddress(module, "sqrt"), nullptr);
    // The canonical name finds the module whichever spelling loaded it.
    EXPECT_EQ(GetModuleHandleW(u"seam_probe_sub\\seam_probe.dll"), module);
    char16_t path[4096];
    ASSERT_GT(GetModuleFileNameW(module, path, 4096), 0u);
    // The reported file name is the host .so file, not the Windows name that was asked for.
    EXPECT_EQ(std::u16string(path), *HostPathToWindowsPath((folder / "libseam_probe.so").string()));
    EXPECT_TRUE(FreeLibrary(module));
  }
  std::filesystem::remove_all(folder);
}

TEST(Library, ANonLibraryFileIsABadFormat) {
  const auto text = std::filesystem::path(GetProgramFolderHostPath()) / "seam_not_a_library.so";
  { std::ofstream(text) << "not an ELF file"; }
  EXPECT_EQ(LoadLibraryW(u"seam_not_a_library.so"), nullptr);
  // The file exists but is not an ELF library, so loading fails with ERROR_BAD_EXE_FORMAT rather
  // than ERROR_MOD_NOT_FOUND.
  EXPECT_EQ(GetLastError(), ERROR_BAD_EXE_FORMAT);
  std::filesystem::remove(text);
}

TEST(Module, FileNameAndHandleOfTheProgram) {
  EXPECT_NE(GetModuleHandleW(nullptr), nullptr);
  char16_t buffer[4096];
  const std::uint32_t length = GetModuleFileNameW(nullptr, buffer, 4096);
  ASSERT_GT(length, 0u);
  const std::u16string path(buffer, length);
  EXPECT_EQ(path, *HostPathToWindowsPath(GetProgramHostPath()));
  EXPECT_EQ(path.substr(path.rfind(u'\\') + 1), u"platform_test");

  char16_t small[8];
  EXPECT_EQ(GetModuleFileNameW(nullptr, small, 8), 8u);  // cut: callers grow and retry
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  // Even when cut, the result is terminated in the last slot, so the 7 characters kept equal the
  // path's first 7.
  EXPECT_EQ(small[7], u'\0');
  EXPECT_EQ(std::u16string(small), path.substr(0, 7));
}

}  // namespace
}  // namespace platform
