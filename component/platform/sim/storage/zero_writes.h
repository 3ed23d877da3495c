#pragma once
// Zeros written over holes of a sparse disk image: a hole reads as zeros already, so those
// parts of the write change nothing anyone can read and are left out, and the image stays
// sparse. Large machines receive mostly such writes (journals and files laid out as zeros on
// a fresh disk), which would otherwise cost host I/O and disk space that grow with the disk.
// A write is still one disk write for the power cut and the I/O counters: only the transfer
// into the image is saved.

#include <cstddef>
#include <cstdint>
#include <functional>

#include "platform/fatfs/block_device.h"

namespace platform::sim::storage {

bool AllZero(const void* bytes, std::size_t count);

// Calls `store` for each part of [offset, offset + count) of the image `fd` that holds data
// (the rest are holes, or lie past its end); false when a call fails or the image cannot
// tell, in which case the caller writes the whole range.
bool ForStoredParts(int fd, std::uint64_t offset, std::size_t count,
                    const std::function<bool(std::uint64_t offset, std::size_t count)>& store);

// Zeros over `count` sectors from `sector` of a FAT kit device: only the sectors its
// zeroed-run answer says are stored are written. A device that cannot tell gets them all.
fatfs::DRESULT WriteZerosOverHoles(const fatfs::BlockDeviceTable* device, const std::uint8_t* zeros,
                                   std::uint32_t sector, std::uint32_t count);

}  // namespace platform::sim::storage
