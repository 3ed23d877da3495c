#pragma once
// Durable file work for boot files on a FAT volume the firmware reads after the next
// restart: files are created write-through and flushed, copies go into freshly created
// write-through files, renames go through the file handle, and a volume can be flushed.

#include <cstdint>
#include <span>

#include "component/ulo/io/file.h"
#include "component/ulo/result/result_code.h"
#include "component/ulo/types/string.h"
#include "component/ulo/util/trace/itracer.h"

namespace fde::system {

enum class FileWriteMode : std::uint32_t {
  WriteThrough = 1,  // FILE_FLAG_WRITE_THROUGH | FILE_ATTRIBUTE_NORMAL
};

// Creates (or replaces) the file with exactly `data`, in one write, and flushes it.
ulo::ResultCode CreateFileWithData(ulo::ITracer* tracer, const ulo::types::wstring_t& path,
                                   std::span<const std::uint8_t> data, FileWriteMode mode) noexcept;

// Copies of files below 4 GiB, held whole in memory. The copy is written and flushed into
// "<destination>.copytmp" beside the destination and then renamed over it: a copy that fails
// for any reason (an unreadable source, a full volume) leaves an existing destination whole
// and creates none, and removes its temporary file.
ulo::ResultCode CopyFileGeneric(ulo::ITracer* tracer, const ulo::types::wstring_t& source,
                                const ulo::types::wstring_t& destination, FileWriteMode mode) noexcept;
ulo::ResultCode CopyOpenedFile(ulo::ITracer* tracer, ulo::File& source, const ulo::types::wstring_t& destination,
                               FileWriteMode mode) noexcept;
// Replaces the destination's content by the source's. Neither file is closed; the source's
// file pointer is left at its end.
ulo::ResultCode CopyOpenedFileData(ulo::ITracer* tracer, ulo::File& source, ulo::File& destination) noexcept;

ulo::ResultCode RenameFileGeneric(ulo::ITracer* tracer, const ulo::types::wstring_t& path,
                                  const ulo::types::wstring_t& newPath, bool replaceIfExists) noexcept;
ulo::ResultCode RenameOpenedFile(ulo::ITracer* tracer, ulo::File& file, const ulo::types::wstring_t& newPath,
                                 bool replaceIfExists) noexcept;

// `volumePath` is a device path such as "\\.\S:".
ulo::ResultCode FlushVolume(ulo::ITracer* tracer, const ulo::types::wstring_t& volumePath) noexcept;

}  // namespace fde::system
