#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/pe_stub/version_resource.h"

namespace tools::pe_stub {

// COFF machine types this builder can emit.
enum class Machine : std::uint16_t {
  kAmd64 = 0x8664,  // PE32+ image
  kI386 = 0x014C,   // PE32 image
};

// Optional-header subsystem values the simulated boot files use.
enum class Subsystem : std::uint16_t {
  kWindowsConsole = 3,
  kEfiApplication = 10,
};

struct PeImageOptions {
  Machine machine = Machine::kAmd64;
  Subsystem subsystem = Subsystem::kEfiApplication;
  VersionInfo version;
};

// Returns the bytes of a complete, loadable-looking PE image: headers, a .text
// section whose entry point returns 0, and a .rsrc section holding one
// RT_VERSION resource (id 1, language 0x0409) built from options.version.
// Throws std::length_error when the version texts do not fit the resource's
// 16-bit length fields.
std::vector<std::uint8_t> BuildPeImage(const PeImageOptions& options);

}  // namespace tools::pe_stub
