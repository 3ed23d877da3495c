#pragma once
// The contexts every record serializer of format 5.0 works in. A record is written by its
// serializer into a holder context (which ends up owning the record's saved collection)
// through a record context (which owns the record's item list); on read the holder carries
// the record's saved collection and the record context the items not yet taken. A record
// context's child slot holds the holder of the next record type in its chain, so one basic
// context reaches every level; `Stub` ends a chain.

#include <cstdint>
#include <memory>
#include <new>
#include <utility>

#include "auth/core/common/memory_input.h"
#include "auth/core/serializer/item/serializable_item_helper.h"
#include "auth/core/serializer/item/value_converters.h"
#include "component/ulo/util/trace/operation.h"

namespace fde::auth::core::serializer::context {

// The child type of a record type without a child in the chain; its slot stays empty.
struct Stub {
  explicit Stub(const BasicContext&) noexcept {}
};

// Scratch buffers and typed readers shared by one record's operations. The second buffer
// wipes itself: it holds a sensitive section's plaintext before encryption or after
// decryption.
struct ValueConverters {
  ByteVector scratch;
  SecureByteVector secureScratch;
  convert::val::DateTimeLong dateTime;
  convert::val::XIntY<unsigned int> u32;
  convert::val::XIntY<unsigned short> u16;
  convert::val::XIntY<unsigned char> u8;
};

// An object of `T` from the heap without exceptions; null when memory runs out.
template <class T, class... Args>
std::unique_ptr<T> MakeUnique(Args&&... args) noexcept {
  return std::unique_ptr<T>(new (std::nothrow) T(std::forward<Args>(args)...));
}

// ---- Write -------------------------------------------------------------------------------

// Write contexts zero what they hold before they free it, as the read side does: a
// record inside an encrypted section gathers its fields here in plaintext.

// The record context on write: the record's items being gathered.
template <const auto& Names, class Next, class Basic = BasicContext>
class InsensitiveSerializationHelper {
 public:
  using NextContext = Next;
  static constexpr const auto& names = Names;

  explicit InsensitiveSerializationHelper(const Basic& basicContext) noexcept : basic(basicContext) {}
  InsensitiveSerializationHelper(const InsensitiveSerializationHelper&) = delete;
  InsensitiveSerializationHelper& operator=(const InsensitiveSerializationHelper&) = delete;
  ~InsensitiveSerializationHelper() {
    SerializableItemHelper::WipeItemData(items);
    fde::crypto::WipeBytes(converters.scratch.data(), converters.scratch.capacity());
  }

  // Appends the child holder's output under `name` and destroys the child; on failure
  // ("failed to add item", 0x8000004D for a name already present) the child stays.
  ulo::ResultCode SaveChildContext(ByteView name) noexcept {
    const ulo::trace::Function fn("fde::auth::core::serializer::context::InsensitiveSerializationHelper::SaveChildContext");
    ULO_FAIL_IF(fn, child == nullptr, ulo::result::kInvalidState) << "failed to add item";
    ULO_RETURN_IF_FAILED(fn, SerializableItemHelper::ConvertAndAppend(name, items, std::move(child->output)))
        << "failed to add item";
    child.reset();
    return ulo::result::kNoError;
  }

  Basic basic;
  ItemList items;
  ValueConverters converters;
  std::unique_ptr<Next> child;
};

// The holder context on write: ends up with the record's saved collection.
template <const auto& Names, class Next, class Basic = BasicContext>
class InsensitiveSerialization {
 public:
  using RecordContext = InsensitiveSerializationHelper<Names, Next, Basic>;

  explicit InsensitiveSerialization(const Basic& basicContext) noexcept : basic(basicContext) {}
  InsensitiveSerialization(const InsensitiveSerialization&) = delete;
  InsensitiveSerialization& operator=(const InsensitiveSerialization&) = delete;
  ~InsensitiveSerialization() {
    fde::crypto::WipeBytes(output.data(), output.capacity());
    fde::crypto::WipeBytes(converters.scratch.data(), converters.scratch.capacity());
  }

  // A fresh record context (empty item list) in the child slot; 0x80000041 without memory.
  ulo::ResultCode CreateChildContext() noexcept {
    std::unique_ptr<RecordContext> fresh = MakeUnique<RecordContext>(basic);
    if (fresh == nullptr) return ulo::result::kOutOfMemory;
    child = std::move(fresh);
    return ulo::result::kNoError;
  }

  // The child's items as one "[collection]" item in the output; then the child goes. On
  // failure the child stays and the output is unchanged.
  ulo::ResultCode SaveChildContext() noexcept { return SaveChildInto(output); }
  // The same into `plaintext` instead of the output, for a section that is encrypted next.
  ulo::ResultCode SaveChildContext(SecureByteVector& plaintext) noexcept { return SaveChildInto(plaintext); }

