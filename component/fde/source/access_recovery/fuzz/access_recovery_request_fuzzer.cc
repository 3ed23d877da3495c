// Arbitrary bytes as a client's request for a fixed disk id: the parser answers with a
// code and never reads outside the request; on success the context is what lies between
// the header and the disk id.

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "access_recovery/messages.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 65536) return 0;
  static constexpr fde::access_recovery::DiskId kDisk = {0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17,
                                                         0x18, 0x19, 0x1a, 0x1b, 0x1c, 0x1d, 0x1e, 0x1f};
  fde::access_recovery::RequestHeader header;
  fde::crypto::ByteVector context;
  const auto rc = fde::access_recovery::ParseRequestRaw(
      nullptr, kDisk, fde::crypto::ByteRange(data, static_cast<std::uint32_t>(size)), header, context);
  if (rc == 0 && (context.empty() || context.size() + 21 != size)) std::abort();
  return 0;
}
