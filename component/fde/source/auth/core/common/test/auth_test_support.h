// Helpers of the auth core tests: texts from literals, the crypto tests' tracer and module
// fixtures, and the openssl command line as the independent judge of the ciphers.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

#include "auth/core/common/byte_strings.h"
#include "crypto/test/test_support.h"

namespace fde::auth::core::test {

using fde::crypto::test::Bytes;
using fde::crypto::test::Hex;
using fde::crypto::test::Make;
using fde::crypto::test::ToBytes;
using fde::crypto::test::ToHex;

inline ulo_px::string16_t Text16(std::u16string_view units) {
  ulo_px::string16_t text;
  EXPECT_EQ(AppendUnits(text, units.data(), units.data() + units.size()), 0);
  return text;
}

inline std::u16string Units(const ulo_px::string16_t& text) { return std::u16string(text.data(), text.size()); }

// Runs `openssl enc` with the given arguments over `input`; the output bytes.
inline Bytes OpenSslEnc(const std::string& arguments, const Bytes& input) {
  std::string pattern = (std::filesystem::temp_directory_path() / "auth-core-openssl-XXXXXX").string();
  const int fd = ::mkstemp(pattern.data());
  EXPECT_GE(fd, 0);
  ::close(fd);
  const std::filesystem::path in = pattern;
  const std::filesystem::path out = pattern + ".out";
  std::ofstream(in, std::ios::binary).write(reinterpret_cast<const char*>(input.data()),
                                             static_cast<std::streamsize>(input.size()));
  const std::string command = "openssl enc " + arguments + " -in " + in.string() + " -out " + out.string();
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
  std::ifstream result(out, std::ios::binary);
  Bytes bytes((std::istreambuf_iterator<char>(result)), std::istreambuf_iterator<char>());
  std::error_code ignored;
  std::filesystem::remove(in, ignored);
  std::filesystem::remove(out, ignored);
  return bytes;
}

}  // namespace fde::auth::core::test
