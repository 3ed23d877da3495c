#pragma once
// Direct, unbuffered access to the sectors of a whole physical disk. No cache and no
// bounce buffer: callers hand in memory aligned to 4096 bytes and sized in whole sectors.

#include <cstdint>

#include "component/ulo/io/file.h"
#include "component/ulo/result/result_code.h"
#include "component/ulo/types/interface_ref.h"
#include "component/ulo/types/string.h"
#include "component/ulo/util/trace/itracer.h"
#include "streams/sector_stream.h"

namespace fde::system::storage {

class DasdSectorStream final : public fde::streams::ISectorStream {
 public:
  explicit DasdSectorStream(ulo::ITracer* tracer) noexcept;
  ~DasdSectorStream() override;

  ulo::ResultCode Open(const ulo::types::wstring_t& deviceName, bool writable) noexcept;

  ulo::ResultCode Read(std::uint64_t firstSector, std::uint64_t sectorCount, void* buffer) const noexcept override;
  ulo::ResultCode Write(std::uint64_t firstSector, std::uint64_t sectorCount, const void* data) noexcept override;
  std::uint64_t GetStreamSize() const noexcept override { return sectorCount_; }
  ulo::ResultCode SetStreamSize(std::uint64_t sectors) noexcept override;
  std::uint16_t GetSectorSize() const noexcept override { return sectorSize_; }
  std::uint8_t GetIoAlignment() const noexcept override { return ioAlignment_; }

  // The unchecked transfers behind Read and Write.
  ulo::ResultCode ReadDirect(std::uint64_t firstSector, std::uint64_t sectorCount, void* buffer) const noexcept;
  ulo::ResultCode WriteDirect(std::uint64_t firstSector, std::uint64_t sectorCount, const void* data) noexcept;

 private:
  ulo::ResultCode CheckRequest(std::uint64_t firstSector, std::uint64_t sectorCount, const void* buffer) const noexcept;

  ulo::InterfaceRef<ulo::ITracer> tracer_;
  // Positioning and transfer are two calls on one handle; a stream is used by one thread.
  mutable ulo::File handle_;
  std::uint64_t sectorCount_ = 0;
  std::uint16_t sectorSize_ = 0;
  std::uint8_t ioAlignment_ = 0;
};

}  // namespace fde::system::storage
