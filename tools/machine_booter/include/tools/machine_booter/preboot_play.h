#pragma once
// What the simulated pre-boot environment meets during a test boot, from the description's
// "preboot" section:
//
//   "preboot": {"outcome": "passed",              // default
//               "issues": ["KEY_SHIFT", "MOUSE"],   // any of the nine tags, in log order
//               "tokens": [{"result": "PASSED", "name": "Token 0 (USB)"}],
//               "usbHandoffFailed": false}
//
// and the boot-log text and test-boot flags that follow from it.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/machine.h"

namespace tools::machine_booter {

// kNotStarted and kFailedBefore set the flags of a passed or a failed test boot, but the
// environment restarted before its tests began: the log holds no check line.
enum class Outcome {
  kPassed,
  kPassedConfirmed,
  kFailed,
  kFailedDuring,
  kNotFinished,
  kNotStarted,
  kFailedBefore,
  kNoBoot
};

struct PlayedToken {
  std::string result;  // "PASSED", "FAILED" or "UNKNOWN"
  std::string name;    // UTF-8, one line
};

struct PreBootPlay {
  Outcome outcome = Outcome::kPassed;
  std::vector<std::string> issues;
  std::vector<PlayedToken> tokens;
  bool usbHandoffFailed = false;
};

// The tests the image's "pba.jsn" turns on; only they write their lines.
struct EnabledTests {
  bool keyboard = false;
  bool mouse = false;
  bool tokens = false;
  bool network = false;
};

const char* OutcomeName(Outcome outcome);

// Reads the section (absent: the defaults). Empty on success, else the message naming the field.
std::string ReadPreBootPlay(const platform::sim::Description& description, PreBootPlay& play);

// The metadata's test-boot flags the outcome leaves (none for noBoot).
std::optional<std::uint32_t> TestBootFlagsOf(Outcome outcome);

// The text the pre-boot programs append to the boot log: ordinary log lines with the
// "FDE_COMPATIBILITY_CHECK" lines among them. `ownUsbStack` is false when the image tells the
// pre-boot to use the firmware's USB legacy support: then no handoff takes place.
std::string ComposeBootLogText(const PreBootPlay& play, const EnabledTests& tests, bool ownUsbStack);

}  // namespace tools::machine_booter
