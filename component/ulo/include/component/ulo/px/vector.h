#pragma once
// The portable array of the disk-encryption layers. It never throws: every
// operation that can fail returns a result code and leaves the vector as it was.
// Counts are 32-bit (at most 0xFFFFFFFF / sizeof(T) elements). Growth takes the
// larger of what is needed and 1.5 times the capacity.

#include <algorithm>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>

#include "component/ulo/px/allocator_traits.h"
#include "component/ulo/result/result_code.h"

namespace ulo_px {

namespace detail {

// Capacity for `needed` elements: exactly that without a block, else at least
// 1.5 times the current capacity.
constexpr std::size_t GrownCapacity(std::size_t capacity, std::size_t needed) noexcept {
  if (capacity == 0) return needed;
  const std::size_t grown = capacity + capacity / 2;
  return needed > grown ? needed : grown;
}

}  // namespace detail

template <class T, class Traits = heap_allocator_traits>
class vector_t {
  static_assert(std::is_nothrow_move_constructible_v<T>,
                "portable containers relocate elements and cannot report a throwing move");

 public:
  using value_type = T;
  using iterator = T*;
  using const_iterator = const T*;

  static constexpr std::size_t kMaxCount = 0xFFFFFFFFu / sizeof(T);

  vector_t() noexcept = default;
  vector_t(const vector_t&) = delete;
  vector_t& operator=(const vector_t&) = delete;

  vector_t(vector_t&& other) noexcept
      : m_begin(std::exchange(other.m_begin, nullptr)),
        m_end(std::exchange(other.m_end, nullptr)),
        m_capacity_end(std::exchange(other.m_capacity_end, nullptr)) {}

  vector_t& operator=(vector_t&& other) noexcept {
    if (this != &other) {
      vector_t taken(std::move(other));
      swap(taken);
    }
    return *this;
  }

  ~vector_t() { free_block(); }

  std::size_t size() const noexcept { return static_cast<std::size_t>(m_end - m_begin); }
  std::size_t capacity() const noexcept { return static_cast<std::size_t>(m_capacity_end - m_begin); }
  bool empty() const noexcept { return m_begin == m_end; }
  T* data() noexcept { return m_begin; }
  const T* data() const noexcept { return m_begin; }
  iterator begin() noexcept { return m_begin; }
  iterator end() noexcept { return m_end; }
  const_iterator begin() const noexcept { return m_begin; }
  const_iterator end() const noexcept { return m_end; }
  T& operator[](std::size_t i) noexcept {
    assert(i < size());
    return m_begin[i];
  }
  const T& operator[](std::size_t i) const noexcept {
    assert(i < size());
    return m_begin[i];
  }

  void swap(vector_t& other) noexcept {
    std::swap(m_begin, other.m_begin);
    std::swap(m_end, other.m_end);
    std::swap(m_capacity_end, other.m_capacity_end);
  }

  // Reallocates to exactly n slots; n = 0 on an empty vector frees the block.
  // Asking for fewer slots than there are elements would drop them, and is refused.
  ulo::ResultCode reserve(std::size_t n) noexcept {
    if (n < size()) return ulo::result::kInvalidArgument;
    if (n == 0) {
      free_block();
      return ulo::result::kNoError;
    }
    if (n == capacity()) return ulo::result::kNoError;
    if (n > kMaxCount) return ulo::result::kOutOfMemory;
    T* block = allocate(n);
    if (block == nullptr) return ulo::result::kOutOfMemory;
    const std::size_t count = size();
    relocate(m_begin, m_end, block);
    install(block, count, n);
    return ulo::result::kNoError;
  }

  ulo::ResultCode append(const T& value) noexcept {
    static_assert(std::is_nothrow_copy_constructible_v<T>);
    return emplace_back(value);
  }
  ulo::ResultCode append(T&& value) noexcept { return emplace_back(std::move(value)); }

