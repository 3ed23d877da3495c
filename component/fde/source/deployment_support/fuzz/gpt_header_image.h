#pragma once
// The bytes of a primary GPT header made from its fields, with the signature, revision,
// header size and header CRC-32 of a sound one, for placing on a test or fuzz disk.

#include <array>
#include <cstdint>

#include "ft/crc32.h"
#include "system/partitions/gpt_parser.h"

namespace fde::deployment_support::fuzzing {

struct GptHeaderFields {
  std::uint64_t alternateLba = 0;
  std::uint64_t firstUsableLba = 0;
  std::uint64_t lastUsableLba = 0;
  std::uint64_t partitionEntryLba = 0;
  std::uint32_t numberOfPartitionEntries = 0;
  std::uint32_t sizeOfPartitionEntry = 0;
  std::uint32_t partitionEntryArrayCrc32 = 0;
};

inline std::array<std::uint8_t, system::storage::gpt::kMinimumHeaderSize> SealedGptHeader(
    const GptHeaderFields& fields) {
  std::array<std::uint8_t, system::storage::gpt::kMinimumHeaderSize> header{};
  const auto put = [&header](std::size_t at, std::uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) header[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
  };
  const char signature[] = "EFI PART";
  for (int i = 0; i < 8; ++i) header[i] = static_cast<std::uint8_t>(signature[i]);
  put(8, 0x00010000, 4);
  put(12, header.size(), 4);
  put(24, 1, 8);
  put(32, fields.alternateLba, 8);
  put(40, fields.firstUsableLba, 8);
  put(48, fields.lastUsableLba, 8);
  put(72, fields.partitionEntryLba, 8);
  put(80, fields.numberOfPartitionEntries, 4);
  put(84, fields.sizeOfPartitionEntry, 4);
  put(88, fields.partitionEntryArrayCrc32, 4);
  put(16, fde::ft::Crc32(header.data(), static_cast<std::uint32_t>(header.size())), 4);
  return header;
}

}  // namespace fde::deployment_support::fuzzing
