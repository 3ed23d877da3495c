/*
 * Writes, copies and renames files and flushes volumes through ulo::File. Each public function
 * traces its arguments in a DetailedOperation BEGIN line and returns a result code rather than
 * throwing. CopyFileGeneric opens the source and hands it to CopyOpenedFile. CopyOpenedFile copies
 * into a temporary file beside the destination with CopyOpenedFileData, then renames it over the
 * destination with RenameOpenedFile. TemporaryFileRemover deletes that temporary file on any path
 * that returns before the rename succeeds. Both CopyOpenedFileData and the rename work on handles
 * that are already open.
 */
#include "system/file/file_operations.h"

#include <cstring>
#include <limits>
#include <vector>

#include "platform/error.h"
#include "platform/file.h"
#include "component/ulo/util/trace/exception_result.h"

namespace fde::system {
namespace {

using ulo::trace::Code;
using ulo::trace::DetailedOperation;
using ulo::trace::Line;
using ulo::trace::Win32;
using ulo::types::wstring_t;


std::uint32_t FlagsOf(FileWriteMode mode) noexcept {
  // WriteThrough adds the write-through flag. Every other mode opens a plain normal file.
  return mode == FileWriteMode::WriteThrough ? platform::FILE_FLAG_WRITE_THROUGH | platform::FILE_ATTRIBUTE_NORMAL
                                             : platform::FILE_ATTRIBUTE_NORMAL;
}

void WriteMode(Line& out, FileWriteMode mode) {
  // Any mode other than WriteThrough is printed as "Unknown", with its number beside it for
  // identification.
  out << (mode == FileWriteMode::WriteThrough ? "WriteThrough" : "Unknown") << " ("
      << static_cast<std::uint32_t>(mode) << ")";
}

// The last error of the ulo::File call that just failed, for the failure line; the call has
// already returned it mapped.
Win32 LastError() noexcept { return Win32(platform::GetLastError()); }

ulo::ResultCode CreateForWriting(ulo::File& file, const wstring_t& path, FileWriteMode mode) noexcept {
  // The file is opened with no sharing, and CREATE_ALWAYS truncates an existing file to empty.
  return file.CreateRaw(path.c_str(), platform::GENERIC_WRITE, 0, nullptr, platform::CREATE_ALWAYS, FlagsOf(mode));
}

// The whole source, read in one call from its start. Failures are traced in `op`.
ulo::ResultCode ReadWholeFile(DetailedOperation& op, ulo::File& source, std::vector<std::uint8_t>& data) {
  std::uint64_t size = 0;
  // The size is read first and the source is then rewound, so the read starts at byte 0 whatever
  // position the handle had.
  if (ulo::Failed(source.GetSize(&size))) return op.Fail(LastError()) << "Could not get file size";
  if (ulo::Failed(source.Seek(0, platform::FILE_BEGIN))) return op.Fail(LastError()) << "Could not move to zero position";
  // Sizes above 4 GiB - 1 are refused, because the single Read call takes a 32-bit count.
  if (size > std::numeric_limits<std::uint32_t>::max()) return op.Fail(ulo::result::kInvalidSize) << "Too big file size: " << size;
  data.assign(static_cast<std::size_t>(size), 0);
  // An empty source leaves `data` empty and skips the read.
  if (size == 0) return 0;
  std::uint32_t read = 0;
  if (ulo::Failed(source.Read(data.data(), static_cast<std::uint32_t>(size), &read))) {
    return op.Fail(LastError()) << "Could not read source file";
  }
  // A short read fails rather than copying part of the file.
  if (read != size) {
    return op.Fail(ulo::result::kUnexpected) << "Unexpected read operation resulting size: " << read << ", should be " << size;
  }
  return 0;
}

// Empties the destination, writes `data` in one call and flushes.
ulo::ResultCode ReplaceData(DetailedOperation& op, ulo::File& destination, const std::vector<std::uint8_t>& data) {
  // Seeking to 0 and setting the end of file there truncates the destination to zero length before
  // writing.
  if (ulo::Failed(destination.Seek(0, platform::FILE_BEGIN)) || !platform::SetEndOfFile(destination.handle())) {
    return op.Fail(LastError()) << "Could not clear file";
  }
  // Empty data writes nothing, but the truncated file is still flushed.
  if (!data.empty()) {
    const auto size = static_cast<std::uint32_t>(data.size());
    std::uint32_t written = 0;
    if (ulo::Failed(destination.Write(data.data(), size, &written))) {
      return op.Fail(LastError()) << "Could not write " << size << " bytes to destination file";
    }
    if (written != size) {
      return op.Fail(ulo::result::kUnexpected) << "Unexpected write operation resulting size: " << written << ", should be "
                                      << size;
    }
  }
  // The flush runs on every successful path, so the new contents are written out before the
  // function returns.
  if (ulo::Failed(destination.Flush())) return op.Fail(LastError()) << "Could not flush destination file";
  return 0;
}

// Where a copy is written before it replaces `destination`: beside it, on the same volume,
// so the replacement is a rename.
wstring_t TemporaryCopyPath(const wstring_t& destination) {
  wstring_t path(destination);
  // The suffix is appended to the full name, so "boot.bin" becomes "boot.bin.copytmp" in the same
  // directory.
  path.append(u".copytmp");
  return path;
}

// Closes and deletes a temporary copy unless it was kept (renamed into place).
class TemporaryFileRemover {
 public:
  // Both the file and the path are held by reference, so they must outlive the remover.
  // CopyOpenedFile declares them before it for this reason.
  TemporaryFileRemover(ulo::File& file, const wstring_t& path) : file_(file), path_(path) {}
  ~TemporaryFileRemover() {
    if (kept_) return;
    // The handle is closed before the delete, because the temporary file was opened without
    // sharing.
    file_.Close();
    platform::DeleteFileW(path_.c_str());
  }
  TemporaryFileRemover(const TemporaryFileRemover&) = delete;
  TemporaryFileRemover& operator=(const TemporaryFileRemover&) = delete;
  void Keep() noexcept { kept_ = true; }

