#pragma once
// A sector stream over a drivers-facade disk, on which metadata, stream sets and the MBR are
// opened. Every transfer is checked against the disk's memory alignment and its size before
// the disk is asked.

#include <memory>

#include "component/ulo/util/trace/itracer.h"
#include "drivers/facade/source/interfaces/idisk.h"
#include "streams/sector_stream.h"

namespace fde::drivers {

class DiskBasedSectorAlignedDiskStream final : public streams::ISectorStream {
 public:
  DiskBasedSectorAlignedDiskStream(std::shared_ptr<IDisk> disk, const DiskGeometry& geometry,
                                   std::uint8_t alignmentExponent) noexcept
      : disk_(std::move(disk)), geometry_(geometry), exponent_(alignmentExponent) {}

  ulo::ResultCode Read(std::uint64_t first, std::uint64_t count, void* buffer) const noexcept override;
  ulo::ResultCode Write(std::uint64_t first, std::uint64_t count, const void* data) noexcept override;
  std::uint64_t GetStreamSize() const noexcept override;
  ulo::ResultCode SetStreamSize(std::uint64_t sectors) noexcept override;
  std::uint16_t GetSectorSize() const noexcept override { return geometry_.sectorSize; }
  std::uint8_t GetIoAlignment() const noexcept override { return exponent_; }

 private:
  bool IsTransferValid(std::uint64_t first, std::uint64_t count, const void* buffer) const noexcept;

  std::shared_ptr<IDisk> disk_;
  DiskGeometry geometry_;
  std::uint8_t exponent_;
};

namespace helpers {

ulo::ResultCode CreateAlignedDiskStream(const std::shared_ptr<IDisk>& disk, ulo::ITracer* tracer,
                                        std::shared_ptr<streams::ISectorStream>& out) noexcept;

}  // namespace helpers
}  // namespace fde::drivers
