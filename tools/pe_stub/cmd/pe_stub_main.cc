// pe_stub: writes a small PE image with a version resource, standing for a
// Windows boot manager file on a simulated machine.

#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>

#include "tools/pe_stub/pe_image.h"

namespace {

namespace pe = tools::pe_stub;

constexpr std::string_view kUsage =
    "usage: pe_stub --out FILE [--company TEXT] [--product TEXT] [--description TEXT]\n"
    "               [--version a.b.c.d] [--subsystem efi|console]\n";

// Usage errors return 2. Build and write failures in main return 1, and success returns 0.
int UsageError(std::string_view message) {
  std::cerr << "pe_stub: " << message << "\n" << kUsage;
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  pe::PeImageOptions options;
  std::optional<std::string> outPath;

  // Each flag other than help takes the next argument as its value. A flag in last place is an
  // error, and repeating a flag lets the last value win.
  for (int i = 1; i < argc; ++i) {
    const std::string_view flag = argv[i];
    // Help found before any error prints the usage to stdout and exits 0 without writing a file.
    if (flag == "--help" || flag == "-h") {
      std::cout << kUsage;
      return 0;
    }
    if (i + 1 >= argc) return UsageError("missing value for " + std::string(flag));
    const std::string_view value = argv[++i];

    if (flag == "--out") {
      outPath = std::string(value);
    } else if (flag == "--company" || flag == "--product" || flag == "--description") {
      const auto text = pe::Utf8ToUtf16(value);
      if (!text) return UsageError("value of " + std::string(flag) + " is not valid UTF-8");
      // Binds a reference to one of the three texts so a single assignment serves all three flags.
      auto& field = flag == "--company"   ? options.version.companyName
                    : flag == "--product" ? options.version.productName
                                          : options.version.fileDescription;
      field = *text;
    } else if (flag == "--version") {
      const auto version = pe::ParseFileVersion(value);
      if (!version) return UsageError("version must be a.b.c.d with parts up to 65535");
      // One --version sets both the file and the product version, so the two always match.
      options.version.fileVersion = *version;
      options.version.productVersion = *version;
    } else if (flag == "--subsystem") {
      if (value == "efi") {
        options.subsystem = pe::Subsystem::kEfiApplication;
      } else if (value == "console") {
        options.subsystem = pe::Subsystem::kWindowsConsole;
      } else {
        return UsageError("subsystem must be efi or console");
      }
    } else {
      return UsageError("unknown option " + std::string(flag));
    }
  }
  // An empty --out value is rejected as well as a missing one.
  if (!outPath || outPath->empty()) return UsageError("--out is required");

  // The resource names the file it was built as, like a linker's output name.
  const std::string fileName = std::filesystem::path(*outPath).filename().string();
  const auto originalName = pe::Utf8ToUtf16(fileName);
  if (!originalName) return UsageError("output file name is not valid UTF-8");
  options.version.originalFilename = *originalName;

  try {
    // The image is built before the file is opened, so a build failure leaves any existing file
    // untouched.
    const auto image = pe::BuildPeImage(options);
    std::ofstream file(*outPath, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(image.data()),
               static_cast<std::streamsize>(image.size()));
    file.close();
    // Checking after close covers failures to open, write or flush.
    if (!file) {
      std::cerr << "pe_stub: cannot write " << *outPath << "\n";
      return 1;
    }
  } catch (const std::exception& e) {
    std::cerr << "pe_stub: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
