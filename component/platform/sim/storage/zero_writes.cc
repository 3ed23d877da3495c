/*
 * Three helpers that keep writes of zeros from touching storage that already reads as zero.
 * AllZero tests a buffer. ForStoredParts walks a sparse image file's data extents with SEEK_DATA
 * and SEEK_HOLE. WriteZerosOverHoles asks a FAT kit device for zeroed and stored runs and writes
 * zeros only over the stored ones.
 */
#include "sim/storage/zero_writes.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace platform::sim::storage {

bool AllZero(const void* bytes, std::size_t count) {
  const auto* p = static_cast<const unsigned char*>(bytes);
  // Compares the buffer with itself shifted by one byte: a zero first byte and each byte equal to
  // the next mean all are zero. A zero count is true even for null.
  return count == 0 || (p != nullptr && p[0] == 0 && std::memcmp(p, p + 1, count - 1) == 0);
}

bool ForStoredParts(int fd, std::uint64_t offset, std::size_t count,
                    const std::function<bool(std::uint64_t offset, std::size_t count)>& store) {
  const std::uint64_t end = offset + count;
  for (std::uint64_t at = offset; at < end;) {
    const off_t data = ::lseek(fd, static_cast<off_t>(at), SEEK_DATA);
    if (data < 0) return errno == ENXIO;  // no data from there to the end of the image
    if (static_cast<std::uint64_t>(data) >= end) return true;
    const off_t hole = ::lseek(fd, data, SEEK_HOLE);
    if (hole < 0) return false;
    // The last data run is cut at end, so store never sees bytes past the range.
    const std::uint64_t stop = std::min<std::uint64_t>(static_cast<std::uint64_t>(hole), end);
    if (!store(static_cast<std::uint64_t>(data), static_cast<std::size_t>(stop - data))) return false;
    at = stop;
  }
  return true;
}

fatfs::DRESULT WriteZerosOverHoles(const fatfs::BlockDeviceTable* device, const std::uint8_t* zeros,
                                   std::uint32_t sector, std::uint32_t count) {
  for (std::uint32_t done = 0; done < count;) {
    fatfs::ZeroedRun run;
    run.sector = sector + done;
    run.count = count - done;
    if (device->ioctl(device, fatfs::GET_ZEROED_RUN, &run) != fatfs::RES_OK || (run.zeroed == 0 && run.stored == 0))
      return device->write(device, zeros, sector + done, count - done);
    if (run.zeroed > 0) {
      // Zeroed sectors are skipped, clamped so done never passes count.
      done += std::min(run.zeroed, count - done);
      continue;
    }
    const std::uint32_t n = std::min(run.stored, count - done);
    if (const fatfs::DRESULT result = device->write(device, zeros, sector + done, n); result != fatfs::RES_OK)
      return result;
    done += n;
  }
  return fatfs::RES_OK;
}

}  // namespace platform::sim::storage