  // Appends [first, last), which must not lie inside this vector.
  ulo::ResultCode append(const T* first, const T* last) noexcept {
    static_assert(std::is_nothrow_copy_constructible_v<T>);
    const std::size_t n = last > first ? static_cast<std::size_t>(last - first) : 0;
    if (const ulo::ResultCode rc = make_room(n); ulo::Failed(rc)) return rc;
    m_end = std::uninitialized_copy(first, last, m_end);
    return ulo::result::kNoError;
  }

  // Inserts [first, last) before `position`: appended at the end, then rotated
  // into place by swapping.
  ulo::ResultCode insert(std::size_t position, const T* first, const T* last) noexcept {
    static_assert(std::is_nothrow_swappable_v<T>);
    assert(position <= size());
    const std::size_t old_size = size();
    if (const ulo::ResultCode rc = append(first, last); ulo::Failed(rc)) return rc;
    std::rotate(m_begin + position, m_begin + old_size, m_end);
    return ulo::result::kNoError;
  }

  void clear() noexcept {
    std::destroy(m_begin, m_end);
    m_end = m_begin;
  }

  // Removes [position, position + count), clamped to the elements there are; the block
  // is kept.
  void erase(std::size_t position, std::size_t count) noexcept {
    static_assert(std::is_nothrow_move_assignable_v<T>);
    const std::size_t n = size();
    if (position >= n) return;
    if (count > n - position) count = n - position;
    T* const tail = std::move(m_begin + position + count, m_end, m_begin + position);
    std::destroy(tail, m_end);
    m_end = tail;
  }

 private:
  static T* allocate(std::size_t n) noexcept {
    return static_cast<T*>(Traits::allocate(n * sizeof(T)));
  }

  static void relocate(T* first, T* last, T* to) noexcept {
    for (; first != last; ++first, ++to) {
      ::new (static_cast<void*>(to)) T(std::move(*first));
      first->~T();
    }
  }

  void install(T* block, std::size_t count, std::size_t capacity) noexcept {
    if (m_begin != nullptr) Traits::deallocate(m_begin, this->capacity() * sizeof(T));
    m_begin = block;
    m_end = block + count;
    m_capacity_end = block + capacity;
  }

  void free_block() noexcept {
    std::destroy(m_begin, m_end);
    if (m_begin != nullptr) Traits::deallocate(m_begin, capacity() * sizeof(T));
    m_begin = m_end = m_capacity_end = nullptr;
  }

  // Room for n more elements by the growth rule.
  ulo::ResultCode make_room(std::size_t n) noexcept {
    const std::size_t count = size();
    if (n > kMaxCount - count) return ulo::result::kOutOfMemory;
    if (capacity() - count >= n) return ulo::result::kNoError;
    const std::size_t wanted = detail::GrownCapacity(capacity(), count + n);
    return reserve(wanted < kMaxCount ? wanted : kMaxCount);
  }

  template <class Arg>
  ulo::ResultCode emplace_back(Arg&& value) noexcept {
    const std::size_t count = size();
    if (m_end != m_capacity_end) {
      ::new (static_cast<void*>(m_end)) T(std::forward<Arg>(value));
      ++m_end;
      return ulo::result::kNoError;
    }
    if (count >= kMaxCount) return ulo::result::kOutOfMemory;
    const std::size_t wanted = detail::GrownCapacity(capacity(), count + 1);
    const std::size_t new_capacity = wanted < kMaxCount ? wanted : kMaxCount;
    T* block = allocate(new_capacity);
    if (block == nullptr) return ulo::result::kOutOfMemory;
    // The value may be one of our own elements: copy it before the old block goes.
    ::new (static_cast<void*>(block + count)) T(std::forward<Arg>(value));
    relocate(m_begin, m_end, block);
    install(block, count + 1, new_capacity);
    return ulo::result::kNoError;
  }

  T* m_begin = nullptr;
  T* m_end = nullptr;
  T* m_capacity_end = nullptr;
};

}  // namespace ulo_px
