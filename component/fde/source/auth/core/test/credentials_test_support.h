// Helpers of the credential tests: key records, passwords, a seeded generator and a fixed
// clock, and the openssl command line as the independent judge of blobs and derivations.
#pragma once

#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <cctype>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>

#include "auth/core/common/key_records.h"
#include "auth/core/common/plain_records.h"
#include "auth/core/common/random_generator.h"
#include "auth/core/common/result_codes.h"
#include "auth/core/common/test/auth_test_support.h"
#include "auth/core/common/test/system_utils_double.h"
#include "auth/core/common/text_bytes.h"
#include "core_test_support.h"

namespace fde::auth::core::test {


// A secure text with its terminator.
inline SecureText16 Password(std::u16string_view units) {
  SecureText16 text;
  for (const char16_t unit : units) EXPECT_EQ(text.append(unit), 0);
  EXPECT_EQ(text.append(u'\0'), 0);
  return text;
}

template <class Key>
Key MakeKey(const Bytes& id, const Bytes& material) {
  Key key;
  key.id = Make(id);
  key.material = Make<SecureByteVector>(material);
  return key;
}

inline DrbgContextStruct DrbgParams(std::uint8_t fill = 0x11) {
  DrbgContextStruct params;
  params.entropy = Make<SecureByteVector>(Bytes(64, fill));
  params.nonce = Make<SecureByteVector>(Bytes(16, 0x22));
  params.personalization = Make<SecureByteVector>(Bytes(4, 0x33));
  return params;
}

inline Bytes Slice(const Bytes& bytes, std::size_t at, std::size_t length) {
  return Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(at),
               bytes.begin() + static_cast<std::ptrdiff_t>(at + length));
}

// The output of an openssl command line, surrounding white space dropped.
inline std::string OpenSslOutput(const std::string& arguments) {
  std::string text;
  FILE* pipe = ::popen(("openssl " + arguments + " 2>/dev/null").c_str(), "r");
  EXPECT_NE(pipe, nullptr);
  if (pipe == nullptr) return text;
  char buffer[512];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) != 0;) text.append(buffer, n);
  EXPECT_EQ(::pclose(pipe), 0) << arguments;
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
  return text;
}

// PBKDF2-HMAC-SHA-256 by openssl: 32 bytes, 10000 iterations.
inline Bytes OpenSslPbkdf2(const Bytes& password, const Bytes& salt) {
  std::string out = OpenSslOutput("kdf -keylen 32 -kdfopt digest:SHA256 -kdfopt hexpass:" + ToHex(password) +
                                  " -kdfopt hexsalt:" + ToHex(salt) + " -kdfopt iter:10000 PBKDF2");
  std::string digits;
  for (char c : out)
    if (c != ':') digits += c;
  return Hex(digits);
}

// A file holding `bytes` for the life of the object.
class TempFile {
 public:
  explicit TempFile(const Bytes& bytes) {
    std::string pattern = (std::filesystem::temp_directory_path() / "auth-credentials-XXXXXX").string();
    const int fd = ::mkstemp(pattern.data());
    EXPECT_GE(fd, 0);
    ::close(fd);
    path_ = pattern;
    std::ofstream(path_, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  ~TempFile() {
    std::error_code ignored;
    std::filesystem::remove(path_, ignored);
  }
  std::string path() const { return path_.string(); }

 private:
  std::filesystem::path path_;
};

inline Bytes ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// HMAC-SHA-256 by openssl.
inline Bytes OpenSslHmac(const Bytes& key, const Bytes& data) {
  const TempFile input(data);
  const std::string out = OpenSslOutput("dgst -sha256 -mac HMAC -macopt hexkey:" + ToHex(key) + " -r " + input.path());
  return Hex(out.substr(0, out.find(' ')));
}

// AES-256 in ECB without padding (the key wrap) and in CTR (the section form).
inline Bytes OpenSslEcb(const Bytes& key, const Bytes& input, bool decrypt = false) {
  return OpenSslEnc(std::string(decrypt ? "-d " : "") + "-aes-256-ecb -nopad -K " + ToHex(key), input);
}
inline Bytes OpenSslCtr(const Bytes& key, const Bytes& iv, const Bytes& input) {
  return OpenSslEnc("-aes-256-ctr -K " + ToHex(key) + " -iv " + ToHex(iv), input);
}

// The real module, a seeded generator and a fixed clock.
class CredentialsTest : public fde::crypto::test::RealModuleTest {
 protected:
  void SetUp() override {
    RealModuleTest::SetUp();
    DrbgContextStruct params = DrbgParams();
    ASSERT_EQ(random_.Init(clock_, params), 0);
  }

  std::shared_ptr<FixedClock> clock_ = std::make_shared<FixedClock>();
  RandomGenerator random_;
  // A generated user key: a 'P' id and 32 bytes of material.
  UserKey userKey_ = MakeKey<UserKey>(Hex("07e800010c000000000011223344aa50"), Counting(32, 0x80));
  ExternalKey externalKey_ = MakeKey<ExternalKey>(Hex("07e800010c000000000055667788bb50"), Counting(32, 0xC0));
};

}  // namespace fde::auth::core::test
