/*
 * Formats an empty boot log on a stream. The wrapper allocates two one-sector buffers from the
 * stream, keeps them and the stream alive, and creates one writer that holds references to them.
 * The writer's Create computes the log capacity, writes an empty header sector, and counts as
 * created until Close or destruction.
 */
#include "boot/image/boot_log_writer.h"

#include <new>

#include "boot/image/boot_log_capacity.h"
#include "boot/image/boot_log_format.h"
#include "boot/image/boot_log_masked_io.h"
#include "boot/image/preboot_image_accessor.h"
#include "component/ulo/util/trace/operation.h"

namespace fde::boot {

BootLogWriter::~BootLogWriter() {
  // Close is called only on a created writer, so its invalid-state result is never produced here.
  if (initialized_) Close();
}

ulo::ResultCode BootLogWriter::Create() noexcept {
  const ulo::trace::Function fn("fde::boot::BootLogWriter::Create");
  std::uint32_t capacity = 0;
  // Capacity is computed first, so a stream that cannot hold a log fails before anything is
  // written.
  ULO_RETURN_IF_FAILED(fn, boot_log_private::CalculateCapacity(stream_, &capacity))
      << "Could not calculate boot log capacity";
  FormatEmptyBootLogHeaderSector(streams::MakeBufferView(headerBuffer_));
  FillBuffer(dataBuffer_, 0);
  ULO_RETURN_IF_FAILED(fn, WriteBootLogSector(stream_, 0, headerBuffer_, masked_)) << "Could not write boot log header";
  // The capacity and the created flag are set only after the header write succeeds; a failed write
  // leaves the writer not created.
  capacity_ = capacity;
  initialized_ = true;
  return 0;
}

ulo::ResultCode BootLogWriter::Close() noexcept {
  if (!initialized_) return ulo::result::kInvalidState;
  capacity_ = 0;
  initialized_ = false;
  return 0;
}

ulo::ResultCode BootLogWriterWrapper::Initialize(std::shared_ptr<streams::ISectorStream> stream) noexcept {
  const ulo::trace::Function fn("fde::boot::BootLogWriterWrapper::Initialize");
  ULO_FAIL_IF(fn, writer_ != nullptr, ulo::result::kAlreadyDone) << "Boot log writer already initialized";
  streams::AlignedBuffer header;
  ULO_RETURN_IF_FAILED(fn, streams::ISectorStream::AllocateAlignedBuffer(*stream, header, 1))
      << "Could not allocate header buffer";
  streams::AlignedBuffer data;
  ULO_RETURN_IF_FAILED(fn, streams::ISectorStream::AllocateAlignedBuffer(*stream, data, 1))
      << "Could not allocate data buffer";
  // Members are replaced only after both allocations succeed, so a failed allocation leaves the
  // wrapper as it was.
  stream_ = std::move(stream);
  headerBuffer_ = std::move(header);
  dataBuffer_ = std::move(data);
  try {
    // The writer refers to the wrapper's members, so it is built only after they are in place. If
    // make_shared throws, writer_ stays null and a later Initialize is allowed.
    writer_ = std::make_shared<BootLogWriter>(masked_, *stream_, headerBuffer_, dataBuffer_);
  } catch (const std::bad_alloc&) {
    return fn.Fail(ulo::result::kOutOfMemory) << "Could not allocate boot log writer";
  }
  return 0;
}

}  // namespace fde::boot
