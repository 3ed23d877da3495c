// Helpers for driving the module through its table as the program does.
#pragma once

#include <unistd.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "crypto_module/export_table.h"

namespace crypto_module::test {

using Bytes = std::vector<std::uint8_t>;

// Each call dereferences the table afresh; every helper reaches the module only through it.
inline const CryptoModuleExportTable& Table() { return *CryptoGetExportTable(); }

// Whitespace is dropped first, then the digits are parsed in pairs. A trailing odd digit is
// ignored, so "0a 1" gives {0x0a}; an empty string gives empty Bytes.
inline Bytes Hex(const std::string& text) {
  Bytes out;
  std::string digits;
  for (char c : text)
    if (!std::isspace(static_cast<unsigned char>(c))) digits += c;
  for (std::size_t i = 0; i + 1 < digits.size(); i += 2)
    out.push_back(static_cast<std::uint8_t>(std::stoul(digits.substr(i, 2), nullptr, 16)));
  return out;
}

// Writes two lower-case digits per byte, high nibble first (0xf3 becomes "f3"), matching the
// lower-case expected strings.
inline std::string ToHex(const Bytes& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (std::uint8_t b : bytes) {
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

// Copies the characters only, with no terminator.
inline Bytes Text(const std::string& text) { return Bytes(text.begin(), text.end()); }

inline Bytes Repeat(std::uint8_t value, std::size_t count) { return Bytes(count, value); }

// A module object with the buffer it lives in, destroyed when the test ends.
struct Object {
  // The module object lives in this memory, so it must outlive the handle.
  Bytes buffer;
  CmHandle handle = 0;
  CmDestroyFn destroy = nullptr;

  Object() = default;
  // Copying is removed so that only one Object ever destroys a given handle.
  Object(const Object&) = delete;
  Object& operator=(const Object&) = delete;
  // Moving a vector keeps its allocation, so the handle still points into memory this object now
  // owns. Zeroing other.handle stops the source from destroying it.
  Object(Object&& other) noexcept
      : buffer(std::move(other.buffer)), handle(other.handle), destroy(other.destroy) {
    other.handle = 0;
  }
  Object& operator=(Object&& other) noexcept {
    if (this != &other) {
      // The current handle is released first, while its own buffer still exists.
      Release();
      buffer = std::move(other.buffer);
      handle = other.handle;
      destroy = other.destroy;
      other.handle = 0;
    }
    return *this;
  }
  ~Object() { Release(); }

  // destroy is called only when both handle and destroy are set. handle is zeroed either way, so a
  // second call does nothing. A failed destroy is recorded as a test failure, not thrown.
  void Release() {
    if (handle != 0 && destroy != nullptr) {
      EXPECT_EQ(destroy(handle), kCmSuccess);
    }
    handle = 0;
  }
};

// The measuring convention: a call without buffer, then one with a buffer of
// the reported size. `call(buffer, size, handle)` makes the entry call.
template <typename Call>
Object Create(CmDestroyFn destroy, Call call) {
  Object object;
  object.destroy = destroy;
  std::uint32_t size = 0;
  CmHandle handle = 0;
  // The measuring call must report kCmBufferTooSmall with the needed size and must leave handle at
  // 0.
  EXPECT_EQ(call(nullptr, &size, &handle), kCmBufferTooSmall);
  EXPECT_EQ(handle, 0u);
  object.buffer.resize(size);
  // size now holds the buffer's capacity. EXPECT lets the test go on and report more failures.
  EXPECT_EQ(call(object.buffer.data(), &size, &handle), kCmSuccess);
  EXPECT_NE(handle, 0u);
  object.handle = handle;
  return object;
}

// The same for entries that return data: `call(buffer, size)`.
template <typename Call>
Bytes Fetch(Call call) {
  // The second call may report fewer bytes than measured, so out is cut down to that count.
  std::uint32_t size = 0;
  EXPECT_EQ(call(nullptr, &size), kCmBufferTooSmall);
  Bytes out(size);
  EXPECT_EQ(call(out.data(), &size), kCmSuccess);
  EXPECT_LE(size, out.size());
  out.resize(size);
  return out;
}

// An empty personalization passes the data() of an empty vector with length 0.
inline Object MakeDrbg(const Bytes& entropy, const Bytes& nonce, const Bytes& personalization) {
  const auto& t = Table();
  return Create(t.CmDrbgDestroy, [&](std::uint8_t* b, std::uint32_t* s, CmHandle* h) {
    return t.CmDrbgCreate(kDrbgHmacSha256, kDrbgBits, entropy.data(),
                          static_cast<std::uint32_t>(entropy.size()), nonce.data(),
                          static_cast<std::uint32_t>(nonce.size()), personalization.data(),
                          static_cast<std::uint32_t>(personalization.size()), b, s, h);
  });
}

// An empty additional input is passed as null with length 0. The continue flag is copied out only
// when the caller asks for it.
inline Bytes Generate(CmHandle drbg, std::uint32_t count, const Bytes& additional = {},
                      std::uint32_t* mayContinue = nullptr) {
  Bytes out(count);
  std::uint32_t flag = 0;
  EXPECT_EQ(Table().CmDrbgGenerate(drbg, additional.empty() ? nullptr : additional.data(),
                                   static_cast<std::uint32_t>(additional.size()), count,
                                   out.data(), &flag),
            kCmSuccess);
  if (mayContinue != nullptr) *mayContinue = flag;
  return out;
}

inline Bytes Sha256(const Bytes& data) {
  const auto& t = Table();
  // A fresh hash object is made for each call and destroyed on return.
  Object hash = Create(t.CmHashDestroy, [&](std::uint8_t* b, std::uint32_t* s, CmHandle* h) {
    return t.CmHashCreate(kHashSha256, kHashSha256Bits, b, s, h);
  });
  EXPECT_EQ(t.CmHashUpdate(hash.handle, data.data(), static_cast<std::uint32_t>(data.size())),
            kCmSuccess);
  Bytes digest(32);
  EXPECT_EQ(t.CmHashFinish(hash.handle, digest.data(), 32), kCmSuccess);
  return digest;
}

// HMAC-SHA-256 written out over the module's (known-answer checked) SHA-256,
// independent of the module's own HMAC.
inline Bytes ReferenceHmac(Bytes key, const Bytes& data) {
  // Keys longer than the 64-byte block are hashed first, then zero-padded to 64 bytes; a 100-byte
  // key becomes a 32-byte digest followed by 32 zeros.
  if (key.size() > 64) key = Sha256(key);
  key.resize(64, 0);
  Bytes inner(64), outer(64);
  for (int i = 0; i < 64; ++i) {
    inner[i] = key[i] ^ 0x36;
    outer[i] = key[i] ^ 0x5c;
  }
  // The inner hash covers (key XOR 0x36) followed by data; the outer hash covers (key XOR 0x5c)
  // followed by the inner digest.
  inner.insert(inner.end(), data.begin(), data.end());
  const Bytes innerHash = Sha256(inner);
  outer.insert(outer.end(), innerHash.begin(), innerHash.end());
  return Sha256(outer);
}

// A scratch folder for files handed to the openssl command line.
class ScratchDir {
 public:
  ScratchDir() {
    // The pid keeps concurrent processes apart, and counter_ keeps instances within one process
    // apart.
    path_ = std::filesystem::temp_directory_path() /
            ("tesvor_test_" + std::to_string(::getpid()) + "_" + std::to_string(counter_++));
    std::filesystem::create_directories(path_);
  }
  ~ScratchDir() {
    std::error_code ignored;
    // The error_code overload keeps the destructor from throwing.
    std::filesystem::remove_all(path_, ignored);
  }
  std::string File(const std::string& name) const { return (path_ / name).string(); }
  void Write(const std::string& name, const Bytes& data) const {
    // Binary mode writes the bytes unchanged, replacing any earlier file of that name.
    std::ofstream out(File(name), std::ios::binary);
    out.write(reinterpret_cast<const char*>(data.data()),
              static_cast<std::streamsize>(data.size()));
  }
  Bytes Read(const std::string& name) const {
    std::ifstream in(File(name), std::ios::binary);
    // Reads the whole file; a missing file gives empty Bytes.
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

 private:
  // Shared by every instance and incremented once per construction.
  static inline int counter_ = 0;
  std::filesystem::path path_;
};

// Runs an openssl command line; true when it exits with 0.
inline bool RunOpenssl(const std::string& arguments) {
  // stderr is discarded. std::system returns 0 only for a zero exit status here.
  const std::string command = "openssl " + arguments + " 2>/dev/null";
  return std::system(command.c_str()) == 0;
}

}  // namespace crypto_module::test
