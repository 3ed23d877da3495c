#pragma once
// One item of the authentication data: a name and a byte string of data, framed on disk as
//
//   AA AA | N (u32, big-endian) | name | BB BB | D (u32, big-endian) | data | CC CC
//
// 14 + N + D bytes, nothing else: no alignment, no checksum, no version. Names are byte
// strings compared exactly (the serializers store them with their terminating zero byte);
// data is opaque here, often further items. Every size fits in 32 bits.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <utility>

#include "auth/core/common/byte_strings.h"
#include "component/ulo/result/result_code.h"

namespace fde::auth::core {

// A read-only run of bytes that someone else owns.
using ByteView = std::span<const unsigned char>;

template <class Traits>
ByteView ViewOf(const ulo_px::vector_t<unsigned char, Traits>& bytes) noexcept {
  return ByteView(bytes.data(), bytes.size());
}

class NamedValueItem {
 public:
  NamedValueItem() noexcept = default;
  NamedValueItem(NamedValueItem&&) noexcept = default;
  NamedValueItem& operator=(NamedValueItem&&) noexcept = default;

  // Each copies the name (and, by constant reference, the data) first and changes the item
  // only when every copy succeeded. "Failed to copy name" / "Failed to copy data".
  ulo::ResultCode Set(ByteView name, ByteVector&& data) noexcept;
  ulo::ResultCode Set(const unsigned char* name, std::size_t nameSize, ByteVector&& data) noexcept;
  ulo::ResultCode Set(const unsigned char* name, std::size_t nameSize, const ByteVector& data) noexcept;

  // The same size and bytes; two empty names are equal.
  bool NameEquals(ByteView name) const noexcept;

  // Takes both vectors over in one step that cannot fail.
  void Replace(ByteVector&& name, ByteVector&& data) noexcept {
    name_ = std::move(name);
    data_ = std::move(data);
  }

  const ByteVector& data() const noexcept { return data_; }
  ByteVector& data() noexcept { return data_; }
  const ByteVector& name() const noexcept { return name_; }

 protected:
  ByteVector data_;
  ByteVector name_;
};

class SerializableItem : public NamedValueItem {
 public:
  // Replaces `output` by exactly the item's wire form; unchanged on failure. The secure
  // form is for an item whose wire form is a section's plaintext.
  ulo::ResultCode Save(ByteVector& output) const noexcept;
  ulo::ResultCode Save(SecureByteVector& output) const noexcept;
  // Reads one item from the front of `input`; bytes after its footer are not looked at.
  // On success the name and data are replaced and `consumed` is 14 + N + D; on failure
  // neither changes. No length is allocated before it is checked against the input.
  ulo::ResultCode Load(ByteView input, std::uint32_t& consumed) noexcept;
};

namespace item_format {
inline constexpr std::uint32_t kOverhead = 14;
inline constexpr unsigned char kHeader = 0xAA;
inline constexpr unsigned char kDelimiter = 0xBB;
inline constexpr unsigned char kFooter = 0xCC;

// 14 + N + D when it fits in 32 bits; 0x80000046 "Result overflow for ..." otherwise, found
// before any 32-bit sum is formed.
ulo::ResultCode WireSize(std::uint64_t nameSize, std::uint64_t dataSize, std::uint32_t& total) noexcept;
// The wire form of an item of that name and data, replacing `output` (unchanged on
// failure): what SerializableItem::Save writes, without an item to hold the data first.
ulo::ResultCode Write(ByteView name, ByteView data, ByteVector& output) noexcept;
ulo::ResultCode Write(ByteView name, ByteView data, SecureByteVector& output) noexcept;
}  // namespace item_format

namespace read {

// The state of one Load.
struct Context {
  std::uint32_t offset = 0;  // bytes of the input consumed so far
  std::uint32_t size = 0;    // 14 at creation, 14 + N + D once complete
  ByteVector name;
  ByteVector data;
};

// 0x8000005C "Invalid size! Minimal size:14, actual size:n." below 14 bytes.
ulo::ResultCode CreateContext(ByteView input, std::unique_ptr<Context>& context) noexcept;
// Header, name, delimiter, data, footer; the first failing step ends it.
ulo::ResultCode LoadData(ByteView input, Context& context) noexcept;
// 0x80000040 when 14 + N + D is not what was read; else moves name and data into `item`.
ulo::ResultCode ValidateAndSet(Context& context, NamedValueItem& item, std::uint32_t& consumed) noexcept;

}  // namespace read

}  // namespace fde::auth::core
