#pragma once
// The framework's growable array over the framework allocator handle. Element
// counts are 32-bit: the largest count is 0xFFFFFFFF / sizeof(T). Growth doubles
// the size, never below 4 slots; every growth path leaves the vector unchanged
// when it throws.

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <stdexcept>
#include <type_traits>
#include <utility>

#include "component/ulo/rtl/allocator.h"
#include "component/ulo/types/string.h"

namespace ulo::types {

// Selects the byte-vector constructor that starts with n zero bytes.
struct zero_filled_t {
  explicit zero_filled_t() = default;
};
inline constexpr zero_filled_t zero_filled{};

namespace detail {

inline constexpr std::size_t kVectorMinimumCapacity = 4;

// Capacity after growing by one element: 1 for an empty vector, else twice the
// size (capped at the largest count); at least 4.
constexpr std::size_t VectorCapacityForOneMore(std::size_t size, std::size_t largest) noexcept {
  std::size_t capacity = size == 0 ? 1 : (size * 2 < largest ? size * 2 : largest);
  return capacity < kVectorMinimumCapacity ? kVectorMinimumCapacity : capacity;
}

// Capacity after appending n bytes to a byte vector of `size` bytes (n is
// already known to fit): size + n when n is larger than the size, else twice
// the size capped at the largest count; at least 4.
constexpr std::size_t VectorCapacityForBytes(std::size_t size, std::size_t n,
                                             std::size_t largest) noexcept {
  std::size_t capacity = size < n ? size + n : (size * 2 < largest ? size * 2 : largest);
  return capacity < kVectorMinimumCapacity ? kVectorMinimumCapacity : capacity;
}

}  // namespace detail

template <class T, class Alloc = ulo::abi_v1_allocator>
class vector_t {
 public:
  using value_type = T;
  using size_type = std::uint32_t;
  using iterator = T*;
  using const_iterator = const T*;
  using allocator_type = Alloc;

  static constexpr std::size_t kMaxCount = 0xFFFFFFFFu / sizeof(T);

  vector_t() noexcept = default;
  explicit vector_t(const Alloc& allocator) noexcept : m_allocator(allocator) {}

  // Room for n elements; no block for n = 0.
  vector_t(with_capacity_t, std::size_t n, const Alloc& allocator = Alloc())
      : m_allocator(allocator) {
    if (n == 0) return;
    if (n > kMaxCount) throw std::length_error("vector::reserve");
    m_begin = m_end = allocate(n);
    m_capacity_end = m_begin + n;
  }

  // n zero bytes.
  vector_t(zero_filled_t, std::size_t n, const Alloc& allocator = Alloc())
    requires(sizeof(T) == 1 && std::is_trivial_v<T>)
      : m_allocator(allocator) {
    if (n == 0) return;
    if (n > kMaxCount) throw std::length_error("construct");
    m_begin = allocate(n);
    std::memset(m_begin, 0, n);
    m_end = m_capacity_end = m_begin + n;
  }

  vector_t(const vector_t& other) : m_allocator(other.m_allocator) {
    const std::size_t count = other.size();
    if (count > kMaxCount) throw std::length_error("construct");
    if (count == 0) return;
    T* block = allocate(count);
    try {
      std::uninitialized_copy(other.m_begin, other.m_end, block);
    } catch (...) {
      m_allocator.deallocate(block);
      throw;
    }
    m_begin = block;
    m_end = m_capacity_end = block + count;
  }

  vector_t(vector_t&& other) noexcept
      : m_begin(std::exchange(other.m_begin, nullptr)),
        m_end(std::exchange(other.m_end, nullptr)),
        m_capacity_end(std::exchange(other.m_capacity_end, nullptr)),
        m_allocator(other.m_allocator) {}

  vector_t& operator=(const vector_t& other) {
    if (this != &other) {
      vector_t copy(other);
      swap(copy);
    }
    return *this;
  }

  vector_t& operator=(vector_t&& other) noexcept {
    if (this != &other) {
      vector_t taken(std::move(other));
      swap(taken);
    }
    return *this;
  }

  ~vector_t() {
    std::destroy(m_begin, m_end);
    if (m_begin != nullptr) m_allocator.deallocate(m_begin);
  }

  // --- Access -----------------------------------------------------------------
  size_type size() const noexcept { return static_cast<size_type>(m_end - m_begin); }
  size_type capacity() const noexcept { return static_cast<size_type>(m_capacity_end - m_begin); }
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
  const Alloc& get_allocator() const noexcept { return m_allocator; }

