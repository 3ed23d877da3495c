/*
 * Exposes a host file, or a sector-aligned byte window of it, as a block device through a
 * BlockDeviceTable whose function slots are static members that find the object again through the
 * table's context pointer. Open checks the options, opens the file and derives the sector count
 * from the window length, and the constructor then builds the table with this object as its
 * context. Read and Write turn sector numbers into byte offsets past byteOffset and loop over
 * pread and pwrite until the whole span is moved. Ioctl answers geometry queries and, through
 * SEEK_DATA and SEEK_HOLE, reports runs of sectors that are holes so callers can skip reading
 * them.
 */
#include "platform/fatfs/host_image_device.h"

#include <algorithm>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace platform::fatfs {
namespace {

// Accepts powers of two from 512 to 4096: 1024 passes, while 1536 fails because 1536 & 1535 is
// nonzero.
bool ValidSectorSize(std::uint32_t s) { return s >= 512 && s <= 4096 && (s & (s - 1)) == 0; }

// The context is the object itself, set by the constructor when it builds the table.
HostImageDevice* Self(const BlockDeviceTable* device) {
  return static_cast<HostImageDevice*>(device->context);
}

}  // namespace

std::unique_ptr<HostImageDevice> HostImageDevice::Open(const std::string& path,
                                                       const Options& options, int* error) {
  // Every failure path goes through here, after closing fd where one was opened, so error carries
  // an errno value and the caller gets an empty pointer.
  auto fail = [&](int e) {
    if (error) *error = e;
    return std::unique_ptr<HostImageDevice>();
  };
  // A byteOffset that is a whole number of sectors keeps every device sector on a sector boundary
  // inside the window.
  if (!ValidSectorSize(options.sectorSize) || options.byteOffset % options.sectorSize != 0)
    return fail(EINVAL);
  const int fd = ::open(path.c_str(), (options.readOnly ? O_RDONLY : O_RDWR) | O_CLOEXEC);
  if (fd < 0) return fail(errno);
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    const int e = errno;
    ::close(fd);
    return fail(e);
  }
  const std::uint64_t fileSize = std::uint64_t(st.st_size);
  std::uint64_t length = options.byteLength;
  // Comparing against fileSize - byteOffset rather than adding offset and length avoids overflow;
  // a length of 0 then means "to the end of the file".
  if (options.byteOffset > fileSize ||
      (length != 0 && length > fileSize - options.byteOffset)) {
    ::close(fd);
    return fail(EINVAL);
  }
  if (length == 0) length = fileSize - options.byteOffset;
  // Trailing bytes short of a sector are not addressable: 1,000,000 bytes at 512 give 1953 sectors
  // and 64 unused bytes.
  const std::uint64_t sectors = length / options.sectorSize;
  // Sector numbers in the table interface are 32 bits wide.
  if (sectors > 0xFFFFFFFFull) {
    ::close(fd);
    return fail(EINVAL);
  }
  if (error) *error = 0;
  return std::unique_ptr<HostImageDevice>(
      new HostImageDevice(fd, options, std::uint32_t(sectors)));
}

HostImageDevice::HostImageDevice(int fd, const Options& options, std::uint32_t sectorCount)
    : fd_(fd), options_(options), sectorCount_(sectorCount) {
  // Status fills both leading slots, so the initialize call made by mount and format only reports
  // write protection.
  table_ = BlockDeviceTable{&HostImageDevice::Status, &HostImageDevice::Status,
                            &HostImageDevice::Read,   &HostImageDevice::Write,
                            &HostImageDevice::Ioctl,  this};
}

HostImageDevice::~HostImageDevice() { ::close(fd_); }

DSTATUS HostImageDevice::Status(const BlockDeviceTable* device) {
  return Self(device)->options_.readOnly ? STA_PROTECT : 0;
}

DRESULT HostImageDevice::Read(const BlockDeviceTable* device, std::uint8_t* buffer,
                              std::uint32_t sector, std::uint32_t count) {
  HostImageDevice* self = Self(device);
  if (count == 0) return RES_OK;
  // Written as count > sectorCount_ - sector so that sector + count cannot overflow 32 bits.
  if (!buffer || sector >= self->sectorCount_ || count > self->sectorCount_ - sector)
    return RES_PARERR;
  std::uint64_t left = std::uint64_t(count) * self->options_.sectorSize;
  std::uint64_t at = self->options_.byteOffset + std::uint64_t(sector) * self->options_.sectorSize;
  while (left > 0) {
    // pread may return fewer bytes than asked; the loop advances buffer, offset and remainder
    // until the span is done.
    const ssize_t n = ::pread(self->fd_, buffer, left, off_t(at));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return RES_ERROR;
    // Zero-filling and breaking here keeps the loop from spinning on repeated zero-byte reads at
    // end of file.
    if (n == 0) {  // a sparse tail the file does not reach reads as zeros
      std::memset(buffer, 0, left);
      break;
    }
    buffer += n;
    at += std::uint64_t(n);
    left -= std::uint64_t(n);
  }
  return RES_OK;
}

