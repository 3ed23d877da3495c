#pragma once
// 5-bit groups to characters of an alphabet without easily confused characters, and
// back. Decoding also takes lower case and the look-alikes 8->B, 1->I, 0->O, V/v->U.

#include <cstddef>

#include "access_recovery/bit_iterator.h"
#include "component/ulo/px/string.h"
#include "component/ulo/result/result_code.h"
#include "component/ulo/util/trace/itracer.h"

namespace fde::access_recovery {

class TextualEncoderBase {
 public:
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUWXYZ2345679";
  static constexpr char kLowerAlphabet[] = "abcdefghijklmnopqrstuwxyz2345679";

  // ceil(bits / 5) characters; a last short group is zero-filled at the bottom.
  static ulo::ResultCode Encode(ulo::ITracer* tracer, ConstBitIterator first, std::size_t bits,
                                ulo_px::string8_t& text) noexcept;
  // Exactly count * 5 bits must be asked for (0x80000062); an unknown character is
  // 0xa0220019.
  static ulo::ResultCode Decode(ulo::ITracer* tracer, const unsigned char* characters, std::size_t count,
                                BitIterator out, std::size_t bits) noexcept;
};

}  // namespace fde::access_recovery
