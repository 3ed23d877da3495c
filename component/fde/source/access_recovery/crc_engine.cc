/*
 * The CRC engine's division runs bit by bit. Initiate must be called first to set the generator's
 * width and masks. Feed shifts data through the register, Calculate appends zero bits and emits
 * the check bits, and Check reduces data plus check bits to a zero remainder.
 */
#include "access_recovery/crc_engine.h"

namespace fde::access_recovery {

ulo::ResultCode CrcEngine::Initiate(std::uint8_t generator) noexcept {
  // Width is the highest set bit's position plus one: 0x29 (101001) gives width 6, mask 0x3F, top
  // 0x20 and 5 check bits.
  unsigned width = 8;
  while (width != 0 && (generator & (1u << (width - 1))) == 0) --width;
  if (width < 2) return ulo::result::kInvalidArgument;
  width_ = width;
  generator_ = generator;
  mask_ = (1u << width) - 1;
  top_ = 1u << (width - 1);
  return ulo::result::kNoError;
}

std::uint32_t CrcEngine::Feed(ConstBitIterator first, ConstBitIterator last) const noexcept {
  std::uint32_t r = 0;
  for (; !(first == last); ++first) r = ((Reduce(r) << 1) | (first.Get() ? 1u : 0u)) & mask_;
  return r;
}

void CrcEngine::Calculate(ConstBitIterator first, ConstBitIterator last, BitIterator out,
                          BitIterator outEnd) const noexcept {
  std::uint32_t r = Feed(first, last);
  for (unsigned i = 0; i < width_; ++i) r = (Reduce(r) << 1) & mask_;
  for (unsigned i = 0; i < width_ - 1 && !(out == outEnd); ++i, ++out) {
    out.Set((r & top_) != 0);
    r = (r << 1) & mask_;
  }
}

bool CrcEngine::Check(ConstBitIterator first, ConstBitIterator last) const noexcept {
  return Reduce(Feed(first, last)) == 0;
}

}  // namespace fde::access_recovery
