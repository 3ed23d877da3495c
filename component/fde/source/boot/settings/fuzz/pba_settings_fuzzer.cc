// Any text as "pba.jsn", loaded into the typed settings and saved back: a file that loads
// saves, the saved file loads again without the lenient reading of older versions, and
// saves to the same bytes. Only a version-6 object can be saved, so a version-5 file read
// leniently may stop at the first save.
//
// Input: a first byte whose low bit asks for the lenient reading, then the file's text.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "boot/settings/pba_settings.h"
#include "boot/settings/test/memory_settings_accessor.h"

namespace {

void Require(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using fde::boot::PbaSettings;
  using fde::boot::settings::test::MemoryAccessor;
  if (size == 0) return 0;
  const bool acceptPreviousVersions = (data[0] & 1) != 0;
  auto file = MemoryAccessor(std::string(reinterpret_cast<const char*>(data + 1), size - 1));
  PbaSettings loaded;
  if (loaded.Load(file, acceptPreviousVersions) != 0) return 0;
  auto saved = MemoryAccessor();
  if (loaded.Save(saved) != 0) {
    Require(loaded.version != PbaSettings::kCurrentVersion);
    return 0;
  }
  PbaSettings reloaded;
  Require(reloaded.Load(saved, false) == 0);
  auto savedAgain = MemoryAccessor();
  Require(reloaded.Save(savedAgain) == 0);
  Require(savedAgain->text == saved->text);
  return 0;
}
