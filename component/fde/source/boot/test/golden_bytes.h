#pragma once
// Golden sectors kept as hexadecimal text beside the tests (two digits a byte, any
// whitespace between them), so that an independent decoder can read the same files.

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace fde::boot::test {

inline std::string GoldenPath(const std::string& name) {
  return std::string(PROJECT_SOURCE_DIR) + "/component/fde/source/boot/test/golden/" + name;
}

inline std::vector<std::uint8_t> ReadGoldenHex(const std::string& name) {
  std::ifstream in(GoldenPath(name));
  std::vector<std::uint8_t> bytes;
  std::string pair;
  while (in >> pair) bytes.push_back(static_cast<std::uint8_t>(std::stoul(pair, nullptr, 16)));
  return bytes;
}

inline std::string ToGoldenHex(const std::vector<std::uint8_t>& bytes) {
  std::ostringstream out;
  static const char* kDigits = "0123456789abcdef";
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    out << kDigits[bytes[i] >> 4] << kDigits[bytes[i] & 15] << ((i % 16 == 15) ? "\n" : " ");
  }
  return out.str();
}

}  // namespace fde::boot::test