 private:
  ulo::File& file_;
  const wstring_t& path_;
  bool kept_ = false;
};

}  // namespace

ulo::ResultCode CreateFileWithData(ulo::ITracer* tracer, const wstring_t& path, std::span<const std::uint8_t> data,
                                   FileWriteMode mode) noexcept {
  DetailedOperation op("fde::system::CreateFileWithData", tracer, [&](Line& out) {
    out << " Path: '" << path << "', mode: ";
    WriteMode(out, mode);
  });
  try {
    ulo::File file;
    // An existing file at `path` is truncated and replaced.
    if (ulo::Failed(CreateForWriting(file, path, mode))) {
      return op.Fail(LastError()) << "Could not create file: '" << path << "'";
    }
    const auto count = static_cast<std::uint32_t>(data.size());
    std::uint32_t written = 0;
    if (ulo::Failed(file.Write(data.data(), count, &written))) {
      return op.Fail(LastError()) << "Failed to write " << count << " bytes";
    }
    // A short write fails with kUnexpected even though the call itself succeeded.
    if (written != count) {
      return op.Fail(ulo::result::kUnexpected) << "Unexpected value of written bytes: " << written << ", expected " << count;
    }
    if (ulo::Failed(file.Flush())) return op.Fail(LastError()) << "Could not flush file '" << path << "'";
    return op.Return(0);
  } catch (...) {
    return op.Return(ulo::trace::ResultFromExceptionInFlight(op));
  }
}

ulo::ResultCode CopyFileGeneric(ulo::ITracer* tracer, const wstring_t& source, const wstring_t& destination,
                                FileWriteMode mode) noexcept {
  DetailedOperation op("fde::system::CopyFileGeneric", tracer, [&](Line& out) {
    out << " Source: '" << source << "', destination: '" << destination << "', mode: ";
    WriteMode(out, mode);
  });
  try {
    ulo::File file;
    // The source is opened shared for reading only, so no other handle can write to it while it is
    // copied.
    if (ulo::Failed(file.CreateRaw(source.c_str(), platform::GENERIC_READ, platform::FILE_SHARE_READ, nullptr,
                                   platform::OPEN_EXISTING, platform::FILE_ATTRIBUTE_NORMAL))) {
      return op.Fail(LastError()) << "Could not open file: '" << source << "'";
    }
    // CopyOpenedFile reads from the handle's start and does its own replacement through a
    // temporary file.
    ULO_RETURN_IF_FAILED(op, CopyOpenedFile(op.tracer(), file, destination, mode))
        << "Failed to copy '" << source << "' to '" << destination << "'";
    return op.Return(0);
  } catch (...) {
    return op.Return(ulo::trace::ResultFromExceptionInFlight(op));
  }
}

ulo::ResultCode CopyOpenedFile(ulo::ITracer* tracer, ulo::File& source, const wstring_t& destination,
                               FileWriteMode mode) noexcept {
  DetailedOperation op("fde::system::CopyOpenedFile", tracer, [&](Line& out) {
    out << " Destination: '" << destination << "', mode: ";
    WriteMode(out, mode);
  });
  try {
    // A closed source fails before the temporary file is created.
    if (!source.IsOpen()) return op.Fail(ulo::result::kInvalidArgument) << "Invalid handle: " << 0;
    // The copy goes to a file beside the destination, which replaces the destination only once
    // it is whole and flushed: a copy that fails (a full volume, an unreadable source) leaves
    // the old boot file as it was, never an empty or half-written one.
    const wstring_t temporary = TemporaryCopyPath(destination);
    ulo::File file;
    // DELETE access is requested here because the rename by handle needs it.
    if (ulo::Failed(file.CreateRaw(temporary.c_str(), platform::GENERIC_WRITE | platform::DELETE, 0, nullptr,
                                   platform::CREATE_ALWAYS, FlagsOf(mode)))) {
      return op.Fail(LastError()) << "Could not create destination file: '" << temporary << "'";
    }
    // From here on, any return or exception before Keep closes and deletes the temporary file.
    TemporaryFileRemover remover{file, temporary};
    ULO_RETURN_IF_FAILED(op, CopyOpenedFileData(op.tracer(), source, file))
        << "Could not replace file data to '" << destination << "'";
    // The rename replaces an existing destination. If it fails, the remover deletes the temporary
    // file and the destination is left as it was.
    ULO_RETURN_IF_FAILED(op, RenameOpenedFile(op.tracer(), file, destination, true))
        << "Failed to rename '" << temporary << "' to '" << destination << "'";
    // After the rename the temporary path no longer exists, so deleting it is skipped.
    remover.Keep();
    return op.Return(0);
  } catch (...) {
    return op.Return(ulo::trace::ResultFromExceptionInFlight(op));
  }
}

ulo::ResultCode CopyOpenedFileData(ulo::ITracer* tracer, ulo::File& source, ulo::File& destination) noexcept {
  DetailedOperation op("fde::system::CopyOpenedFileData", tracer, [](Line&) {});
  try {
    if (!source.IsOpen()) return op.Fail(ulo::result::kInvalidArgument) << "Invalid source file handle: " << 0;
    if (!destination.IsOpen()) return op.Fail(ulo::result::kInvalidArgument) << "Invalid destination file handle: " << 0;
    // The destination is emptied only once the source is in memory.
    std::vector<std::uint8_t> data;
    // A failure while reading returns before the destination is touched. The failure was already
    // traced in `op`.
    if (const ulo::ResultCode rc = ReadWholeFile(op, source, data); ulo::Failed(rc)) return rc;
    if (const ulo::ResultCode rc = ReplaceData(op, destination, data); ulo::Failed(rc)) return rc;
    return op.Return(0);
  } catch (...) {
    return op.Return(ulo::trace::ResultFromExceptionInFlight(op));
  }
}

ulo::ResultCode RenameFileGeneric(ulo::ITracer* tracer, const wstring_t& path, const wstring_t& newPath,
                                  bool replaceIfExists) noexcept {
  DetailedOperation op("fde::system::RenameFileGeneric", tracer, [&](Line& out) {
    out << " File: '" << path << "', destination: '" << newPath << "', replace if exists: "
        << (replaceIfExists ? 1 : 0);
  });
  try {
    ulo::File file;
    // DELETE access and delete sharing are what the rename by handle requires.
    if (ulo::Failed(file.CreateRaw(path.c_str(), platform::DELETE, platform::FILE_SHARE_DELETE, nullptr,
                                   platform::OPEN_EXISTING, platform::FILE_ATTRIBUTE_NORMAL))) {
      return op.Fail(LastError()) << "Could not open file: '" << path << "'";
    }
    ULO_RETURN_IF_FAILED(op, RenameOpenedFile(op.tracer(), file, newPath, replaceIfExists))
        << "Failed to rename '" << path << "' to '" << newPath << "'";
    return op.Return(0);
  } catch (...) {
    return op.Return(ulo::trace::ResultFromExceptionInFlight(op));
  }
}

ulo::ResultCode RenameOpenedFile(ulo::ITracer* tracer, ulo::File& file, const wstring_t& newPath,
                                 bool replaceIfExists) noexcept {
  DetailedOperation op("fde::system::RenameOpenedFile", tracer, [&](Line& out) {
    out << " Destination: '" << newPath << "', replace if exists: " << (replaceIfExists ? 1 : 0);
  });
  try {
    if (!file.IsOpen()) return op.Fail(ulo::result::kInvalidArgument) << "Invalid handle: " << 0;
    // The record is the header up to FileName followed by the name and its terminator; the
    // buffer is made of records so that it is aligned for them.
    const std::size_t nameBytes = newPath.size() * sizeof(char16_t);
    // For example, a 10-character path gives 20 name bytes, and the record size is the header up
    // to FileName plus 22 bytes.
    const std::size_t size = offsetof(platform::FILE_RENAME_INFO, FileName) + nameBytes + sizeof(char16_t);
    // The count of records is rounded up, so the buffer covers at least `size` bytes.
    std::vector<platform::FILE_RENAME_INFO> block((size + sizeof(platform::FILE_RENAME_INFO) - 1) /
                                                  sizeof(platform::FILE_RENAME_INFO));
    // Zeroing the whole buffer also writes the name's terminator after the copied characters.
    std::memset(static_cast<void*>(block.data()), 0, block.size() * sizeof(platform::FILE_RENAME_INFO));
    platform::FILE_RENAME_INFO& info = block.front();
    info.ReplaceIfExists = replaceIfExists ? 1 : 0;
    info.RootDirectory = nullptr;
    // The length is given in bytes and leaves out the terminator.
    info.FileNameLength = static_cast<std::uint32_t>(nameBytes);
    std::memcpy(info.FileName, newPath.data(), nameBytes);
    // The size passed is the exact record size, not the rounded-up size of the buffer.
    if (!platform::SetFileInformationByHandle(file.handle(), platform::FileRenameInfo, &info,
                                              static_cast<std::uint32_t>(size))) {
      return op.Fail(LastError()) << "Failed to rename file to '" << newPath << "'";
    }
    return op.Return(0);
  } catch (...) {
    return op.Return(ulo::trace::ResultFromExceptionInFlight(op));
  }
}

ulo::ResultCode FlushVolume(ulo::ITracer* tracer, const wstring_t& volumePath) noexcept {
  DetailedOperation op("fde::system::FlushVolume", tracer,
                       [&](Line& out) { out << " Volume: '" << volumePath << "'"; });
  try {
    ulo::File volume;
    // The volume is opened for writing because the flush needs write access. It is shared so that
    // other open handles stay valid.
    if (ulo::Failed(volume.CreateRaw(volumePath.c_str(), platform::GENERIC_WRITE,
                                     platform::FILE_SHARE_READ | platform::FILE_SHARE_WRITE, nullptr,
                                     platform::OPEN_EXISTING, platform::FILE_ATTRIBUTE_NORMAL))) {
      return op.Fail(LastError()) << "Could not open volume '" << volumePath << "'";
    }
    // Flushing the volume handle writes out the cached data of the whole volume, not just that of
    // a single file.
    if (ulo::Failed(volume.Flush())) return op.Fail(LastError()) << "Could not flush volume '" << volumePath << "'";
    return op.Return(0);
  } catch (...) {
    return op.Return(ulo::trace::ResultFromExceptionInFlight(op));
  }
}

}  // namespace fde::system
