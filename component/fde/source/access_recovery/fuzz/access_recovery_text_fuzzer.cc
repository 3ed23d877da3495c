// Arbitrary typed lines through the text decoder: every line is checked on its own and
// the list is decoded as a message. A decoded message must encode back to lines that
// decode to the same message.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "access_recovery/fuzz/fuzz_support.h"
#include "access_recovery/message_converter.h"

using fde::access_recovery::MessageConverter;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 4096) return 0;
  const auto lines = fde::access_recovery::fuzz::SplitLines(data, size);
  for (std::size_t i = 0; i < lines.size(); ++i) (void)MessageConverter::CheckTextLine(nullptr, lines[i]);

  fde::crypto::ByteVector message;
  if (MessageConverter::ConvertTextToMessage(nullptr, lines, message) != 0 || message.empty()) return 0;
  fde::access_recovery::TextLines again;
  if (MessageConverter::ConvertMessageToText(nullptr, message, again) != 0) std::abort();
  fde::crypto::ByteVector decoded;
  if (MessageConverter::ConvertTextToMessage(nullptr, again, decoded) != 0) std::abort();
  if (decoded.size() != message.size() || std::memcmp(decoded.data(), message.data(), message.size()) != 0)
    std::abort();
  return 0;
}
