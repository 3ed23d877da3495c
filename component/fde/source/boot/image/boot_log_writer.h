#pragma once
// This system's side of writing a boot log: formatting an empty log when a pre-boot image is
// deployed. The pre-boot programs append to it at boot time.

#include <cstdint>
#include <memory>

#include "component/ulo/result/result_code.h"
#include "endpoint/common/aligned_buffer.h"
#include "streams/sector_stream.h"

namespace fde::boot {

// Works on a stream and two one-sector buffers that its wrapper owns.
class BootLogWriter {
 public:
  BootLogWriter(bool masked, streams::ISectorStream& stream, streams::IAlignedBuffer& headerBuffer,
                streams::IAlignedBuffer& dataBuffer) noexcept
      : masked_(masked), stream_(stream), headerBuffer_(headerBuffer), dataBuffer_(dataBuffer) {}
  BootLogWriter(const BootLogWriter&) = delete;
  BootLogWriter& operator=(const BootLogWriter&) = delete;
  ~BootLogWriter();

  // Writes the header sector of an empty log (both positions 0); the ring is not touched,
  // as an empty log is a header whose positions are equal, whatever the ring holds.
  ulo::ResultCode Create() noexcept;
  // 0x8000006A when not created.
  ulo::ResultCode Close() noexcept;

 private:
  bool masked_;
  streams::ISectorStream& stream_;
  streams::IAlignedBuffer& headerBuffer_;
  streams::IAlignedBuffer& dataBuffer_;
  bool initialized_ = false;
  std::uint32_t capacity_ = 0;
};

// Owns the stream reference, the buffers and the writer; releasing the writer closes it.
class BootLogWriterWrapper {
 public:
  explicit BootLogWriterWrapper(bool masked) noexcept : masked_(masked) {}

  // 0x80000067 when a writer is already there.
  ulo::ResultCode Initialize(std::shared_ptr<streams::ISectorStream> stream) noexcept;
  BootLogWriter* writer() const noexcept { return writer_.get(); }

 private:
  bool masked_;
  std::shared_ptr<streams::ISectorStream> stream_;
  streams::AlignedBuffer headerBuffer_;
  streams::AlignedBuffer dataBuffer_;
  // Declared last: destroyed (and closed) before the buffers it writes from.
  std::shared_ptr<BootLogWriter> writer_;
};

}  // namespace fde::boot
