#pragma once
// The data area of one volume as a sector stream: sector 0 is the first sector behind the
// volume header. Writes through a writable volume's stream are first recorded by the owning
// volume (dirty map, and the dirty flag on disk before the first changed sector).

#include <cstdint>

#include "component/ulo/result/result_code.h"
#include "component/ulo/util/trace/operation.h"
#include "streams/composition.h"
#include "streams/sector_stream.h"

namespace fde::ft {

class IDirtySectorsMarker {
 public:
  virtual ulo::ResultCode MarkDirtySectors(std::uint64_t first_sector, std::uint64_t sector_count) noexcept = 0;
  virtual ~IDirtySectorsMarker() = default;
};

template <class P>
class VolumeDiskStream final : public streams::ISectorStream {
  using Holder = streams::ParentHolder<P, streams::ISectorStream>;

 public:
  // `owner` is not owned and may be null (a stream that marks nothing).
  VolumeDiskStream(typename Holder::Argument parent, std::uint64_t first_sector, std::uint64_t sector_count,
                   IDirtySectorsMarker* owner) noexcept
      : parent_(parent), first_sector_(first_sector), sector_count_(sector_count), owner_(owner) {}

  ulo::ResultCode Read(std::uint64_t sector, std::uint64_t count, void* buffer) const noexcept override {
    if (const ulo::ResultCode rc = Validate(sector, count, buffer); rc != 0) return rc;
    const ulo::ResultCode rc = ReadDirect(sector, count, buffer);
    return ulo::Failed(rc) ? rc : 0;
  }

  ulo::ResultCode Write(std::uint64_t sector, std::uint64_t count, const void* data) noexcept override {
    if (const ulo::ResultCode rc = Validate(sector, count, data); rc != 0) return rc;
    if constexpr (!Holder::kWritable) {
      return ulo::result::kNotSupported;
    } else {
      const ulo::ResultCode rc = WriteDirect(sector, count, data);
      return ulo::Failed(rc) ? rc : 0;
    }
  }

  std::uint64_t GetStreamSize() const noexcept override { return sector_count_; }
  ulo::ResultCode SetStreamSize(std::uint64_t) noexcept override { return ulo::result::kNotSupported; }
  std::uint16_t GetSectorSize() const noexcept override { return parent_.get().GetSectorSize(); }
  std::uint8_t GetIoAlignment() const noexcept override { return parent_.get().GetIoAlignment(); }

  ulo::ResultCode ReadDirect(std::uint64_t sector, std::uint64_t count, void* buffer) const noexcept {
    const ulo::trace::Function fn("fde::ft::VolumeDiskStream<V,P>::ReadDirect");
    ULO_FAIL_IF(fn, sector + count - 1 >= sector_count_, ulo::result::kInvalidArgument) << "Read extent out of bounds";
    return parent_.get().Read(first_sector_ + sector, count, buffer);
  }

  ulo::ResultCode WriteDirect(std::uint64_t sector, std::uint64_t count, const void* data) noexcept
    requires(Holder::kWritable)
  {
    const ulo::trace::Function fn("fde::ft::VolumeDiskStream<V,P>::WriteDirect");
    if (sector + count - 1 >= sector_count_) return ulo::result::kInvalidArgument;
    if (owner_ != nullptr) {
      ULO_RETURN_IF_FAILED(fn, owner_->MarkDirtySectors(sector, count)) << "Failed to mark dirty sectors";
    }
    return parent_.get().Write(first_sector_ + sector, count, data);
  }

  // Cuts the stream off its volume when the volume unloads or goes away: a caller that still
  // holds the stream gets 0x8000006A instead of reaching a volume that no longer tracks
  // (or no longer exists to track) what is written.
  void Detach() noexcept {
    owner_ = nullptr;
    detached_ = true;
  }

 private:
  ulo::ResultCode Validate(std::uint64_t sector, std::uint64_t count, const void* buffer) const noexcept {
    if (detached_) return ulo::result::kInvalidState;
    if (buffer == nullptr) return ulo::result::kInvalidArgument;
    const std::uint8_t exponent = GetIoAlignment();
    const auto address = reinterpret_cast<std::uintptr_t>(buffer);
    if (exponent < 64 && (address & ((std::uint64_t{1} << exponent) - 1)) != 0) return ulo::result::kInvalidArgument;
    if (sector + count < sector || sector + count > sector_count_) return ulo::result::kInvalidArgument;
    return 0;
  }

  Holder parent_;
  std::uint64_t first_sector_;
  std::uint64_t sector_count_;
  IDirtySectorsMarker* owner_;
  bool detached_ = false;
};

}  // namespace fde::ft
