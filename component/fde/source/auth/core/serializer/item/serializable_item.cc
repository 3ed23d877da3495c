/*
 * Converts a named value item to and from its wire form: a header signature, the name, a delimiter
 * signature, the data and a footer signature. Writing computes the total size first, fills a
 * buffer of exactly that size in that order and moves it into the output only when every step
 * succeeded. Loading checks the minimum size, reads the five parts into a heap context at a local
 * offset, then moves name and data into the item only if the bytes read equal the overhead plus
 * both lengths. Plain and secure byte vectors share one templated writer.
 */
#include "auth/core/serializer/item/serializable_item.h"

#include <cstring>
#include <new>

#include "auth/core/serializer/item/value_converters.h"
#include "auth/core/serializer/item/with_trace_error.h"
#include "component/ulo/util/trace/operation.h"

namespace fde::auth::core {

namespace {

using ulo::trace_level::kPrint;

}  // namespace

// The total is returned as 32 bits, so a name and data whose combined wire size does not fit fail
// here, before any buffer is allocated.
ulo::ResultCode item_format::WireSize(std::uint64_t nameSize, std::uint64_t dataSize, std::uint32_t& total) noexcept {
  return WithTraceError<step::Buffer>::ComputeSize(nameSize, dataSize, total);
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

// The data is copied before the name, and Replace runs only after both copies succeed, so a failed
// copy leaves the item as it was.
ulo::ResultCode NamedValueItem::Set(const unsigned char* name, std::size_t nameSize, const ByteVector& data) noexcept {
  const ulo::trace::Function fn("fde::auth::core::NamedValueItem::Set");
  ByteVector dataCopy;
  ULO_RETURN_IF_FAILED(fn, CopyBytes(data, dataCopy)) << "Failed to copy data";
  ByteVector nameCopy;
  ULO_RETURN_IF_FAILED(fn, fde::crypto::CopyBytes(name, name + nameSize, nameCopy)) << "Failed to copy name";
  Replace(std::move(nameCopy), std::move(dataCopy));
  return ulo::result::kNoError;
}

// The sizes are compared first, and memcmp is skipped for an empty name, whose data pointer may be
// null.
bool NamedValueItem::NameEquals(ByteView name) const noexcept {
  return name.size() == name_.size() && (name.empty() || std::memcmp(name.data(), name_.data(), name.size()) == 0);
}

namespace {

// The buffer is sized to the computed total before writing, and `offset` advances through the five
// parts in order. Any failure returns with `output` unchanged.
template <class Traits>
ulo::ResultCode WriteWireForm(ByteView name, ByteView data, ulo_px::vector_t<unsigned char, Traits>& output) noexcept {
  std::uint32_t total = 0;
  if (const ulo::ResultCode rc = item_format::WireSize(name.size(), data.size(), total); ulo::Failed(rc)) return rc;
  ulo_px::vector_t<unsigned char, Traits> buffer;
  if (const ulo::ResultCode rc = WithTraceError<step::Buffer>::ResizeBlob(buffer, total); ulo::Failed(rc)) return rc;
  std::uint32_t offset = 0;
  if (const ulo::ResultCode rc = WithTraceError<step::ItemHeader>::WriteSignature(buffer, offset); ulo::Failed(rc))
    return rc;
  if (const ulo::ResultCode rc = WithTraceError<step::Name>::WriteItem(name, buffer, offset); ulo::Failed(rc))
    return rc;
  if (const ulo::ResultCode rc = WithTraceError<step::ItemDelimiter>::WriteSignature(buffer, offset); ulo::Failed(rc))
    return rc;
  if (const ulo::ResultCode rc = WithTraceError<step::Data>::WriteItem(data, buffer, offset); ulo::Failed(rc))
    return rc;
  if (const ulo::ResultCode rc = WithTraceError<step::ItemFooter>::WriteSignature(buffer, offset); ulo::Failed(rc))
    return rc;
  output = std::move(buffer);
  return ulo::result::kNoError;
}

template <class Traits>
ulo::ResultCode SaveItem(const SerializableItem& item, ulo_px::vector_t<unsigned char, Traits>& output) noexcept {
  const ulo::trace::Function fn("fde::auth::core::SerializableItem::Save");
  fn.Begin(kPrint);
  if (const ulo::ResultCode rc = WriteWireForm(ViewOf(item.name()), ViewOf(item.data()), output); ulo::Failed(rc))
    return rc;
  fn.End(ulo::result::kNoError, kPrint);
  return ulo::result::kNoError;
}

}  // namespace

ulo::ResultCode item_format::Write(ByteView name, ByteView data, ByteVector& output) noexcept {
  return WriteWireForm(name, data, output);
}

// The wire form goes into a secure vector here, so a copy of sensitive data built for saving is
// held in the same kind of buffer as the data itself.
ulo::ResultCode item_format::Write(ByteView name, ByteView data, SecureByteVector& output) noexcept {
  return WriteWireForm(name, data, output);
}

ulo::ResultCode SerializableItem::Save(ByteVector& output) const noexcept { return SaveItem(*this, output); }

ulo::ResultCode SerializableItem::Save(SecureByteVector& output) const noexcept { return SaveItem(*this, output); }

ulo::ResultCode SerializableItem::Load(ByteView input, std::uint32_t& consumed) noexcept {
  const ulo::trace::Function fn("fde::auth::core::SerializableItem::Load");
  fn.Begin(kPrint);
  std::unique_ptr<read::Context> context;
  ULO_RETURN_IF_FAILED(fn, read::CreateContext(input, context)) << "Invalid input";
  // The input may be a decrypted section: what a failed read copied out of it is wiped
  // before it is freed (on success the name and data have moved into the item).
  struct WipeContext {
    read::Context& context;
    ~WipeContext() {
      fde::crypto::WipeBytes(context.name.data(), context.name.capacity());
      fde::crypto::WipeBytes(context.data.data(), context.data.capacity());
    }
  } const wipe{*context};
  ULO_RETURN_IF_FAILED(fn, read::LoadData(input, *context)) << "Failed to read item";
  ULO_RETURN_IF_FAILED(fn, read::ValidateAndSet(*context, *this, consumed)) << "Failed to validate and set";
  fn.End(ulo::result::kNoError, kPrint);
  return ulo::result::kNoError;
}

namespace read {

// Input shorter than the fixed overhead cannot hold even an empty name and empty data, so it is
// refused before anything is allocated.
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
  // The parts are read at a local offset, which is stored back only after all five reads succeed,
  // so a failed read leaves `context.offset` unchanged.
  std::uint32_t offset = context.offset;
  if (const ulo::ResultCode rc = WithTraceError<step::ItemHeader>::ReadAndCheckSignature(input, offset); ulo::Failed(rc))
    return rc;
  if (const ulo::ResultCode rc = WithTraceError<step::ItemName>::ReadItem(input, offset, context.name); ulo::Failed(rc))
    return rc;
  if (const ulo::ResultCode rc = WithTraceError<step::ItemDelimiter>::ReadAndCheckSignature(input, offset);
      ulo::Failed(rc))
    return rc;
  if (const ulo::ResultCode rc = WithTraceError<step::ItemData>::ReadItem(input, offset, context.data); ulo::Failed(rc))
    return rc;
  if (const ulo::ResultCode rc = WithTraceError<step::ItemFooter>::ReadAndCheckSignature(input, offset); ulo::Failed(rc))
    return rc;
  context.offset = offset;
  return ulo::result::kNoError;
}

// The load succeeds only if the reads consumed exactly the overhead plus the lengths read. For
// example, a 3-byte name and 5-byte data require `context.offset` to equal the overhead plus 8, or
// the result is kUnexpected.
ulo::ResultCode ValidateAndSet(Context& context, NamedValueItem& item, std::uint32_t& consumed) noexcept {
  // The ranges read were checked to end inside 32 bits, so this sum cannot wrap.
  const std::uint64_t size = std::uint64_t{item_format::kOverhead} + context.name.size() + context.data.size();
  if (size != context.offset) return ulo::result::kUnexpected;
  context.size = static_cast<std::uint32_t>(size);
  item.Replace(std::move(context.name), std::move(context.data));
  consumed = context.offset;
  // The context is reset after its name and data have moved into the item, so the wipe in Load
  // then finds nothing left to clear.
  context = Context{};
  return ulo::result::kNoError;
}

}  // namespace read

}  // namespace fde::auth::core
