/*
 * Gives sector-level read and write access to a machine's disk image file through POSIX file
 * calls. Open checks the sector size, opens the file read-write and derives the sector count from
 * the file size. Read and Write check the range with InRange, move the bytes with TransferAll, and
 * count the traffic for disk 0. The size stays fixed, since SetStreamSize is not implemented. The
 * descriptor is closed by the destructor, when the last shared owner lets go.
 */
#include "tools/machine_booter/host_disk_stream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/io_counters.h"

namespace tools::machine_booter {
namespace {

// ERROR_READ_FAULT and ERROR_WRITE_FAULT as HRESULTs.
constexpr ulo::ResultCode kReadFault = static_cast<ulo::ResultCode>(0x8007001E);
constexpr ulo::ResultCode kWriteFault = static_cast<ulo::ResultCode>(0x8007001D);

}  // namespace

std::shared_ptr<HostDiskStream> HostDiskStream::Open(const std::string& image, std::uint16_t sectorSize,
                                                     std::string& error) {
  // Sector sizes must be powers of two from 512 up. For example, 4096 passes, while 520 fails
  // because 520 & 519 is 512, not zero.
  if (sectorSize < 512 || (sectorSize & (sectorSize - 1)) != 0) {
    error = "bad sector size " + std::to_string(sectorSize);
    return nullptr;
  }
  const int fd = ::open(image.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) {
    error = "cannot open " + image + ": " + std::strerror(errno);
    return nullptr;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    error = "cannot read the size of " + image + ": " + std::strerror(errno);
    ::close(fd);
    return nullptr;
  }
  // A trailing partial sector is dropped: a 1000-byte file with 512-byte sectors gives 1 sector.
  return std::make_shared<HostDiskStream>(fd, sectorSize, static_cast<std::uint64_t>(st.st_size) / sectorSize);
}

HostDiskStream::~HostDiskStream() { ::close(fd_); }

bool HostDiskStream::InRange(std::uint64_t first, std::uint64_t count) const noexcept {
  // `first` may equal sectors_ only with a count of 0. The count is compared by subtraction, so
  // first + count cannot overflow. The last term caps one transfer at 2^31 bytes, which is 4194304
  // sectors of 512 bytes.
  return first <= sectors_ && count <= sectors_ - first && count <= (std::uint64_t{1} << 31) / sectorSize_;
}

namespace {

// Moves `size` bytes with pread or pwrite, resuming after short transfers.
template <class Buffer, class Transfer>
bool TransferAll(int fd, Buffer* bytes, std::size_t size, std::uint64_t offset, Transfer transfer) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = transfer(fd, bytes + done, size - done, static_cast<off_t>(offset + done));
    // A call interrupted by a signal is retried. A return of zero, such as end of file on pread,
    // or any other error fails the whole transfer.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

// The firmware boots from the description's first disk, so its transfers count for disk 0.
ulo::ResultCode HostDiskStream::Read(std::uint64_t first, std::uint64_t count, void* buffer) const noexcept {
  if (buffer == nullptr || !InRange(first, count)) return ulo::result::kInvalidArgument;
  if (!TransferAll(fd_, static_cast<char*>(buffer), count * sectorSize_, first * sectorSize_, ::pread))
    return kReadFault;
  // Bytes are counted only after the whole transfer succeeded; a failed Read counts nothing.
  platform::sim::CountDiskRead(0, count * sectorSize_);
  return 0;
}

ulo::ResultCode HostDiskStream::Write(std::uint64_t first, std::uint64_t count, const void* data) noexcept {
  if (data == nullptr || !InRange(first, count)) return ulo::result::kInvalidArgument;
  if (!TransferAll(fd_, static_cast<const char*>(data), count * sectorSize_, first * sectorSize_, ::pwrite))
    return kWriteFault;
  platform::sim::CountDiskWrite(0, count * sectorSize_);
  return 0;
}

ulo::ResultCode HostDiskStream::SetStreamSize(std::uint64_t) noexcept { return ulo::result::kNotImplemented; }

}  // namespace tools::machine_booter