  // --- Modifiers ----------------------------------------------------------------
  void clear() noexcept {
    std::destroy(m_begin, m_end);
    m_end = m_begin;
  }

  // Exactly n slots when the capacity is smaller.
  void reserve(std::size_t n) {
    if (capacity() >= n) return;
    if (n > kMaxCount) throw std::length_error("vector::reserve");
    T* block = allocate(n);
    const std::size_t count = size();
    relocate(m_begin, m_end, block);
    install(block, count, n);
  }

  void push_back(const T& value) { emplace_at(size(), "vector::append", value); }
  void push_back(T&& value) { emplace_at(size(), "vector::append", std::move(value)); }

  template <class... Args>
  T& emplace_back(Args&&... args) {
    return *emplace_at(size(), "vector::append", std::forward<Args>(args)...);
  }

  iterator insert(const_iterator where, const T& value) {
    return emplace_at(static_cast<std::size_t>(where - m_begin), "vector::insert", value);
  }
  iterator insert(const_iterator where, T&& value) {
    return emplace_at(static_cast<std::size_t>(where - m_begin), "vector::insert", std::move(value));
  }

  // Appends n zero bytes; returns the new end.
  T* append_zeroed(std::size_t n)
    requires(sizeof(T) == 1 && std::is_trivial_v<T>)
  {
    const std::size_t count = size();
    if (static_cast<std::size_t>(m_capacity_end - m_end) >= n) {
      std::memset(m_end, 0, n);
      m_end += n;
      return m_end;
    }
    if (n > kMaxCount - count) throw std::length_error("vector::append");
    const std::size_t capacity = detail::VectorCapacityForBytes(count, n, kMaxCount);
    T* block = allocate(capacity);
    std::memset(block + count, 0, n);
    if (count != 0) std::memcpy(block, m_begin, count);
    install(block, count + n, capacity);
    return m_end;
  }

  void swap(vector_t& other) noexcept {
    std::swap(m_begin, other.m_begin);
    std::swap(m_end, other.m_end);
    std::swap(m_capacity_end, other.m_capacity_end);
    m_allocator.swap(other.m_allocator);
  }

 private:
  T* allocate(std::size_t n) const { return m_allocator.template allocate_array<T>(n); }

  // Moves [first, last) into raw storage at `to` and destroys the sources.
  static void relocate(T* first, T* last, T* to) noexcept {
    static_assert(std::is_nothrow_move_constructible_v<T>,
                  "vector_t relocates its elements and needs a non-throwing move");
    for (; first != last; ++first, ++to) {
      ::new (static_cast<void*>(to)) T(std::move(*first));
      first->~T();
    }
  }

  // Frees the old block (its elements already relocated) and takes `block`.
  void install(T* block, std::size_t count, std::size_t capacity) noexcept {
    if (m_begin != nullptr) m_allocator.deallocate(m_begin);
    m_begin = block;
    m_end = block + count;
    m_capacity_end = block + capacity;
  }

  template <class... Args>
  T* emplace_at(std::size_t position, const char* overflow_text, Args&&... args) {
    assert(position <= size());
    const std::size_t count = size();
    if (m_end != m_capacity_end) {
      if (position == count) {
        ::new (static_cast<void*>(m_end)) T(std::forward<Args>(args)...);
        ++m_end;
        return m_begin + position;
      }
      // The argument may be one of our own elements: build it before shifting.
      T value(std::forward<Args>(args)...);
      ::new (static_cast<void*>(m_end)) T(std::move(m_end[-1]));
      ++m_end;
      std::move_backward(m_begin + position, m_end - 2, m_end - 1);
      m_begin[position] = std::move(value);
      return m_begin + position;
    }
    if (count == kMaxCount) throw std::length_error(overflow_text);
    const std::size_t capacity = detail::VectorCapacityForOneMore(count, kMaxCount);
    T* block = allocate(capacity);
    // The new element first: the argument may refer to an element that the
    // relocation below is about to move away.
    try {
      ::new (static_cast<void*>(block + position)) T(std::forward<Args>(args)...);
    } catch (...) {
      m_allocator.deallocate(block);
      throw;
    }
    relocate(m_begin, m_begin + position, block);
    relocate(m_begin + position, m_end, block + position + 1);
    install(block, count + 1, capacity);
    return m_begin + position;
  }

  T* m_begin = nullptr;
  T* m_end = nullptr;
  T* m_capacity_end = nullptr;
  Alloc m_allocator;
};

template <class T, class Alloc>
void swap(vector_t<T, Alloc>& a, vector_t<T, Alloc>& b) noexcept {
  a.swap(b);
}

}  // namespace ulo::types
