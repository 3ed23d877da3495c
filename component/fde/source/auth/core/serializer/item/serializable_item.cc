#include "auth/core/serializer/item/serializable_item.h"

#include <cstring>
#include <new>

#include "auth/core/serializer/item/value_converters.h"
#include "component/ulo/util/trace/operation.h"

namespace fde::auth::core {

namespace {

using ulo::trace_level::kPrint;

// Every step below is one named step: a failure writes one line at level 300 under the
// step's name and passes its code on.

// offset + width must fit in 32 bits and lie inside the view.
ulo::ResultCode ValidateRange(std::string_view step, std::size_t viewSize, std::uint32_t offset,
                              std::uint64_t width) noexcept {
  const ulo::trace::Function fn(step);
  const std::uint64_t end = static_cast<std::uint64_t>(offset) + width;
  ULO_FAIL_IF(fn, end > 0xFFFFFFFFu, ulo::result::kInvalidArgument)
      << "Result overflow for " << offset << " + " << width;
  ULO_FAIL_IF(fn, end > viewSize, ulo::result::kInvalidArgument)
      << "Invalid range! Size:" << viewSize << ", offset:" << offset << ", end:" << end;
  return ulo::result::kNoError;
}

struct SignatureStep {
  const char* validateName;
  const char* checkName;
  unsigned char byte;
};

constexpr SignatureStep kItemHeader{"fde::auth::core::WithTraceError<ItemHeader>::ValidateRange",
                                    "fde::auth::core::WithTraceError<ItemHeader>::ReadAndCheckSignature",
                                    item_format::kHeader};
constexpr SignatureStep kItemDelimiter{"fde::auth::core::WithTraceError<ItemDelimiter>::ValidateRange",
                                       "fde::auth::core::WithTraceError<ItemDelimiter>::ReadAndCheckSignature",
                                       item_format::kDelimiter};
constexpr SignatureStep kItemFooter{"fde::auth::core::WithTraceError<ItemFooter>::ValidateRange",
                                    "fde::auth::core::WithTraceError<ItemFooter>::ReadAndCheckSignature",
                                    item_format::kFooter};

constexpr const char* kItemSizeRange = "fde::auth::core::WithTraceError<ItemSize>::ValidateRange";
constexpr const char* kItemDataRange = "fde::auth::core::WithTraceError<ItemData>::ValidateRange";

ulo::ResultCode ReadAndCheckSignature(const SignatureStep& step, ByteView input, std::uint32_t& offset) noexcept {
  if (const ulo::ResultCode rc = ValidateRange(step.validateName, input.size(), offset, 2); ulo::Failed(rc))
    return rc;
  const ulo::trace::Function fn(step.checkName);
  ULO_FAIL_IF(fn, input[offset] != step.byte || input[offset + 1] != step.byte, ulo::result::kInvalidSignature)
      << "Invalid signature";
  offset += 2;
  return ulo::result::kNoError;
}

// A length field and the string it announces. The range is checked before anything is
// allocated for the string, so a length never costs more memory than the input holds.
ulo::ResultCode ReadString(ByteView input, std::uint32_t& offset, ByteVector& out) noexcept {
  if (const ulo::ResultCode rc = ValidateRange(kItemSizeRange, input.size(), offset, 4); ulo::Failed(rc)) return rc;
  ByteVector lengthBytes;
  {
    const ulo::trace::Function fn("fde::auth::core::WithTraceError<ItemSize>::ResizeBlob");
    ULO_RETURN_IF_FAILED(fn, fde::crypto::CopyBytes(input.data() + offset, input.data() + offset + 4, lengthBytes))
        << "Failed to resize buffer";
  }
  std::uint32_t position = offset + 4;
  convert::val::XIntY<unsigned int> length;
  {
    const ulo::trace::Function fn("fde::auth::core::WithTraceError<ItemSize>::ConvertFromBlob");
    ULO_RETURN_IF_FAILED(fn, length.Convert(lengthBytes)) << "Failed to convert";
  }
  if (const ulo::ResultCode rc = ValidateRange(kItemDataRange, input.size(), position, length.value());
      ulo::Failed(rc))
    return rc;
  ByteVector bytes;
  {
    const ulo::trace::Function fn("fde::auth::core::WithTraceError<ItemData>::ResizeBlob");
    ULO_RETURN_IF_FAILED(fn, fde::crypto::CopyBytes(input.data() + position,
                                                    input.data() + position + length.value(), bytes))
        << "Failed to resize buffer";
  }
  offset = position + length.value();
  out = std::move(bytes);
  return ulo::result::kNoError;
}

// Writes a length field and its string at `offset` into the sized buffer.
ulo::ResultCode WriteString(const ByteVector& string, ByteVector& buffer,
                            std::uint32_t& offset) noexcept {
  ByteVector lengthBytes;
  {
    const ulo::trace::Function fn("fde::auth::core::WithTraceError<ItemSize>::ConvertToBlob");
    ULO_RETURN_IF_FAILED(
        fn, convert::bin::XIntY<unsigned int>(static_cast<unsigned int>(string.size())).Convert(lengthBytes))
        << "Failed to convert";
  }
  if (const ulo::ResultCode rc = ValidateRange(kItemSizeRange, buffer.size(), offset, 4); ulo::Failed(rc)) return rc;
  std::memcpy(buffer.data() + offset, lengthBytes.data(), 4);
  if (const ulo::ResultCode rc = ValidateRange(kItemDataRange, buffer.size(), offset + 4, string.size());
      ulo::Failed(rc))
    return rc;
  if (!string.empty()) std::memcpy(buffer.data() + offset + 4, string.data(), string.size());
  offset += 4 + static_cast<std::uint32_t>(string.size());
  return ulo::result::kNoError;
}

ulo::ResultCode WriteSignature(const SignatureStep& step, ByteVector& buffer, std::uint32_t& offset) noexcept {
  if (const ulo::ResultCode rc = ValidateRange(step.validateName, buffer.size(), offset, 2); ulo::Failed(rc))
    return rc;
  buffer[offset] = step.byte;
  buffer[offset + 1] = step.byte;
  offset += 2;
  return ulo::result::kNoError;
}

}  // namespace

ulo::ResultCode item_format::WireSize(std::uint64_t nameSize, std::uint64_t dataSize, std::uint32_t& total) noexcept {
  const ulo::trace::Function fn("fde::auth::core::WithTraceError<Buffer>::ComputeSize");
  // Each operand is checked alone first, so the sum below cannot wrap in 64 bits either.
  const bool fits = nameSize <= 0xFFFFFFFFu && dataSize <= 0xFFFFFFFFu &&
                    kOverhead + nameSize + dataSize <= 0xFFFFFFFFu;
  ULO_FAIL_IF(fn, !fits, ulo::result::kInvalidArgument)
      << "Result overflow for " << (kOverhead + (nameSize <= 0xFFFFFFFFu ? nameSize : 0xFFFFFFFFu)) << " + "
      << dataSize;
  total = static_cast<std::uint32_t>(kOverhead + nameSize + dataSize);
  return ulo::result::kNoError;
}

ulo::ResultCode NamedValueItem::Set(ByteView name, ByteVector&& data) noexcept {
  return Set(name.data(), name.size(), std::move(data));
}

ulo::ResultCode NamedValueItem::Set(const unsigned char* name, std::size_t nameSize, ByteVector&& data) noexcept {
  const ulo::trace::Function fn("fde::auth::core::NamedValueItem::Set");
  ByteVector nameCopy;
  ULO_RETURN_IF_FAILED(fn, fde::crypto::CopyBytes(name, name + nameSize, nameCopy)) << "Failed to copy name";
  Replace(std::move(nameCopy), std::move(data));
  return ulo::result::kNoError;
}

ulo::ResultCode NamedValueItem::Set(const unsigned char* name, std::size_t nameSize, const ByteVector& data) noexcept {
  const ulo::trace::Function fn("fde::auth::core::NamedValueItem::Set");
  ByteVector dataCopy;
  ULO_RETURN_IF_FAILED(fn, CopyBytes(data, dataCopy)) << "Failed to copy data";
  ByteVector nameCopy;
  ULO_RETURN_IF_FAILED(fn, fde::crypto::CopyBytes(name, name + nameSize, nameCopy)) << "Failed to copy name";
  Replace(std::move(nameCopy), std::move(dataCopy));
  return ulo::result::kNoError;
}

bool NamedValueItem::NameEquals(ByteView name) const noexcept {
  return name.size() == name_.size() && (name.empty() || std::memcmp(name.data(), name_.data(), name.size()) == 0);
}

ulo::ResultCode SerializableItem::Save(ByteVector& output) const noexcept {
  const ulo::trace::Function fn("fde::auth::core::SerializableItem::Save");
  fn.Begin(kPrint);
  std::uint32_t total = 0;
  if (const ulo::ResultCode rc = item_format::WireSize(name_.size(), data_.size(), total); ulo::Failed(rc)) return rc;
  ByteVector buffer;
  {
    const ulo::trace::Function step("fde::auth::core::WithTraceError<Buffer>::ResizeBlob");
    ULO_RETURN_IF_FAILED(step, fde::crypto::ResizeBytes(buffer, total)) << "Failed to resize buffer";
  }
  std::uint32_t offset = 0;
  if (const ulo::ResultCode rc = WriteSignature(kItemHeader, buffer, offset); ulo::Failed(rc)) return rc;
  if (const ulo::ResultCode rc = WriteString(name_, buffer, offset);
      ulo::Failed(rc))
    return rc;
  if (const ulo::ResultCode rc = WriteSignature(kItemDelimiter, buffer, offset); ulo::Failed(rc)) return rc;
  if (const ulo::ResultCode rc = WriteString(data_, buffer, offset);
      ulo::Failed(rc))
    return rc;
  if (const ulo::ResultCode rc = WriteSignature(kItemFooter, buffer, offset); ulo::Failed(rc)) return rc;
  output = std::move(buffer);
  fn.End(ulo::result::kNoError, kPrint);
  return ulo::result::kNoError;
}

ulo::ResultCode SerializableItem::Load(ByteView input, std::uint32_t& consumed) noexcept {
  const ulo::trace::Function fn("fde::auth::core::SerializableItem::Load");
  fn.Begin(kPrint);
  std::unique_ptr<read::Context> context;
  ULO_RETURN_IF_FAILED(fn, read::CreateContext(input, context)) << "Invalid input";
  ULO_RETURN_IF_FAILED(fn, read::LoadData(input, *context)) << "Failed to read item";
  ULO_RETURN_IF_FAILED(fn, read::ValidateAndSet(*context, *this, consumed)) << "Failed to validate and set";
  fn.End(ulo::result::kNoError, kPrint);
  return ulo::result::kNoError;
}

namespace read {

ulo::ResultCode CreateContext(ByteView input, std::unique_ptr<Context>& context) noexcept {
  const ulo::trace::Function fn("fde::auth::core::read::CreateContext");
  ULO_FAIL_IF(fn, input.size() < item_format::kOverhead, ulo::result::kInvalidSize)
      << "Invalid size! Minimal size:" << item_format::kOverhead << ", actual size:" << input.size() << ".";
  std::unique_ptr<Context> fresh(new (std::nothrow) Context{});
  ULO_FAIL_IF(fn, fresh == nullptr, ulo::result::kOutOfMemory) << "Failed to allocate context";
  fresh->size = item_format::kOverhead;
  context = std::move(fresh);
  return ulo::result::kNoError;
}

ulo::ResultCode LoadData(ByteView input, Context& context) noexcept {
  std::uint32_t offset = context.offset;
  if (const ulo::ResultCode rc = ReadAndCheckSignature(kItemHeader, input, offset); ulo::Failed(rc)) return rc;
  if (const ulo::ResultCode rc = ReadString(input, offset, context.name); ulo::Failed(rc)) return rc;
  if (const ulo::ResultCode rc = ReadAndCheckSignature(kItemDelimiter, input, offset); ulo::Failed(rc)) return rc;
  if (const ulo::ResultCode rc = ReadString(input, offset, context.data); ulo::Failed(rc)) return rc;
  if (const ulo::ResultCode rc = ReadAndCheckSignature(kItemFooter, input, offset); ulo::Failed(rc)) return rc;
  context.offset = offset;
  return ulo::result::kNoError;
}

ulo::ResultCode ValidateAndSet(Context& context, NamedValueItem& item, std::uint32_t& consumed) noexcept {
  // The ranges read were checked to end inside 32 bits, so this sum cannot wrap.
  const std::uint64_t size = std::uint64_t{item_format::kOverhead} + context.name.size() + context.data.size();
  if (size != context.offset) return ulo::result::kUnexpected;
  context.size = static_cast<std::uint32_t>(size);
  item.Replace(std::move(context.name), std::move(context.data));
  consumed = context.offset;
  context = Context{};
  return ulo::result::kNoError;
}

}  // namespace read

}  // namespace fde::auth::core
