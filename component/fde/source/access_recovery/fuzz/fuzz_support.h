#pragma once
// Small pieces shared by the access-recovery fuzzers.

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "access_recovery/message_converter.h"
#include "access_recovery/messages.h"

namespace fde::access_recovery::fuzz {

// Input bytes as typed lines: '\n' ends a line; every other byte is one UTF-16 unit,
// except 0xFF, which takes the next two bytes as a unit (so surrogates and other
// non-ASCII units are reached).
inline TextLines SplitLines(const std::uint8_t* data, std::size_t size) {
  TextLines lines;
  ulo_px::string16_t line;
  for (std::size_t i = 0; i < size; ++i) {
    if (data[i] == '\n') {
      if (lines.append(std::move(line)) != 0) std::abort();
      line = ulo_px::string16_t();
      continue;
    }
    char16_t unit = data[i];
    if (data[i] == 0xFF && i + 2 < size) {
      unit = static_cast<char16_t>((data[i + 1] << 8) | data[i + 2]);
      i += 2;
    }
    if (line.append(unit) != 0) std::abort();
  }
  if (!line.empty() && lines.append(std::move(line)) != 0) std::abort();
  return lines;
}

// Input bytes as a server's response under `sessionKey`: a first byte of 0xEE makes the
// rest the recovery data itself, encrypted here under the session key, so that the inner
// fields are reached as well as the outer layer; any other input is the response as it
// stands. False when the recovery data cannot be encrypted (the input is skipped).
inline bool ResponseFromInput(IAccessRecoveryCryptoEngine& engine, fde::crypto::ByteRange sessionKey,
                              const std::uint8_t* data, std::size_t size, fde::crypto::ByteVector& response) {
  if (size >= 1 && data[0] == 0xEE) {
    fde::crypto::ByteVector ciphertext;
    if (engine.PrebootEncryptBlob(sessionKey, fde::crypto::ByteRange(data + 1, static_cast<std::uint32_t>(size - 1)),
                                  ciphertext) != 0)
      return false;
    if (response.append(kResponseFlags) != 0 ||
        response.append(ciphertext.data(), ciphertext.data() + ciphertext.size()) != 0)
      std::abort();
  } else if (size != 0 && response.append(data, data + size) != 0) {
    std::abort();
  }
  return true;
}

}  // namespace fde::access_recovery::fuzz
