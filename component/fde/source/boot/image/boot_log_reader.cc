/*
 * Reads the boot log ring back into a string. It loads and checks the header sector at position 0,
 * works out the oldest byte the ring still holds from the write position and the capacity, and
 * copies sector by sector from the start position up to the write position. When consuming, the
 * start is the header's read position, and the header is written back with the read position moved
 * to the write position, so the next consuming read begins where this one ended. All sector
 * traffic goes through the masked I/O helpers, so both buffers hold plain bytes between calls.
 */
#include "boot/image/boot_log_reader.h"

#include <cstring>

#include "boot/image/boot_log_capacity.h"
#include "boot/image/boot_log_format.h"
#include "boot/image/boot_log_masked_io.h"
#include "component/ulo/result/current_exception.h"
#include "component/ulo/util/trace/operation.h"

namespace fde::boot {

ulo::ResultCode BootLogReader::ReadImpl(ulo::types::string_t* text, bool* overflow, bool consume) noexcept {
  const ulo::trace::Function fn("fde::boot::BootLogReader::ReadImpl");
  streams::ISectorStream& stream = *stream_;
  // s is the sector size in bytes and k the ring capacity in bytes; positions in the header are
  // byte counts that only grow.
  const std::uint64_t s = stream.GetSectorSize();

  streams::AlignedBuffer headerBuffer;
  // Each buffer is one sector: the header buffer keeps sector 0 for the write-back, and the data
  // buffer is reused for every ring sector.
  ULO_RETURN_IF_FAILED(fn, streams::ISectorStream::AllocateAlignedBuffer(stream, headerBuffer, 1))
      << "Could not allocate buffer for header";
  streams::AlignedBuffer dataBuffer;
  ULO_RETURN_IF_FAILED(fn, streams::ISectorStream::AllocateAlignedBuffer(stream, dataBuffer, 1))
      << "Could not allocate buffer for data";

  std::uint32_t capacity = 0;
  ULO_RETURN_IF_FAILED(fn, boot_log_private::CalculateCapacity(stream, &capacity))
      << "Could not calculate boot log capacity";
  const std::uint64_t k = capacity;

  ULO_RETURN_IF_FAILED(fn, ReadBootLogSector(stream, 0, headerBuffer, masked_)) << "Could not read boot log header";
  const auto fields = streams::MakeBufferView(headerBuffer).first<kBootLogHeaderFieldsSize>();
  BootLogHeader header = DecodeBootLogHeader(fields);
  ULO_FAIL_IF(fn, header.signature != kBootLogSignature || header.reserved != 0, ulo::result::kInvalidSignature)
      << "Boot log header corrupted";
  // A read position past the write position cannot come from a valid log, so it is refused rather
  // than producing a negative count.
  ULO_FAIL_IF(fn, header.readPosition > header.writePosition, ulo::result::kInvalidState)
      << "Boot log header corrupted";

  // The oldest byte the ring still holds. The sector that holds byte W is partly
  // overwritten already, so a wrapped ring gives up whole sectors only. W - K rounded up
  // stays below W, as K is at least one sector.
  const std::uint64_t w = header.writePosition;
  std::uint64_t oldest = 0;
  if (w >= k) {
    const std::uint64_t behind = w - k;
    // Example with s = 512, k = 4096, w = 5000: behind is 904, and 904 % 512 = 392, so oldest
    // becomes 904 + 120 = 1024. While w <= k nothing has been overwritten and oldest stays 0.
    oldest = behind % s == 0 ? behind : behind + (s - behind % s);
  }

  // A non-consuming read always wants everything from 0, so it reports overflow as soon as oldest
  // is above 0.
  const std::uint64_t wanted = consume ? header.readPosition : 0;
  std::uint64_t start = wanted;
  if (wanted >= oldest) {
    *overflow = false;
  } else {
    // Continuing the example, a read position of 800 is below 1024, so reading starts at 1024,
    // yields 3976 bytes, and overflow is set.
    start = oldest;
    *overflow = true;
    fn.Note() << "Some messages in boot log lost due to overflow between reads";
  }

  if (start == w) {
    // Nothing new: the result is an empty string and the header is not rewritten, but overflow
    // keeps the value set above.
    text->assign("", 0);
    return 0;
  }

  // At most K bytes, so the count fits the string's 32-bit size.
  const std::uint64_t count = w - start;
  try {
    // The method is noexcept, so an allocation failure from resize is caught here and turned into
    // a result code.
    text->resize(static_cast<std::size_t>(count), '\0');
  } catch (...) {
    const ulo::ResultCode rc = ulo::ResultFromCurrentException(nullptr, nullptr);
    return fn.Fail(rc) << "Could not resize output buffer";
  }

  std::size_t out = 0;
  for (std::uint64_t p = start; p < w;) {
    // Each pass reads the one sector that holds p and takes either the rest of that sector or the
    // rest of the log, whichever is shorter. In the example the first pass copies 512 bytes from
    // offset 0.
    const BootLogPlace place = PlaceOfBootLogPosition(p, k, static_cast<std::uint16_t>(s));
    ULO_RETURN_IF_FAILED(fn, ReadBootLogSector(stream, place.sector, dataBuffer, masked_))
        << "Could not read boot log sector";
    const std::uint64_t n = std::min<std::uint64_t>(s - place.offset, w - p);
    std::memcpy(text->data() + out, dataBuffer.data() + place.offset, static_cast<std::size_t>(n));
    out += static_cast<std::size_t>(n);
    p += n;
  }

  if (consume) {
    header.readPosition = w;
    // Only the header fields are re-encoded. The rest of sector 0 stays as it was read, and the
    // write masks the buffer and then unmasks it again.
    EncodeBootLogHeader(header, streams::MakeBufferView(headerBuffer).first<kBootLogHeaderFieldsSize>());
    ULO_RETURN_IF_FAILED(fn, WriteBootLogSector(stream, 0, headerBuffer, masked_))
        << "Could not update boot log header";
  }
  return 0;
}

}  // namespace fde::boot