  Basic basic;
  ByteVector output;
  ValueConverters converters;
  std::unique_ptr<RecordContext> child;

 private:
  template <class Target>
  ulo::ResultCode SaveChildInto(Target& target) noexcept {
    const ulo::trace::Function fn("fde::auth::core::serializer::context::InsensitiveSerialization::SaveChildContext");
    ULO_FAIL_IF(fn, child == nullptr, ulo::result::kInvalidState) << "Failed to save items";
    ULO_RETURN_IF_FAILED(fn, SerializableItemHelper::SaveCollection(child->items, target)) << "Failed to save items";
    child.reset();
    return ulo::result::kNoError;
  }
};

// ---- Read --------------------------------------------------------------------------------

// The record context on read: the record's items not yet taken.
template <const auto& Names, class Next, class Basic = BasicContext>
class InsensitiveDeserializationHelper {
 public:
  using NextContext = Next;
  static constexpr const auto& names = Names;

  explicit InsensitiveDeserializationHelper(const Basic& basicContext) noexcept : basic(basicContext) {}

  // Items left over are unknown fields: refused unless the options carry 2.
  ulo::ResultCode CheckUnknownItems() const noexcept {
    const ulo::trace::Function fn(
        "fde::auth::core::serializer::context::InsensitiveDeserializationHelper::CheckUnknownItems");
    ULO_FAIL_IF(fn, !items.empty() && (basic.options & 2u) == 0, ulo::result::kMoreThan) << "Unknown fields are found!";
    return ulo::result::kNoError;
  }

  Basic basic;
  ItemList items;
  ValueConverters converters;
  std::unique_ptr<Next> child;
};

// The holder context on read: the record's saved collection as found in its parent.
template <const auto& Names, class Next, class Basic = BasicContext>
class InsensitiveDeserialization {
 public:
  using RecordContext = InsensitiveDeserializationHelper<Names, Next, Basic>;

  explicit InsensitiveDeserialization(const Basic& basicContext) noexcept : basic(basicContext) {}

  // Loads `bytes` as one "[collection]" into a fresh record context, which replaces the
  // child only when the load succeeded. A decrypted section is parsed straight from its
  // wipe-on-free buffer, so its plaintext never sits in a buffer freed without wiping.
  template <class Traits>
  ulo::ResultCode LoadChildContext(const ulo_px::vector_t<unsigned char, Traits>& bytes) noexcept {
    const ulo::trace::Function fn("fde::auth::core::serializer::context::InsensitiveDeserialization::LoadChildContext");
    std::unique_ptr<RecordContext> fresh = MakeUnique<RecordContext>(basic);
    ULO_FAIL_IF(fn, fresh == nullptr, ulo::result::kOutOfMemory) << "Failed to allocate context";
    std::shared_ptr<MemoryInput> input;
    ULO_RETURN_IF_FAILED(fn, CreateMemoryInput(bytes.data(), bytes.size(), basic, input)) << "Failed to create input";
    const ByteView expected = SerializableItemHelper::CollectionName();
    ULO_RETURN_IF_FAILED(fn, SerializableItemHelper::LoadCollection(*input, fresh->items, &expected, nullptr))
        << "Failed to load items";
    child = std::move(fresh);
    return ulo::result::kNoError;
  }

  // The child's unknown-item check, then the child goes.
  ulo::ResultCode DestroyChildContext() noexcept {
    const ulo::trace::Function fn(
        "fde::auth::core::serializer::context::InsensitiveDeserialization::DestroyChildContext");
    if (child != nullptr) {
      ULO_RETURN_IF_FAILED(fn, child->CheckUnknownItems()) << "Failed to check unknown items";
    }
    child.reset();
    return ulo::result::kNoError;
  }

  Basic basic;
  ByteVector data;
  ValueConverters converters;
  std::unique_ptr<RecordContext> child;
};

// Zeroes what a read holder copied out of its parent, down its chain: its data and the
// items its record context still holds. A record read from a decrypted section leaves
// plaintext there, and these buffers are freed without wiping.
template <class Holder>
void WipeReadHolder(Holder& holder) noexcept {
  fde::crypto::WipeBytes(holder.data.data(), holder.data.capacity());
  if (holder.child == nullptr) return;
  for (SerializableItem& item : holder.child->items) {
    fde::crypto::WipeBytes(item.data().data(), item.data().capacity());
  }
  if constexpr (requires { holder.child->child->data; }) {
    if (holder.child->child != nullptr) WipeReadHolder(*holder.child->child);
  }
}

}  // namespace fde::auth::core::serializer::context
