/*
 * A gtest fixture that creates a components folder under a fresh temporary directory, points all
 * four crypto module paths into it, and supplies in-memory image and log streams and image
 * parameters. Helpers open an image's volume for a check and read files out of a volume or the
 * host folder.
 */
#pragma once
// Test support: the stand-in components folder and crypto modules on the host, the module
// path list pointing at them, and image areas in memory.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "boot/four_string_record.h"
#include "boot/image/pbe_image_parameters.h"
#include "boot/image/preboot_image_accessor.h"
#include "boot/pbe_volume.h"
#include "boot/settings/pba_settings_manager.h"
#include "metadata/boot_stream_set.h"
#include "streams/test_support/memory_sector_stream.h"
#include "tools/machine_maker/pba_components.h"

namespace fde::boot::test {

// 4u << 20 is 4194304 bytes, which is 8192 sectors of 512 bytes, so the area comes to 17 + 16384 =
// 16401 sectors.
inline constexpr std::uint32_t kVolumeBytes = 4u << 20;
// Header, both loader regions for legacy BIOS, the brick map and two volumes.
inline constexpr std::uint64_t kAreaSectors = 1 + 2 + 6 + 8 + 2 * (kVolumeBytes / 512);

// Widens each byte of the host path to one UTF-16 unit, which is faithful only for ASCII paths;
// folder adds a trailing '/'.
inline ulo::types::wstring_t Windows(const std::filesystem::path& host, bool folder = false) {
  const std::string text = host.string() + (folder ? "/" : "");
  return ulo::types::wstring_t(std::u16string(text.begin(), text.end()).c_str());
}

class CompositionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp rewrites the XXXXXX in place, so pattern ends up holding the created directory's
    // name.
    std::string pattern = (std::filesystem::temp_directory_path() / "boot-composition-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    // MakePbaComponents returns an empty string on success; any other text fails the test.
    ASSERT_EQ(tools::machine_maker::MakePbaComponents(root_ / "prog" / "pba"), "");
    modules_.userModeModule32 = Windows(root_ / "prog" / "aes256" / "tesvor.dll");
    modules_.userModeModule64 = Windows(root_ / "prog" / "aes256" / "x64" / "tesvor.dll");
    // GetCryptoModulesDirectory cuts these at their last '/', giving ".../aes256" for 32-bit
    // platforms and ".../aes256/x64" otherwise.
    modules_.secondModule32 = Windows(root_ / "prog" / "aes256" / "mildane.dll");
    modules_.secondModule64 = Windows(root_ / "prog" / "aes256" / "x64" / "mildane.dll");
  }
  void TearDown() override {
    std::error_code ignored;
    // The error_code overload keeps a failed cleanup from throwing out of TearDown.
    std::filesystem::remove_all(root_, ignored);
  }

  ulo::types::wstring_t Components() const { return Windows(root_ / "prog" / "pba", true); }
  std::string HostFile(const std::string& relative) const {
    // Reads the whole file in binary mode; a missing file yields an empty string.
    std::ifstream in(root_ / "prog" / relative, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }

  static metadata::BootStreamSet Area(std::shared_ptr<streams::ISectorStream> image = nullptr) {
    metadata::BootStreamSet set;
    // A given image stream is used as is; otherwise a new in-memory stream of kAreaSectors sectors
    // is created. The log stream always has 16 sectors.
    set.prebootImage = image ? image : std::make_shared<streams::test::MemorySectorStream>(kAreaSectors);
    set.prebootLog = std::make_shared<streams::test::MemorySectorStream>(16);
    return set;
  }
  // The parameters point at sizes_, so they are valid only while the fixture lives.
  PbeImageParameters Parameters(std::uint64_t first = 2048) const { return PbeImageParameters{first, 0, 90000, 16, &sizes_}; }

  // Runs `check` on the image's volume opened read-write (closed discarding).
  template <class Check>
  static void WithVolume(const std::shared_ptr<streams::ISectorStream>& image, Check&& check) {
    std::shared_ptr<IPrebootImageAccessor> accessor;
    ASSERT_EQ(CreatePrebootImageAccessor(image, &accessor), 0);
    PbeVolumeStreamPair pair;
    ASSERT_EQ(accessor->GetPbeVolumeStreams(&pair), 0);
    PbeVolume volume;
    const PbeVolume::VolumeStreams volumes = {pair.first, pair.second};
    ASSERT_EQ(volume.Open(volumes), 0);
    check(volume);
    ASSERT_EQ(volume.Close(true), 0);
  }
  static std::string VolumeFile(vfs::IVolume& volume, const char16_t* path) {
    std::shared_ptr<streams::IByteStream> file;
    // Returns marker strings instead of failing, so an expectation on the content shows what went
    // wrong.
    if (volume.OpenFileReadOnly(path, file) != 0) return "<missing>";
    std::string bytes(static_cast<std::size_t>(file->GetSize()), '\0');
    // Read is skipped for an empty file.
    if (!bytes.empty() && file->Read(0, static_cast<std::uint32_t>(bytes.size()), bytes.data()) != 0) return "<unread>";
    return bytes;
  }

  std::filesystem::path root_;
  FourStringRecord modules_;
  PbeImageSizes sizes_{kVolumeBytes, 4096};
};

}  // namespace fde::boot::test