DRESULT HostImageDevice::Write(const BlockDeviceTable* device, const std::uint8_t* buffer,
                               std::uint32_t sector, std::uint32_t count) {
  HostImageDevice* self = Self(device);
  if (count == 0) return RES_OK;
  if (self->options_.readOnly) return RES_WRPRT;
  if (!buffer || sector >= self->sectorCount_ || count > self->sectorCount_ - sector)
    return RES_PARERR;
  std::uint64_t left = std::uint64_t(count) * self->options_.sectorSize;
  std::uint64_t at = self->options_.byteOffset + std::uint64_t(sector) * self->options_.sectorSize;
  while (left > 0) {
    const ssize_t n = ::pwrite(self->fd_, buffer, left, off_t(at));
    if (n < 0 && errno == EINTR) continue;
    // A zero return from pwrite counts as an error for the same reason: it would otherwise repeat
    // forever.
    if (n <= 0) return RES_ERROR;
    buffer += n;
    at += std::uint64_t(n);
    left -= std::uint64_t(n);
  }
  return RES_OK;
}

DRESULT HostImageDevice::Ioctl(const BlockDeviceTable* device, std::uint8_t command, void* out) {
  HostImageDevice* self = Self(device);
  switch (command) {
    case CTRL_SYNC:
      // Sync flushes to the host only when syncToHost is set and the image is writable; otherwise
      // it succeeds without doing anything.
      if (self->options_.syncToHost && !self->options_.readOnly && ::fdatasync(self->fd_) != 0)
        return RES_ERROR;
      return RES_OK;
    case GET_SECTOR_COUNT:
      if (!out) return RES_PARERR;
      *static_cast<std::uint32_t*>(out) = self->sectorCount_;
      return RES_OK;
    case GET_SECTOR_SIZE:
      if (!out) return RES_PARERR;
      *static_cast<std::uint16_t*>(out) = std::uint16_t(self->options_.sectorSize);
      return RES_OK;
    case GET_BLOCK_SIZE:
      if (!out) return RES_PARERR;
      *static_cast<std::uint32_t*>(out) = self->options_.eraseBlockSectors;
      return RES_OK;
    case GET_ZEROED_RUN: {
      auto* run = static_cast<ZeroedRun*>(out);
      if (!run || run->sector >= self->sectorCount_ || run->count > self->sectorCount_ - run->sector)
        return RES_PARERR;
      // The next stored byte from there: everything before it is a hole (or lies past the
      // end of the file, which reads as zeros too).
      const std::uint64_t at = self->options_.byteOffset + std::uint64_t(run->sector) * self->options_.sectorSize;
      // SEEK_DATA gives the next stored byte at or after at; ENXIO means nothing is stored from
      // there on, so the whole run counts as zeros.
      const off_t data = ::lseek(self->fd_, off_t(at), SEEK_DATA);
      if (data < 0 && errno != ENXIO) return RES_ERROR;
      const std::uint32_t size = self->options_.sectorSize;
      // Rounds down so a partly stored sector is never reported as zero: with 512-byte sectors and
      // data 4300 bytes ahead, 8 sectors are zeroed and the ninth is not.
      const std::uint64_t holeSectors = data < 0 ? run->count : (std::uint64_t(data) - at) / size;
      run->zeroed = std::uint32_t(std::min<std::uint64_t>(holeSectors, run->count));
      run->stored = 0;
      // When the run starts on stored data, SEEK_HOLE finds where that data ends, rounded up and
      // clamped to 1..count; a hole 700 bytes ahead gives 2 stored sectors.
      if (run->zeroed == 0 && run->count > 0) {
        const off_t hole = ::lseek(self->fd_, off_t(at), SEEK_HOLE);
        if (hole < 0) return RES_ERROR;
        const std::uint64_t storedSectors = (std::uint64_t(hole) - at + size - 1) / size;
        run->stored = std::uint32_t(std::clamp<std::uint64_t>(storedSectors, 1, run->count));
      }
      return RES_OK;
    }
    default:
      return RES_PARERR;
  }
}

}  // namespace platform::fatfs
