// Arbitrary bytes as one item, as a collection, as each small record and as a list of key
// metadata, under every option value 0-7 (the first byte's low three bits). Whatever the
// lengths in them say, every reader answers with a result code, reads nothing outside the
// bytes and allocates nothing they do not hold. What loads must save back to exactly the
// bytes it was read from.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "auth/core/serializer/context/record_helpers.h"
#include "auth/core/serializer/item/serializable_item_helper.h"
#include "auth/core/serializer/v50/account_attributes_serializer.h"
#include "auth/core/serializer/v50/account_policy_serializer.h"
#include "auth/core/serializer/v50/credential_policy_serializer.h"
#include "auth/core/serializer/v50/device_policy_serializer.h"
#include "auth/core/serializer/v50/key_metadata_serializer.h"
#include "streams/test_support/capturing_tracer.h"

namespace {

using namespace fde::auth::core;  // NOLINT: a fuzzer's one file

void Require(bool condition) {
  if (!condition) std::abort();
}

bool SamePrefix(const ByteVector& saved, const std::uint8_t* data, std::size_t size) {
  return saved.size() <= size && (saved.empty() || std::memcmp(saved.data(), data, saved.size()) == 0);
}

template <class Serializer, class Record>
void LoadRecord(const ByteVector& bytes, const serializer::BasicContext& basic) {
  typename Serializer::ReadHolder holder(basic);
  if (CopyBytes(bytes, holder.data) != 0) return;
  Record record{};
  Serializer::InsensitiveDeserialize(holder, record);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static fde::streams::test::CapturingTracer tracer;
  tracer.Clear();
  if (size == 0 || size > 0xFFFFFFFFu) return 0;
  const serializer::BasicContext basic{static_cast<std::uint32_t>(data[0] & 7u), data[0]};
  const std::uint8_t* bytes = data + 1;
  const std::size_t count = size - 1;

  // One item: a reloaded item saves to the prefix it was read from.
  SerializableItem item;
  std::uint32_t consumed = 0;
  if (item.Load(ByteView(bytes, count), consumed) == 0) {
    Require(consumed >= 14 && consumed <= count);
    ByteVector saved;
    Require(item.Save(saved) == 0);
    Require(saved.size() == consumed && SamePrefix(saved, bytes, count));
  }

  // A collection: its children save back to the collection item.
  const MemoryInput input{bytes, bytes + count, basic};
  ItemList list;
  std::uint32_t collectionSize = 0;
  if (SerializableItemHelper::LoadCollection(input, list, nullptr, &collectionSize) == 0) {
    Require(collectionSize == count || (basic.options & 2u) != 0);
    ByteVector saved;
    Require(SerializableItemHelper::SaveCollection(list, saved) == 0);
    Require(saved.size() == collectionSize && SamePrefix(saved, bytes, count));
  }

  ByteVector copy;
  if (count != 0 && copy.append(bytes, bytes + count) != 0) return 0;
  using namespace serializer::v50;  // NOLINT
  LoadRecord<KeyMetadataSerializer, KeyMetadata>(copy, basic);
  LoadRecord<DevicePolicySerializer, DevicePolicies>(copy, basic);
  LoadRecord<AccountPolicySerializer, AccountPolicies>(copy, basic);
  LoadRecord<AccountAttributesSerializer, AccountAttributes>(copy, basic);
  LoadRecord<CredentialPolicySerializer, CredentialPolicy>(copy, basic);

  KeyMetadataSerializer::ReadHolder holder(basic);
  holder.data = std::move(copy);
  List<KeyMetadata> records;
  if (serializer::InsensitiveDeserializeList<KeyMetadataSerializer>(holder, records) == 0) {
    // Every element kept was a whole record: the list writes and reads back as many.
    KeyMetadataSerializer::WriteHolder written(basic);
    Require(serializer::InsensitiveSerializeList<KeyMetadataSerializer>(records, written) == 0);
    KeyMetadataSerializer::ReadHolder again(basic);
    again.data = std::move(written.output);
    List<KeyMetadata> reread;
    Require(serializer::InsensitiveDeserializeList<KeyMetadataSerializer>(again, reread) == 0);
    Require(reread.size() == records.size());
  }
  return 0;
}
