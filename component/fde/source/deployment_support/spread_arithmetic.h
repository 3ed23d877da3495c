#pragma once
// Where the copies of one area go when they are spread over a volume, in clusters: the
// first at the minimum offset, each next one a share of the room behind the one placed last
// so that the copies left fit evenly into the rest of the volume.

#include <cstdint>

namespace fde::deployment_support::spread {

// False when n copies of A clusters need more than the volume's V clusters; otherwise the
// gap between evenly spaced copies, (V - n x A) / n.
constexpr bool Gap(std::uint64_t V, std::uint64_t n, std::uint64_t A, std::uint64_t& gap) noexcept {
  if (n == 0 || A > V / n) return false;
  gap = (V - n * A) / n;
  return true;
}

// After a copy landed at cluster `start` with r copies (this one included) still to place:
// target + (V - start - r x A) / r. False when those r copies do not fit behind `start`.
constexpr bool NextTarget(std::uint64_t target, std::uint64_t V, std::uint64_t start, std::uint64_t r,
                          std::uint64_t A, std::uint64_t& next) noexcept {
  if (r == 0 || start > V || A > (V - start) / r) return false;
  next = target + (V - start - r * A) / r;
  return true;
}

}  // namespace fde::deployment_support::spread
