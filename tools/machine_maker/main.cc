// machine_maker --profile uefi-gpt|bios-mbr --out FOLDER [--size 8G] [--encryption-driver VERSION]
// machine_maker --pba DIR      a stand-in pre-boot components folder DIR, and the
//                              crypto-module folder "aes256" beside it

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>

#include "tools/machine_maker/maker.h"
#include "tools/machine_maker/pba_components.h"

namespace {
// Printed for any unknown flag or for a flag given as the last argument with no value after it;
// every argument error exits with 2, while a failure while building exits with 1.
constexpr const char* kUsage = "usage: machine_maker --profile uefi-gpt|bios-mbr --out FOLDER [--size 8G] [--pba DIR]\n"
                               "                     [--encryption-driver VERSION]\n"
                               "       machine_maker --pba DIR\n";
}  // namespace

int main(int argc, char** argv) {
  using namespace tools::machine_maker;
  MakerOptions options;
  bool have_profile = false;
  std::filesystem::path pba;
  // Each flag takes the next argument as its value only when one follows. A repeated flag
  // overwrites the earlier value.
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    const bool has_value = i + 1 < argc;
    if (argument == "--profile" && has_value) {
      const std::string profile = argv[++i];
      if (profile == "uefi-gpt") options.profile = Profile::kUefiGpt;
      else if (profile == "bios-mbr") options.profile = Profile::kBiosMbr;
      else {
        std::cerr << "unknown profile '" << profile << "' (uefi-gpt or bios-mbr)\n";
        return 2;
      }
      have_profile = true;
    } else if (argument == "--pba" && has_value) {
      pba = argv[++i];
    } else if (argument == "--out" && has_value) {
      options.out = argv[++i];
    } else if (argument == "--size" && has_value) {
      // ParseSize returns 0 on a bad value, so an explicit size of 0 is rejected here too.
      // Whole-MiB and range checks are left to MakeMachine.
      options.disk_size = ParseSize(argv[++i]);
      if (options.disk_size == 0) {
        std::cerr << "bad size '" << argv[i] << "'\n";
        return 2;
      }
    } else if (argument == "--encryption-driver" && has_value) {
      const std::string version = argv[++i];
      char* end = nullptr;
      // The value is rejected if it is empty, if anything follows the digits (end must point at
      // the terminator), or if it does not fit in 32 bits.
      const unsigned long value = std::strtoul(version.c_str(), &end, 10);
      if (version.empty() || *end != 0 || value > 0xFFFFFFFFul) {
        std::cerr << "bad driver version '" << version << "'\n";
        return 2;
      }
      options.encryption_driver_version = static_cast<std::uint32_t>(value);
    } else {
      std::cerr << kUsage;
      return 2;
    }
  }
  // --pba runs before any machine is made. With neither --profile nor --out it is the whole job
  // and exits 0. With only one of them, the folder is still written before the usage error.
  if (!pba.empty()) {
    if (std::string error = MakePbaComponents(pba); !error.empty()) {
      std::cerr << "machine_maker: " << error << "\n";
      return 1;
    }
    if (!have_profile && options.out.empty()) return 0;
  }
  // A machine needs both a profile and an output folder; --size and --encryption-driver alone are
  // not enough.
  if (!have_profile || options.out.empty()) {
    std::cerr << kUsage;
    return 2;
  }
  if (std::string error = MakeMachine(options); !error.empty()) {
    std::cerr << "machine_maker: " << error << "\n";
    return 1;
  }
  return 0;
}
