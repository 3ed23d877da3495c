#pragma once
// The steps of the item reader and writer. Each step type names one part of the wire form;
// WithTraceError<Step> runs an operation of that part and, when it fails, writes one line
// at level 300 under "fde::auth::core::WithTraceError<Step>::Operation" with the code and
// the step's text, and passes the code on. Steps that only group others (ReadItem,
// WriteItem) add no line of their own, so a failure is reported once, where it happened.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "auth/core/common/byte_strings.h"
#include "auth/core/serializer/item/value_converters.h"
#include "component/ulo/util/trace/operation.h"

namespace fde::auth::core {

namespace step {
struct ItemHeader {
  static constexpr char kName[] = "ItemHeader";
  static constexpr unsigned char kSignature = 0xAA;
};
struct ItemDelimiter {
  static constexpr char kName[] = "ItemDelimiter";
  static constexpr unsigned char kSignature = 0xBB;
};
struct ItemFooter {
  static constexpr char kName[] = "ItemFooter";
  static constexpr unsigned char kSignature = 0xCC;
};
// The length field before a string, and the string itself.
struct ItemSize {
  static constexpr char kName[] = "ItemSize";
};
struct ItemData {
  static constexpr char kName[] = "ItemData";
};
// The two strings as read and as written, and the writer's buffer.
struct ItemName {
  static constexpr char kName[] = "ItemName";
};
struct Name {
  static constexpr char kName[] = "Name";
};
struct Data {
  static constexpr char kName[] = "Data";
};
struct Buffer {
  static constexpr char kName[] = "Buffer";
};
}  // namespace step

namespace detail {

// The texts joined at compile time, with a terminating zero.
template <std::size_t... N>
consteval auto Join(const char (&... parts)[N]) {
  std::array<char, (N + ...) - sizeof...(N) + 1> out{};
  std::size_t at = 0;
  ((std::copy_n(parts, N - 1, out.begin() + at), at += N - 1), ...);
  return out;
}

template <class Step>
struct StepNames {
  static constexpr auto kValidateRange = Join("fde::auth::core::WithTraceError<", Step::kName, ">::ValidateRange");
  static constexpr auto kReadAndCheckSignature =
      Join("fde::auth::core::WithTraceError<", Step::kName, ">::ReadAndCheckSignature");
  static constexpr auto kResizeBlob = Join("fde::auth::core::WithTraceError<", Step::kName, ">::ResizeBlob");
  static constexpr auto kConvertToBlob = Join("fde::auth::core::WithTraceError<", Step::kName, ">::ConvertToBlob");
  static constexpr auto kConvertFromBlob = Join("fde::auth::core::WithTraceError<", Step::kName, ">::ConvertFromBlob");
  static constexpr auto kComputeSize = Join("fde::auth::core::WithTraceError<", Step::kName, ">::ComputeSize");
};

template <std::size_t N>
constexpr std::string_view View(const std::array<char, N>& text) noexcept {
  return std::string_view(text.data(), N - 1);
}

}  // namespace detail

template <class Step>
class WithTraceError {
  using Names = detail::StepNames<Step>;

 public:
  // offset + width must fit in 32 bits and end inside the view: 0x80000046, "Result
  // overflow for offset + width" or "Invalid range! Size:..., offset:..., end:...".
  static ulo::ResultCode ValidateRange(std::size_t viewSize, std::uint32_t offset, std::uint64_t width) noexcept {
    const ulo::trace::Function fn(detail::View(Names::kValidateRange));
    const std::uint64_t end = static_cast<std::uint64_t>(offset) + width;
    ULO_FAIL_IF(fn, end > 0xFFFFFFFFu, ulo::result::kInvalidArgument)
        << "Result overflow for " << offset << " + " << width;
    ULO_FAIL_IF(fn, end > viewSize, ulo::result::kInvalidArgument)
        << "Invalid range! Size:" << viewSize << ", offset:" << offset << ", end:" << end;
    return ulo::result::kNoError;
  }

  // The step's two signature bytes at `offset` (0x8000005A "Invalid signature"); `offset`
  // moves past them.
  static ulo::ResultCode ReadAndCheckSignature(ByteView input, std::uint32_t& offset) noexcept {
    if (const ulo::ResultCode rc = ValidateRange(input.size(), offset, 2); ulo::Failed(rc)) return rc;
    const ulo::trace::Function fn(detail::View(Names::kReadAndCheckSignature));
    ULO_FAIL_IF(fn, input[offset] != Step::kSignature || input[offset + 1] != Step::kSignature,
                ulo::result::kInvalidSignature)
        << "Invalid signature";
    offset += 2;
    return ulo::result::kNoError;
  }

  template <class Traits>
  static ulo::ResultCode WriteSignature(ulo_px::vector_t<unsigned char, Traits>& buffer,
                                        std::uint32_t& offset) noexcept {
    if (const ulo::ResultCode rc = ValidateRange(buffer.size(), offset, 2); ulo::Failed(rc)) return rc;
    buffer[offset] = Step::kSignature;
    buffer[offset + 1] = Step::kSignature;
    offset += 2;
    return ulo::result::kNoError;
  }

