/*
 * Checks ReadFileVersionInfo and the version-resource helpers against PE images: a fixture boot
 * manager read from the source tree, images built by the pe_stub tool with chosen options, and
 * copies of either that are cut short or patched byte by byte. Put writes each image under the
 * fixture's host root and returns the Windows path the code under test sees. ExpectRefused fills
 * one field beforehand so a failed read is also shown to leave the caller's output untouched. The
 * last test covers path search and environment expansion through the same fixture.
 */
#include "system/file_version_info.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "component/ulo/result/win32_mapping.h"
#include "platform/environment.h"
#include "platform/error.h"
#include "platform/version.h"
#include "system/path_helpers.h"
#include "system_test_fixture.h"
#include "tools/pe_stub/pe_image.h"

namespace fde::system {
namespace {

using testing::U16;
using Bytes = std::vector<std::uint8_t>;

// Little-endian read; the top byte is widened to uint32 first because shifting a promoted int left
// by 24 overflows once that byte is 0x80 or more.
std::uint32_t U32At(const Bytes& b, std::size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}
// Little-endian write, lowest byte first.
void PutU32At(Bytes& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// The file offset of the ".rsrc" section's raw data.
std::size_t ResourceSectionOffset(const Bytes& image) {
  // The DOS header's field at 0x3C holds the PE header offset. From there the section count is at
  // +6, the optional header size at +20, and the section table starts at +24 past the optional
  // header with 40 bytes per entry, whose raw-data offset is at +20.
  const std::size_t pe = U32At(image, 0x3C);
  const std::size_t sections = image[pe + 6] | image[pe + 7] << 8;
  const std::size_t optional = image[pe + 20] | image[pe + 21] << 8;
  for (std::size_t i = 0; i < sections; ++i) {
    const std::size_t entry = pe + 24 + optional + 40 * i;
    if (std::memcmp(image.data() + entry, ".rsrc", 5) == 0) return U32At(image, entry + 20);
  }
  // With no .rsrc entry the test is marked failed and 0 is returned, so callers go on working from
  // the file start.
  ADD_FAILURE() << "no .rsrc section";
  return 0;
}

class FileVersionInfoTest : public testing::SystemTest {
 protected:
  // Writes the bytes into the host root; returns the Windows path.
  std::u16string Put(const std::string& name, const Bytes& bytes) {
    // The temporary stream is closed at the end of this statement, so the bytes are on disk before
    // the returned path is used.
    std::ofstream(root_ / name, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                        static_cast<std::streamsize>(bytes.size()));
    // The name is widened one byte per unit, so only ASCII names map correctly.
    return u"\\" + std::u16string(name.begin(), name.end());
  }
  static Bytes Fixture(const char* name) {
    // Read from the source tree; a missing fixture yields an empty byte vector rather than an
    // error.
    std::ifstream in(std::filesystem::path(PROJECT_SOURCE_DIR) / "tools/pe_stub/testdata" / name, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
  }
  // A refused read must return a failure code and leave companyName at the value set just before
  // the call.
  void ExpectRefused(const std::u16string& path) {
    FileVersionInfo info;
    info.companyName = u"kept";
    EXPECT_TRUE(ulo::Failed(ReadFileVersionInfo(tracer(), path.c_str(), info)));
    EXPECT_EQ(U16(info.companyName), u"kept");
  }
};

TEST_F(FileVersionInfoTest, ReadsTheFixtureBootManager) {
  const std::u16string path = Put("bootmgfw.efi", Fixture("bootmgfw.efi"));
  FileVersionInfo info;
  ASSERT_EQ(ReadFileVersionInfo(tracer(), path.c_str(), info), 0) << AllBodies();
  EXPECT_EQ(U16(info.companyName), u"Microsoft Corporation");
  EXPECT_EQ(U16(info.productName), u"Microsoft\u00AE Windows\u00AE Operating System");
  EXPECT_EQ(U16(info.productVersion), u"10.0.19041.1");
  EXPECT_EQ(U16(info.fileDescription), u"Boot Manager");
  // A successful read traces only its BEGIN and END bodies and nothing between them.
  const std::vector<std::string> expected = {"fde::system::ReadFileVersionInfo()\tBEGIN",
                                             "fde::system::ReadFileVersionInfo()\tEND: 0x00000000"};
  EXPECT_EQ(Bodies(), expected);
}

TEST_F(FileVersionInfoTest, ReadsAVariantImage) {
  // The stub image differs from the fixture in machine type, a non-ASCII company name, an empty
  // description and version parts that must come out joined by dots.
  tools::pe_stub::PeImageOptions options;
  options.machine = tools::pe_stub::Machine::kI386;
  options.version.companyName = u"Example \u00C9diteur";
  options.version.fileDescription = u"";
  options.version.productVersion = {1, 2, 3, 4};
  const std::u16string path = Put("variant.efi", tools::pe_stub::BuildPeImage(options));
  FileVersionInfo info;
  ASSERT_EQ(ReadFileVersionInfo(tracer(), path.c_str(), info), 0) << AllBodies();
  EXPECT_EQ(U16(info.companyName), u"Example \u00C9diteur");
  EXPECT_EQ(U16(info.productVersion), u"1.2.3.4");
  EXPECT_EQ(U16(info.fileDescription), u"");
}

TEST_F(FileVersionInfoTest, MissingKeyReadsNotFound) {
  Bytes image = tools::pe_stub::BuildPeImage({});
  // Rename the FileDescription key in place (same length), so the table lacks it.
  const std::u16string key = u"FileDescription";
  const Bytes needle(reinterpret_cast<const std::uint8_t*>(key.data()),
                     reinterpret_cast<const std::uint8_t*>(key.data() + key.size()));
  auto at = std::search(image.begin(), image.end(), needle.begin(), needle.end());
  ASSERT_NE(at, image.end());
  *(at + static_cast<std::ptrdiff_t>(needle.size()) - 2) = 'X';
  const std::u16string path = Put("nodescription.efi", image);
  FileVersionInfo info;
  ASSERT_EQ(ReadFileVersionInfo(tracer(), path.c_str(), info), 0) << AllBodies();
  // A missing key yields the not-found marker while the read still succeeds and the other keys are
  // unaffected.
  EXPECT_EQ(U16(info.fileDescription), u"<not found>");
  EXPECT_EQ(U16(info.companyName), u"Microsoft Corporation");
}

TEST_F(FileVersionInfoTest, VersionBlockLookupIgnoresCase) {
  const std::u16string path = Put("bootmgfw.efi", Fixture("bootmgfw.efi"));
  // The platform version calls are used directly here to get the raw block that QueryVersionString
  // walks.
  const std::uint32_t size = platform::GetFileVersionInfoSizeExW(0, path.c_str(), nullptr);
  ASSERT_GT(size, 0u);
  std::vector<std::uint8_t> block(size);
  ASSERT_TRUE(platform::GetFileVersionInfoExW(0, path.c_str(), 0, size, block.data()));
  // Path parts match in any letter case, but a code page that is not in the block is not found.
  EXPECT_EQ(U16(QueryVersionString(block.data(), u"\\stringfileinfo\\040904B0\\companyname")),
            u"Microsoft Corporation");
  EXPECT_EQ(U16(QueryVersionString(block.data(), u"\\StringFileInfo\\04090000\\CompanyName")), u"<not found>");
  void* fixed = nullptr;
  std::uint32_t length = 0;
  ASSERT_TRUE(platform::VerQueryValueW(block.data(), u"\\", &fixed, &length));
  ASSERT_EQ(length, 52u);  // VS_FIXEDFILEINFO
  const auto* bytes = static_cast<const std::uint8_t*>(fixed);
  // The fixed block begins with its signature field.
  EXPECT_EQ(U32At(Bytes(bytes, bytes + 4), 0), 0xFEEF04BDu);
  // A buffer smaller than the block is refused rather than cut.
  EXPECT_FALSE(platform::GetFileVersionInfoExW(0, path.c_str(), 0, size - 1, block.data()));
  EXPECT_EQ(platform::GetLastError(), platform::ERROR_INSUFFICIENT_BUFFER);
}

TEST_F(FileVersionInfoTest, TruncatedFixtureIsRefused) {
  const std::u16string path = Put("bootmgfw_truncated.efi", Fixture("bootmgfw_truncated.efi"));
  ExpectRefused(path);
  bool traced = false;
  for (const auto& body : Bodies()) {
    // Only the tail of the body is matched, so the result code printed before the colon is not
    // pinned here.
    if (body.find(":0x000000C1 code, message: GetFileVersionInfoSizeExW failed") != std::string::npos) traced = true;
  }
  EXPECT_TRUE(traced) << AllBodies();
}

TEST_F(FileVersionInfoTest, EveryTruncationIsRefusedOrReadsTheSame) {
  const Bytes full = Fixture("bootmgfw.efi");
  // The resource's bytes end with the .rsrc section's virtual size; a copy cut after that
  // still holds everything the reader needs.
  const std::size_t pe = U32At(full, 0x3C);
  const std::size_t optional = full[pe + 20] | full[pe + 21] << 8;
  // 40 bytes past the table start is the second section entry; the assertion confirms it is .rsrc
  // before its fields are trusted.
  const std::size_t rsrcEntry = pe + 24 + optional + 40;
  ASSERT_EQ(std::memcmp(full.data() + rsrcEntry, ".rsrc", 5), 0);
  // For example, raw data at 0x400 with a virtual size of 0x300 means every cut shorter than 0x700
  // bytes must be refused.
  const std::size_t resourceEnd = U32At(full, rsrcEntry + 20) + U32At(full, rsrcEntry + 8);
  // A 7-byte step keeps the loop short while ending cuts at varied alignments; size 0 writes an
  // empty file.
  for (std::size_t size = 0; size < full.size(); size += 7) {
    SCOPED_TRACE(size);
    const std::u16string path = Put("cut.efi", Bytes(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(size)));
    if (size < resourceEnd) {
      ExpectRefused(path);
    } else {
      FileVersionInfo info;
      ASSERT_EQ(ReadFileVersionInfo(tracer(), path.c_str(), info), 0);
      EXPECT_EQ(U16(info.fileDescription), u"Boot Manager");
    }
  }
}

TEST_F(FileVersionInfoTest, CorruptResourceTreesAreRefused) {
  const Bytes good = tools::pe_stub::BuildPeImage({});
  const std::size_t rsrc = ResourceSectionOffset(good);
  // The resource root is a 16-byte directory header whose bytes 14 and 15 count id entries,
  // followed by 8-byte entries whose second dword is an offset, with the high bit marking a
  // subdirectory; 0x80000000 therefore points the first entry at the root itself.
  struct Corruption {
    const char* what;
    void (*apply)(Bytes&, std::size_t rsrc);
  } corruptions[] = {
      {"PE header offset outside the file", [](Bytes& b, std::size_t) { PutU32At(b, 0x3C, 0x7FFFFFF0u); }},
      {"type entry points back at the root",
       [](Bytes& b, std::size_t r) { PutU32At(b, r + 16 + 4, 0x80000000u); }},
      {"type entry points outside the section",
       [](Bytes& b, std::size_t r) { PutU32At(b, r + 16 + 4, 0x80FFFFF0u); }},
      {"directory claims thousands of entries",
       [](Bytes& b, std::size_t r) {
         b[r + 14] = 0xFF;
         b[r + 15] = 0xFF;
       }},
      {"not a PE image", [](Bytes& b, std::size_t) { b[0] = 'X'; }},
  };
  for (const Corruption& c : corruptions) {
    // Each corruption is applied to a fresh copy of the good image, so the cases never combine.
    Bytes bad = good;
    c.apply(bad, rsrc);
    SCOPED_TRACE(c.what);
    ExpectRefused(Put("bad.efi", bad));
  }
}

TEST_F(FileVersionInfoTest, MissingFileAndTextFile) {
  FileVersionInfo info;
  // Both cases map to Win32 error codes: an absent file to file-not-found, a file without a PE
  // header to bad-format.
  EXPECT_EQ(ReadFileVersionInfo(tracer(), u"\\nothing.dll", info),
            ulo::ResultFromWin32Error(platform::ERROR_FILE_NOT_FOUND));
  const std::u16string text = Put("readme.txt", Bytes{'h', 'e', 'l', 'l', 'o'});
  EXPECT_EQ(ReadFileVersionInfo(tracer(), text.c_str(), info),
            ulo::ResultFromWin32Error(platform::ERROR_BAD_EXE_FORMAT));
}

class PathHelpersTest : public testing::SystemTest {};

TEST_F(PathHelpersTest, SearchPathAndExpansion) {
  ulo::types::wstring_t path;
  // The simulated system resolves the bare name through its search path.
  ASSERT_EQ(GetFullPathByFileName(tracer(), u"notepad.exe", path), 0) << AllBodies();
  EXPECT_EQ(U16(path), u"C:\\Windows\\notepad.exe");
  EXPECT_EQ(GetFullPathByFileName(tracer(), u"absent.dll", path),
            ulo::ResultFromWin32Error(platform::ERROR_FILE_NOT_FOUND));
  // A failed search leaves the previous output untouched.
  EXPECT_EQ(U16(path), u"C:\\Windows\\notepad.exe");
  bool traced = false;
  for (const auto& body : Bodies()) {
    if (body.find("code, message: SearchPathW failed") != std::string::npos) traced = true;
  }
  EXPECT_TRUE(traced) << AllBodies();

  // The seam's process environment starts from the host's; give the variable a value here.
  ASSERT_TRUE(platform::SetEnvironmentVariableW(u"FdeTestRoot", u"C:\\Windows"));
  ulo::types::wstring_t expanded;
  // An unknown variable is kept with its percent signs; an empty input expands to an empty result.
  ASSERT_EQ(ExpandEnvironmentStringsHelper(tracer(), u"%FdeTestRoot%\\system32\\%NoSuchVariable%", expanded), 0);
  EXPECT_EQ(U16(expanded), u"C:\\Windows\\system32\\%NoSuchVariable%");
  ASSERT_EQ(ExpandEnvironmentStringsHelper(tracer(), u"", expanded), 0);
  EXPECT_TRUE(expanded.empty());
}

}  // namespace
}  // namespace fde::system
