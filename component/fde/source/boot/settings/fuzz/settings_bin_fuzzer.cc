// The legacy settings.bin decoder on arbitrary bytes: it must answer with a code, never
// read past the input or allocate for counts the data cannot hold.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "boot/settings/legacy_settings_bin.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::vector<std::uint8_t> bytes(data, data + size);
  fde::boot::LegacySettings settings;
  fde::boot::DecodeLegacySettings(bytes.data(), bytes.size(), settings);
  return 0;
}
