#pragma once
// The three byte windows of a disk, one per metafile instance, that every metafile accessor
// is opened on; and the read-only wrapper that recovery puts between the disk and
// everything it builds.

#include <array>
#include <cstdint>
#include <memory>

#include "component/ulo/result/result_code.h"
#include "endpoint/common/extent.h"
#include "endpoint/disk_tag/disk_tag.h"
#include "streams/byte_stream.h"
#include "streams/sector_stream.h"

namespace fde::metadata {

struct MetadataStreamSet {
  std::array<std::shared_ptr<streams::IByteStream>, 3> streams;

  ~MetadataStreamSet() {
    for (std::size_t i = streams.size(); i-- > 0;) streams[i].reset();
  }
};

// A byte window [extent) over the whole sector stream; `out` is assigned only on success.
ulo::ResultCode CreateDiskByteWindow(const std::shared_ptr<streams::ISectorStream>& disk, const Extent& extent,
                                     std::shared_ptr<streams::IByteStream>* out) noexcept;

ulo::ResultCode CreateMetadataStreamSet(const std::shared_ptr<streams::ISectorStream>& disk,
                                        const mbr::MetafileLocation& location, MetadataStreamSet* set) noexcept;

// Three entries present, all of the size of the first.
ulo::ResultCode ValidateStreamSet(const MetadataStreamSet& set) noexcept;

// Reads forward; Write answers 0x80000045 and SetStreamSize 0x80000042.
class ReadOnlySectorStream final : public streams::ISectorStream {
 public:
  explicit ReadOnlySectorStream(std::shared_ptr<streams::ISectorStream> wrapped) noexcept
      : wrapped_(std::move(wrapped)) {}
  ulo::ResultCode Read(std::uint64_t first, std::uint64_t count, void* buffer) const noexcept override {
    return wrapped_->Read(first, count, buffer);
  }
  ulo::ResultCode Write(std::uint64_t, std::uint64_t, const void*) noexcept override {
    return ulo::result::kAccessDenied;
  }
  std::uint64_t GetStreamSize() const noexcept override { return wrapped_->GetStreamSize(); }
  ulo::ResultCode SetStreamSize(std::uint64_t) noexcept override { return ulo::result::kNotSupported; }
  std::uint16_t GetSectorSize() const noexcept override { return wrapped_->GetSectorSize(); }
  std::uint8_t GetIoAlignment() const noexcept override { return wrapped_->GetIoAlignment(); }

 private:
  std::shared_ptr<streams::ISectorStream> wrapped_;
};

ulo::ResultCode MakeReadOnlySectorStream(std::shared_ptr<streams::ISectorStream> disk,
                                         std::shared_ptr<streams::ISectorStream>* out) noexcept;

}  // namespace fde::metadata
