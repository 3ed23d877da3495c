// Arbitrary messages through the text form and back: every message of 1 to 1023 bytes
// comes back unchanged, every line passes its own check, and longer messages are refused.
//
// Speed: 80 to 510 inputs a second on one core with the seeds (over 2,000 on short inputs):
// a message of up to 1023 bytes makes about a hundred text lines, each converted between
// UTF-8 and UTF-16, checked and decoded again, and that conversion's allocations are most of
// the time. There is nothing to set up.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "access_recovery/message_converter.h"
#include "component/ulo/result/result_code.h"

using fde::access_recovery::MessageConverter;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0 || size > 2048) return 0;
  const fde::crypto::ByteRange message(data, static_cast<std::uint32_t>(size));
  fde::access_recovery::TextLines lines;
  const auto rc = MessageConverter::ConvertMessageToText(nullptr, message, lines);
  if (size > fde::access_recovery::kMaxMessageSize) {
    if (rc != ulo::result::kMoreThan) std::abort();
    return 0;
  }
  if (rc != 0 || lines.size() != (size + 2 + 9) / 10) std::abort();
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (MessageConverter::CheckTextLine(nullptr, lines[i]) != 0) std::abort();
  }
  fde::crypto::ByteVector decoded;
  if (MessageConverter::ConvertTextToMessage(nullptr, lines, decoded) != 0) std::abort();
  if (decoded.size() != size || std::memcmp(decoded.data(), data, size) != 0) std::abort();
  return 0;
}
