#pragma once
// The pre-boot binaries of the components folder, read into aligned buffers and copied into
// the regions of an image.

#include "component/ulo/result/result_code.h"
#include "component/ulo/types/string.h"
#include "endpoint/common/aligned_buffer.h"
#include "streams/sector_stream.h"

namespace fde::boot {

// The whole file into the start of the buffer; the rest of the buffer is zeroed, so stale
// bytes never follow a binary onto the disk. 0x80000044 when the buffer is smaller than the
// file.
ulo::ResultCode ReadBinary(const ulo::types::wstring_t& path, streams::IAlignedBuffer& buffer) noexcept;
// ReadBinary of directory + "\" + file name.
ulo::ResultCode ReadBinaryFromDirectory(const ulo::types::wstring_t& directory, const char16_t* fileName,
                                        streams::IAlignedBuffer& buffer) noexcept;
// "mbr.bin" of the components' "\bios\" folder, whatever the platform.
ulo::ResultCode GetMbrTemplate(const ulo::types::wstring_t& componentsPath, streams::IAlignedBuffer& buffer) noexcept;
// Writes the file over the whole stream, zero-padded; a file larger than the stream fails
// with 0x80000044 before anything is written.
ulo::ResultCode CopyBinaryToStream(const ulo::types::wstring_t& directory, const char16_t* fileName,
                                   streams::ISectorStream& stream) noexcept;

}  // namespace fde::boot
