/*
 * Gives the precheck tests a fixture built on the deployment machine, plus helpers that build
 * data-folder paths, create area files and return their disk extent, read and write the areas info
 * file, fill aligned buffers with a pattern and read raw sectors of disk 0. Each helper that
 * touches the disk or a stream opens it anew from disk_, so no stream or file handle is kept
 * between calls. Most helpers report trouble with EXPECT and still return an empty or default
 * value, so a test goes on and fails at its own checks. The ASSERTs in WriteAreasInfo end only
 * that helper, not the calling test.
 */
#pragma once
// A uefi-gpt machine with the data folder on C: (the deployment tests' fixture), and helpers
// for the precheck drivers' tests: streams over disk 0, area files, aligned patterns.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "component/ulo/io/file.h"
#include "deployment_fixture.h"
#include "drivers/facade/source/precheck/areas_info_json.h"
#include "drivers/facade/source/precheck/file_based_sector_stream.h"
#include "endpoint/common/aligned_buffer.h"
#include "system/file/file_extents.h"

namespace fde::drivers::testing {

using deployment_support::testing::kDataFolder;
using String = ulo::types::wstring_t;

// Joins the data folder and the leaf with a backslash; DataFile(u"a.bin") gives kDataFolder
// followed by \a.bin.
inline String DataFile(const char16_t* leaf) {
  String path(kDataFolder);
  path.append(u"\\");
  path.append(leaf);
  return path;
}

// Pairs an unencrypted area, given by its byte offset, byte length and type, with the file that
// holds its data.
inline AreaInfo Area(std::uint64_t offset, std::uint64_t length, std::uint32_t type, const String& file) {
  return AreaInfo{metadata::UnencryptedArea(offset, length, type), file};
}

class PrecheckMachineTest : public deployment_support::testing::DeploymentMachineTest {
 protected:
  std::shared_ptr<FileBasedSectorStream> NewStream() {
    // Initialize() failing is recorded, but the stream is returned all the same.
    auto stream = std::make_shared<FileBasedSectorStream>(String(kDataFolder), disk_);
    EXPECT_EQ(stream->Initialize(), 0) << AllBodies();
    return stream;
  }

  // A file of `bytes` bytes in the data folder, every byte `fill`; its extent on the disk
  // when it lies in one run.
  Extent MakeAreaFile(const char16_t* leaf, std::uint64_t bytes, std::uint8_t fill = 0) {
    ulo::File file;
    // CREATE_ALWAYS replaces any file already at that path.
    EXPECT_EQ(file.CreateRaw(DataFile(leaf).c_str(), platform::GENERIC_READ | platform::GENERIC_WRITE, 0, nullptr,
                             platform::CREATE_ALWAYS, 0),
              0);
    std::vector<std::uint8_t> chunk(static_cast<std::size_t>(bytes), fill);
    std::uint32_t written = 0;
    // The whole content goes out in one write, and its length is passed as 32 bits.
    EXPECT_EQ(file.Write(chunk.data(), static_cast<std::uint32_t>(bytes), &written), 0);
    // The flush comes before the extent lookup, so the lookup sees the file after its write.
    EXPECT_EQ(file.Flush(), 0);
    ulo_px::vector_t<Extent> extents;
    EXPECT_EQ(system::storage::helpers::GetFileDiskExtents(tracer(), *volume_, file, extents), 0);
    EXPECT_EQ(extents.size(), 1u);
    // A file in more than one run records a failure and yields a default Extent.
    return extents.size() == 1 ? extents[0] : Extent{};
  }

  std::vector<std::uint8_t> FileBytes(const String& path) {
    ulo::File file;
    // Sharing read and write lets the file be read while another handle still has it open.
    EXPECT_EQ(file.Create(path.c_str(), ulo::File::kRead | ulo::File::kShareRead | ulo::File::kShareWrite,
                          ulo::File::kOpenExisting),
              0);
    std::uint64_t size = 0;
    EXPECT_EQ(file.GetSize(&size), 0);
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
    std::uint32_t read = 0;
    // An empty file skips Read() and yields an empty vector.
    if (size != 0) {
      EXPECT_EQ(file.Read(bytes.data(), static_cast<std::uint32_t>(size), &read), 0);
    }
    return bytes;
  }

  std::string AreasInfoText() {
    const auto bytes = FileBytes(DataFile(kAreasInfoFileName));
    return std::string(bytes.begin(), bytes.end());
  }

  bool AreasInfoExists() {
    ulo::File file;
    // Existence means the file opens for reading; any negative result counts as absent.
    return file.Create(DataFile(kAreasInfoFileName).c_str(), ulo::File::kRead, ulo::File::kOpenExisting) >= 0;
  }

  void WriteAreasInfo(const std::string& text) {
    ulo::File file;
    // kCreateAlways replaces the whole file, so text becomes its entire content.
    ASSERT_EQ(file.Create(DataFile(kAreasInfoFileName).c_str(), ulo::File::kWrite, ulo::File::kCreateAlways), 0);
    std::uint32_t written = 0;
    ASSERT_EQ(file.Write(text.data(), static_cast<std::uint32_t>(text.size()), &written), 0);
  }

  static streams::AlignedBuffer Pattern(const streams::ISectorStream& stream, std::uint64_t sectors,
                                        std::uint8_t seed) {
    streams::AlignedBuffer buffer;
    EXPECT_EQ(streams::ISectorStream::AllocateAlignedBuffer(stream, buffer, sectors), 0);
    // Each byte is seed + i * 13, cut to 8 bits; with seed 0, byte 20 is 260 - 256 = 4.
    for (std::uint32_t i = 0; i < buffer.size(); ++i) buffer.data()[i] = static_cast<std::uint8_t>(seed + i * 13);
    return buffer;
  }

  std::shared_ptr<streams::ISectorStream> RawDisk() {
    std::shared_ptr<streams::ISectorStream> raw;
    // Each call opens a new read-write stream on disk_.
    EXPECT_EQ(disk_->OpenStream(raw, system::storage::StreamAccess::ReadWrite), 0);
    return raw;
  }

  std::vector<std::uint8_t> RawBytes(std::uint64_t offset, std::uint64_t length) {
    auto raw = RawDisk();
    const std::uint64_t ss = raw->GetSectorSize();
    streams::AlignedBuffer buffer;
    // offset and length are bytes and are divided by the sector size, so RawBytes(0, 512) on
    // 512-byte sectors reads sector 0 only.
    EXPECT_EQ(streams::ISectorStream::AllocateAlignedBuffer(*raw, buffer, length / ss), 0);
    EXPECT_EQ(raw->Read(offset / ss, length / ss, buffer.data()), 0);
    return std::vector<std::uint8_t>(buffer.data(), buffer.data() + buffer.size());
  }
};

inline std::vector<std::uint8_t> Bytes(const streams::AlignedBuffer& buffer, std::size_t from = 0,
                                       std::size_t length = ~std::size_t{0}) {
  // from must not exceed buffer.size(), or the subtraction wraps around; the default length means
  // everything up to the end, and Bytes(b, 0, 512) on a 4096-byte buffer gives 512 bytes.
  const std::size_t n = std::min<std::size_t>(length, buffer.size() - from);
  return std::vector<std::uint8_t>(buffer.data() + from, buffer.data() + from + n);
}

}  // namespace fde::drivers::testing
