#include "deployment_support/protected_area_file.h"

#include <algorithm>

#include "component/ulo/util/trace/operation.h"
#include "endpoint/common/aligned_buffer.h"
#include "platform/error.h"
#include "platform/file.h"
#include "streams/nt_status.h"

namespace fde::deployment_support {
namespace {

constexpr std::uint64_t kZeroChunkLimit = 0x100000;
constexpr std::uint64_t kZeroChunkUnit = 4096;

ulo::ResultCode OpenAreaFile(ulo::File& file, const String& path, std::uint32_t disposition) {
  return file.CreateRaw(path.data(), ProtectedAreaFile::kAccess, ProtectedAreaFile::kShare, nullptr, disposition,
                        ProtectedAreaFile::kFlagsAndAttributes);
}

}  // namespace

std::uint64_t ProtectedAreaFile::ZeroChunkSize(std::uint64_t size) noexcept {
  const std::uint64_t hundredth = (size / 100 + kZeroChunkUnit - 1) / kZeroChunkUnit * kZeroChunkUnit;
  // Below 100 bytes the hundredth rounds to nothing; one unit still moves the file on.
  return std::max(kZeroChunkUnit, std::min(kZeroChunkLimit, hundredth));
}

ulo::ResultCode ProtectedAreaFile::Create(const PathComponents& path, std::uint64_t requestedSize) {
  ulo::trace::Operation op("fde::deployment_support::ProtectedAreaFile::Create");
  const String fullPath = path.ToString();
  const std::uint64_t actual = std::max(requestedSize, kMinimumSize);
  op.Note(ulo::trace_level::kImportant) << "creating file [" << fullPath << "] requested size " << requestedSize
                                        << " bytes actual size " << actual << " bytes";
  ulo::File local;
  ULO_RETURN_IF_FAILED(op, OpenAreaFile(local, fullPath, platform::CREATE_ALWAYS))
      << "failed to open path [" << fullPath << "]";
  if (const ulo::ResultCode rc = SetValidSize(local, actual); rc < 0) {
    // A half-made file would hold space nobody owns: close it and take it away again.
    local.CloseNoThrow();
    // The creation fails with its own code all the same; the file left behind is named in the
    // trace so that it can be found.
    if (!platform::DeleteFileW(fullPath.data())) {
      op.ResultNote(ulo::trace::Win32(platform::GetLastError())) << "failed to delete file [" << fullPath << "]";
    }
    return op.Fail(rc) << "failed to set size of file: " << actual << " bytes";
  }
  Release();
  file_ = std::move(local);
  path_ = path;
  deleteOnRelease_ = true;
  return op.Return(0);
}

ulo::ResultCode ProtectedAreaFile::SetValidSize(ulo::File& file, std::uint64_t size) {
  const ulo::trace::Function fn("fde::deployment_support::ProtectedAreaFile::SetValidSize");
  ULO_FAIL_IF(fn, !file.IsOpen(), ulo::result::kInvalidState) << "file is invalid";
  ULO_RETURN_IF_FAILED(fn, streams::NtSetEndOfFile(file, size)) << "failed to set size";
  ULO_RETURN_IF_FAILED(fn, ZeroOut(file)) << "Could not zero the file";
  return 0;
}

ulo::ResultCode ProtectedAreaFile::ZeroOut(ulo::File& file) {
  ulo::trace::Operation op("fde::deployment_support::ProtectedAreaFile::ZeroOut");
  std::uint64_t remaining = 0;
  ULO_RETURN_IF_FAILED(op, file.GetSize(&remaining)) << "failed to get file size";
  const std::uint64_t chunk = ZeroChunkSize(remaining);
  // Unbuffered writes want a sector-aligned buffer.
  streams::AlignedBuffer zeros;
  ULO_RETURN_IF_FAILED(op, zeros.Allocate(12, static_cast<std::uint32_t>(chunk))) << "failed to allocate buffer";
  ULO_RETURN_IF_FAILED(op, file.Seek(0, platform::FILE_BEGIN)) << "failed to set file pointer to the begin of file";
  while (remaining > 0) {
    const auto count = static_cast<std::uint32_t>(std::min(chunk, remaining));
    std::uint32_t written = 0;
    ULO_RETURN_IF_FAILED(op, file.Write(zeros.data(), count, &written)) << "failed to write " << count << " to file";
    remaining -= count;
  }
  // The zeros are only allocated space once they reach the device; a failed flush means they
  // may not have.
  ULO_RETURN_IF_FAILED(op, file.Flush()) << "failed to flush file";
  return op.Return(0);
}

ulo::ResultCode ProtectedAreaFile::GetAllocatedSize(std::uint64_t& size) {
  const ulo::trace::Function fn("fde::deployment_support::ProtectedAreaFile::GetAllocatedSize");
  ULO_FAIL_IF(fn, !file_.IsOpen(), ulo::result::kInvalidState) << "file is invalid";
  ULO_RETURN_IF_FAILED(fn, file_.GetSize(&size)) << "failed to get file size";
  return 0;
}

ulo::ResultCode ProtectedAreaFile::Clone(ProtectedAreaFile& target) {
  ulo::trace::Operation op("fde::deployment_support::ProtectedAreaFile::Clone");
  std::uint64_t size = 0;
  ULO_RETURN_IF_FAILED(op, GetAllocatedSize(size)) << "failed to get size of file";
  PathComponents random;
  ULO_RETURN_IF_FAILED(op, MakeRandomPathComponents(path_.location, path_.version, path_.tag, random))
      << "failed to make random name";
  if (const ulo::ResultCode rc = target.Create(random, size); rc < 0) {
    auto line = op.Fail(rc);
    line << "failed to create file with random name [";
    if (line) PrintPathComponents(line.record(), random);
    return line << "]";
  }
  return op.Return(0);
}

ulo::ResultCode ProtectedAreaFile::RenameToShadow() {
  ulo::trace::Operation op("fde::deployment_support::ProtectedAreaFile::RenameToShadow");
  ULO_FAIL_IF(op, !file_.IsOpen(), ulo::result::kInvalidState) << "file is invalid";
  PathComponents random;
  ULO_RETURN_IF_FAILED(op, MakeRandomPathComponents(path_.location, path_.version, path_.tag, random))
      << "failed to make random name";
  ULO_RETURN_IF_FAILED(op, Rename(random)) << "failed to rename file";
  return op.Return(0);
}

ulo::ResultCode ProtectedAreaFile::RenameToDefault() {
  ulo::trace::Operation op("fde::deployment_support::ProtectedAreaFile::RenameToDefault");
  ULO_FAIL_IF(op, !file_.IsOpen(), ulo::result::kInvalidState) << "file is invalid";
  ULO_RETURN_IF_FAILED(op, Rename(MakeDefaultPathComponents(path_.location, path_.version, path_.tag)))
      << "failed to rename file";
  return op.Return(0);
}

ulo::ResultCode ProtectedAreaFile::Rename(const PathComponents& newComponents) {
  ulo::trace::Operation op("fde::deployment_support::ProtectedAreaFile::Rename");
  const String oldPath = path_.ToString();
  const String newPath = newComponents.ToString();
  ULO_RETURN_IF_FAILED(op, file_.Close()) << "failed to close file";
  if (!platform::MoveFileExW(oldPath.data(), newPath.data(),
                             platform::MOVEFILE_REPLACE_EXISTING | platform::MOVEFILE_WRITE_THROUGH)) {
    const std::uint32_t error = platform::GetLastError();
    // The file is still under its old name; a caller that tolerates the failure goes on using it.
    if (const ulo::ResultCode reopened = OpenAreaFile(file_, oldPath, platform::OPEN_EXISTING); reopened < 0)
      op.ResultNote(reopened) << "failed to reopen file under old name [" << oldPath << "]";
    return op.Fail(ulo::trace::Win32(error))
           << "failed to move file from old name [" << oldPath << "] to new name [" << newPath << "]";
  }
  // The file is under its new name now, open or not: a release must delete it there.
  path_ = newComponents;
  ULO_RETURN_IF_FAILED(op, OpenAreaFile(file_, newPath, platform::OPEN_EXISTING)) << "failed to open file";
  return op.Return(0);
}

ulo::ResultCode ProtectedAreaFile::Release() noexcept {
  file_.CloseNoThrow();
  if (!deleteOnRelease_) return 0;
  const ulo::trace::Function fn("fde::deployment_support::ProtectedAreaFile::Release");
  const String path = path_.ToString();
  fn.Note(ulo::trace_level::kImportant) << "deleting file [" << path << "]";
  if (!platform::DeleteFileW(path.data())) {
    const std::uint32_t error = platform::GetLastError();
    // A file that is not there is gone all the same; any other stays this object's, so that
    // its owner knows of it and a later release tries again.
    if (error == platform::ERROR_FILE_NOT_FOUND) deleteOnRelease_ = false;
    return fn.Fail(ulo::trace::Win32(error)) << "failed to delete file [" << path << "]";
  }
  deleteOnRelease_ = false;
  return 0;
}

void ProtectedAreaFile::Close() noexcept { file_.CloseNoThrow(); }

void ProtectedAreaFile::CloseAndKeep() noexcept {
  file_.CloseNoThrow();
  deleteOnRelease_ = false;
}

void ProtectedAreaFile::swap(ProtectedAreaFile& other) noexcept {
  std::swap(file_, other.file_);
  path_.swap(other.path_);
  std::swap(deleteOnRelease_, other.deleteOnRelease_);
}

}  // namespace fde::deployment_support