  // A copy of [first, last) replacing `out`; "Failed to resize buffer".
  static ulo::ResultCode ResizeBlob(const unsigned char* first, const unsigned char* last, ByteVector& out) noexcept {
    const ulo::trace::Function fn(detail::View(Names::kResizeBlob));
    ULO_RETURN_IF_FAILED(fn, fde::crypto::CopyBytes(first, last, out)) << "Failed to resize buffer";
    return ulo::result::kNoError;
  }

  // `out` resized to `size` zero bytes; "Failed to resize buffer".
  template <class Traits>
  static ulo::ResultCode ResizeBlob(ulo_px::vector_t<unsigned char, Traits>& out, std::size_t size) noexcept {
    const ulo::trace::Function fn(detail::View(Names::kResizeBlob));
    ULO_RETURN_IF_FAILED(fn, fde::crypto::ResizeBytes(out, size)) << "Failed to resize buffer";
    return ulo::result::kNoError;
  }

  // A length as its four big-endian bytes and back; "Failed to convert".
  static ulo::ResultCode ConvertToBlob(std::uint32_t value, ByteVector& out) noexcept {
    const ulo::trace::Function fn(detail::View(Names::kConvertToBlob));
    ULO_RETURN_IF_FAILED(fn, convert::bin::XIntY<unsigned int>(value).Convert(out)) << "Failed to convert";
    return ulo::result::kNoError;
  }
  static ulo::ResultCode ConvertFromBlob(const ByteVector& bytes, std::uint32_t& value) noexcept {
    const ulo::trace::Function fn(detail::View(Names::kConvertFromBlob));
    convert::val::XIntY<unsigned int> converter(value);
    ULO_RETURN_IF_FAILED(fn, converter.Convert(bytes)) << "Failed to convert";
    value = converter.value();
    return ulo::result::kNoError;
  }

  // 14 + N + D when it fits in 32 bits, found before any 32-bit sum is formed.
  static ulo::ResultCode ComputeSize(std::uint64_t nameSize, std::uint64_t dataSize, std::uint32_t& total) noexcept {
    const ulo::trace::Function fn(detail::View(Names::kComputeSize));
    constexpr std::uint64_t kOverhead = 14;
    // Each operand is checked alone first, so the sum below cannot wrap in 64 bits either.
    const bool fits =
        nameSize <= 0xFFFFFFFFu && dataSize <= 0xFFFFFFFFu && kOverhead + nameSize + dataSize <= 0xFFFFFFFFu;
    ULO_FAIL_IF(fn, !fits, ulo::result::kInvalidArgument)
        << "Result overflow for " << (kOverhead + std::min<std::uint64_t>(nameSize, 0xFFFFFFFFu)) << " + "
        << dataSize;
    total = static_cast<std::uint32_t>(kOverhead + nameSize + dataSize);
    return ulo::result::kNoError;
  }

  // A length field and the string it announces into `out`. The range is checked before
  // anything is allocated for the string, so a length never costs more memory than the
  // input holds.
  static ulo::ResultCode ReadItem(ByteView input, std::uint32_t& offset, ByteVector& out) noexcept {
    using Size = WithTraceError<step::ItemSize>;
    using Bytes = WithTraceError<step::ItemData>;
    if (const ulo::ResultCode rc = Size::ValidateRange(input.size(), offset, 4); ulo::Failed(rc)) return rc;
    ByteVector lengthBytes;
    if (const ulo::ResultCode rc = Size::ResizeBlob(input.data() + offset, input.data() + offset + 4, lengthBytes);
        ulo::Failed(rc))
      return rc;
    const std::uint32_t position = offset + 4;
    std::uint32_t length = 0;
    if (const ulo::ResultCode rc = Size::ConvertFromBlob(lengthBytes, length); ulo::Failed(rc)) return rc;
    if (const ulo::ResultCode rc = Bytes::ValidateRange(input.size(), position, length); ulo::Failed(rc)) return rc;
    ByteVector bytes;
    if (const ulo::ResultCode rc = Bytes::ResizeBlob(input.data() + position, input.data() + position + length, bytes);
        ulo::Failed(rc))
      return rc;
    offset = position + length;
    out = std::move(bytes);
    return ulo::result::kNoError;
  }

  // A length field and `string` at `offset` into the sized buffer.
  template <class Traits>
  static ulo::ResultCode WriteItem(ByteView string, ulo_px::vector_t<unsigned char, Traits>& buffer,
                                   std::uint32_t& offset) noexcept {
    using Size = WithTraceError<step::ItemSize>;
    using Bytes = WithTraceError<step::ItemData>;
    ByteVector lengthBytes;
    if (const ulo::ResultCode rc = Size::ConvertToBlob(static_cast<std::uint32_t>(string.size()), lengthBytes);
        ulo::Failed(rc))
      return rc;
    if (const ulo::ResultCode rc = Size::ValidateRange(buffer.size(), offset, 4); ulo::Failed(rc)) return rc;
    std::memcpy(buffer.data() + offset, lengthBytes.data(), 4);
    if (const ulo::ResultCode rc = Bytes::ValidateRange(buffer.size(), offset + 4, string.size()); ulo::Failed(rc))
      return rc;
    if (!string.empty()) std::memcpy(buffer.data() + offset + 4, string.data(), string.size());
    offset += 4 + static_cast<std::uint32_t>(string.size());
    return ulo::result::kNoError;
  }
};

}  // namespace fde::auth::core
