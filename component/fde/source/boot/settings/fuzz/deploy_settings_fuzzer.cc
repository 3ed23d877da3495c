// Any text as "deploy.jsn", loaded for each pre-boot platform. The file is only ever read
// (the image composer follows it and nothing writes it), so there is no saving to compare:
// every load answers with a result code and reads nothing outside the text.
//
// Input: the file's text.

#include <cstddef>
#include <cstdint>
#include <string>

#include "boot/settings/deployment_settings.h"
#include "boot/settings/test/memory_settings_accessor.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace fde::boot;  // NOLINT: a fuzzer's one file
  auto file = settings::test::MemoryAccessor(std::string(reinterpret_cast<const char*>(data), size));
  for (const std::uint32_t platform : {kDeployPlatformLegacyBios, kDeployPlatformEfi32, kDeployPlatformEfi64}) {
    DeploymentSettings loaded;
    (void)LoadDeploymentSettingsForPlatform(file, loaded, platform);
  }
  return 0;
}
