// Arbitrary sector images as the disk whose GPT regions are collected: whatever the header
// and the entries say, the answer is a result code, never a read outside the image.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "deployment_support/regions_excluded_from_encryption.h"

namespace {

// The image as a disk: the first input byte picks the sector size, the rest are sectors.
class FuzzSectorStream final : public fde::streams::ISectorStream {
 public:
  FuzzSectorStream(const std::uint8_t* data, std::size_t size, std::uint16_t sectorSize)
      : bytes_(data, data + size), sectorSize_(sectorSize) {
    bytes_.resize((bytes_.size() / sectorSize_) * sectorSize_);
  }
  ulo::ResultCode Read(std::uint64_t first, std::uint64_t count, void* buffer) const noexcept override {
    const std::uint64_t end = first + count;
    if (buffer == nullptr || end < first || end > GetStreamSize()) return static_cast<ulo::ResultCode>(0x80000046u);
    if (count != 0) std::memcpy(buffer, bytes_.data() + first * sectorSize_, count * sectorSize_);
    return 0;
  }
  ulo::ResultCode Write(std::uint64_t, std::uint64_t, const void*) noexcept override {
    return static_cast<ulo::ResultCode>(0x80000042u);
  }
  std::uint64_t GetStreamSize() const noexcept override { return bytes_.size() / sectorSize_; }
  ulo::ResultCode SetStreamSize(std::uint64_t) noexcept override { return static_cast<ulo::ResultCode>(0x80000042u); }
  std::uint16_t GetSectorSize() const noexcept override { return sectorSize_; }
  std::uint8_t GetIoAlignment() const noexcept override { return 12; }

 private:
  std::vector<std::uint8_t> bytes_;
  std::uint16_t sectorSize_;
};

class FuzzDisk final : public fde::system::storage::IDiskObject {
 public:
  explicit FuzzDisk(std::shared_ptr<fde::streams::ISectorStream> stream) : stream_(std::move(stream)) {}
  ulo::ResultCode GetDiskProperties(std::shared_ptr<fde::system::storage::DiskProperties>&) noexcept override {
    return static_cast<ulo::ResultCode>(0x80000043u);
  }
  ulo::ResultCode GetMountManager(std::shared_ptr<fde::system::storage::VolumeMountManager>&) noexcept override {
    return static_cast<ulo::ResultCode>(0x80000043u);
  }
  std::uint32_t GetDiskNumber() const noexcept override { return 0; }
  fde::system::storage::String GetName() const override { return fde::system::storage::String(u"fuzz"); }
  const fde::system::storage::VolumeList& GetVolumes() const noexcept override { return volumes_; }
  bool FindMountedVolume(std::shared_ptr<fde::system::storage::VolumeObject>&) noexcept override { return false; }
  ulo::ResultCode GetExtents(const fde::system::storage::String&, fde::system::storage::ExtentList&) noexcept override {
    return static_cast<ulo::ResultCode>(0x80000043u);
  }
  ulo::ResultCode TrimFreeSpaceIfPossible() noexcept override { return 0; }
  ulo::ResultCode CleanupStaleTrimFilesIfNeeded() noexcept override { return 0; }
  ulo::ResultCode OpenStream(std::shared_ptr<fde::streams::ISectorStream>& stream,
                             fde::system::storage::StreamAccess) noexcept override {
    stream = stream_;
    return 0;
  }

 private:
  std::shared_ptr<fde::streams::ISectorStream> stream_;
  fde::system::storage::VolumeList volumes_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  static constexpr std::uint16_t kSectorSizes[] = {512, 4096, 128, 64};
  FuzzDisk disk(std::make_shared<FuzzSectorStream>(data + 1, size - 1, kSectorSizes[data[0] & 3]));
  fde::metadata::UnencryptedAreasList areas;
  fde::deployment_support::GptCollectNonEncryptedAreas(disk, areas);
  return 0;
}
