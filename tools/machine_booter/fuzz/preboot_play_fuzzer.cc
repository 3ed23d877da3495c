// The "preboot" section as a description may hold it: whatever is accepted must turn into a
// boot-log text that the system's own parser reads without error, for every set of tests.
#include <boost/property_tree/json_parser.hpp>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

#include "boot/extended_test_boot_status.h"
#include "tools/machine_booter/preboot_play.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 4096) return 0;
  platform::sim::Description description;
  try {
    std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
    boost::property_tree::read_json(in, description);
  } catch (const std::exception&) {
    return 0;
  }
  tools::machine_booter::PreBootPlay play;
  if (!tools::machine_booter::ReadPreBootPlay(description, play).empty()) return 0;
  for (unsigned mask = 0; mask < 32; ++mask) {
    const tools::machine_booter::EnabledTests tests{(mask & 1) != 0, (mask & 2) != 0, (mask & 4) != 0,
                                                    (mask & 8) != 0};
    const std::string text = tools::machine_booter::ComposeBootLogText(play, tests, (mask & 16) != 0);
    fde::boot::ExtendedTestBootStatus status;
    if (fde::boot::ExtendedTestBootStatus::ParseFromBootLog(ulo::types::string_t(text.data(), text.size()), &status) !=
        0)
      std::abort();
    if (status.isFinished != (play.outcome == tools::machine_booter::Outcome::kPassed ||
                              play.outcome == tools::machine_booter::Outcome::kPassedConfirmed ||
                              play.outcome == tools::machine_booter::Outcome::kFailed))
      std::abort();
  }
  return 0;
}
