#pragma once
// The portable strings of the disk-encryption layers: a portable vector of units
// that keeps its terminating NUL inside the block. An empty string has no block
// at all; the first append stores the NUL first. Failures are result codes.

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "component/ulo/px/vector.h"
#include "component/ulo/result/result_code.h"

namespace ulo_px {

template <class Unit, class Traits = heap_allocator_traits>
class basic_string_t {
 public:
  using value_type = Unit;
  using units_type = vector_t<Unit, Traits>;

  basic_string_t() noexcept = default;

  // Units without the terminator; 0 without a block.
  std::size_t size() const noexcept { return m_units.empty() ? 0 : m_units.size() - 1; }
  // True without a block or with only the terminator.
  bool empty() const noexcept { return size() == 0; }
  // The text; never null.
  const Unit* c_str() const noexcept {
    static constexpr Unit kEmpty[1] = {};
    return m_units.empty() ? kEmpty : m_units.data();
  }
  const Unit* data() const noexcept { return c_str(); }
  const units_type& units() const noexcept { return m_units; }

  // Inserts `count` copies of `unit` before the terminator.
  ulo::ResultCode append(std::size_t count, Unit unit) noexcept {
    if (m_units.empty()) {
      if (const ulo::ResultCode rc = m_units.append(Unit()); ulo::Failed(rc)) return rc;
    }
    Unit* const end = m_units.end();
    if (m_units.data() == nullptr) return ulo::result::kInvalidArgument;
    if (count > units_type::kMaxCount - m_units.size()) return ulo::result::kOutOfMemory;
    if (count > (UINTPTR_MAX - reinterpret_cast<std::uintptr_t>(end)) / sizeof(Unit)) {
      return ulo::result::kInvalidArgument;
    }
    const std::size_t terminator = m_units.size() - 1;
    const std::size_t needed = m_units.size() + count;
    if (needed > m_units.capacity()) {
      const std::size_t wanted = detail::GrownCapacity(m_units.capacity(), needed);
      const std::size_t limit = units_type::kMaxCount;
      if (const ulo::ResultCode rc = m_units.reserve(wanted < limit ? wanted : limit); ulo::Failed(rc)) {
        return rc;
      }
    }
    for (std::size_t i = 0; i < count; ++i) {
      if (const ulo::ResultCode rc = m_units.append(unit); ulo::Failed(rc)) return rc;
    }
    // Move the terminator behind the new units.
    std::rotate(m_units.begin() + terminator, m_units.begin() + terminator + 1, m_units.end());
    return ulo::result::kNoError;
  }

  ulo::ResultCode append(Unit unit) noexcept { return append(1, unit); }

  // Makes this text a copy of `other`. The block is reused when it is large enough, so a
  // copy into a string that already held a longer text cannot fail; else a new block is
  // filled first and this string is unchanged when it cannot be had (0x80000041).
  ulo::ResultCode assign_copy(const basic_string_t& other) noexcept {
    if (this == &other) return ulo::result::kNoError;
    if (other.m_units.empty()) {
      erase(0, size());
      return ulo::result::kNoError;
    }
    const Unit* const first = other.m_units.data();
    const Unit* const last = first + other.m_units.size();  // the terminator included
    if (m_units.capacity() >= other.m_units.size()) {
      m_units.clear();
      return m_units.append(first, last);
    }
    units_type copy;
    if (ulo::Failed(copy.reserve(other.m_units.size())) || ulo::Failed(copy.append(first, last))) {
      return ulo::result::kOutOfMemory;
    }
    m_units.swap(copy);
    return ulo::result::kNoError;
  }

  // Removes up to `count` units from `position` (clamped to the text); the block is kept,
  // so an emptied text can be refilled without allocating.
  void erase(std::size_t position, std::size_t count) noexcept {
    const std::size_t length = size();
    if (position >= length) return;
    if (count > length - position) count = length - position;
    m_units.erase(position, count);
  }

 private:
  units_type m_units;
};

using string8_t = basic_string_t<char>;
using string16_t = basic_string_t<char16_t>;

}  // namespace ulo_px
