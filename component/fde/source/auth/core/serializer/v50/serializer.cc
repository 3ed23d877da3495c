/*
 * Converts the insensitive device record to and from a stored blob, and the decrypted device to
 * and from that record. Save builds the device bytes through DeviceSerializer, wraps them in a
 * root item collection after the format version item, and prefixes the legacy header. Load parses
 * the root items, removes and checks the version item, then removes the device item into a read
 * holder for DeviceSerializer. The sensitive Save and Load only build a key context and hand it to
 * DeviceSerializer. Every call only reads basic_ and version_, and it puts its working buffers in
 * a block from context::MakeUnique, failing with kOutOfMemory when that returns null.
 */
#include "auth/core/serializer/v50/serializer.h"

#include <utility>

#include "auth/core/serializer/context/sensitive_contexts.h"
#include "auth/core/serializer/v50/device_serializer.h"
#include "auth/core/serializer/v50/legacy_header.h"
#include "component/ulo/util/trace/operation.h"

namespace fde::auth::core::serializer::v50 {

namespace {

// Positions in Serializer::Names: kRootVersion picks the first name and kDevice the second.
enum NameIndex { kRootVersion, kDevice };
ByteView NameAt(NameIndex index) noexcept { return ItemName(Serializer::Names[index]); }

using ulo::trace_level::kInfo;
using ulo::trace_level::kPrint;
using Helper = SerializableItemHelper;

// The version item is removed from `root`, so later lookups in the same list no longer see it.
// `version` is written only after the item is found and converted.
ulo::ResultCode LoadFormatVersion(ItemList& root, std::uint32_t& version) noexcept {
  const ulo::trace::Function fn("fde::auth::core::serializer::v50::`anonymous-namespace'::LoadFormatVersion");
  convert::val::XIntY<unsigned int> value;
  ULO_RETURN_IF_FAILED(fn, Helper::GetByNameAndRemove(NameAt(kRootVersion), root, value)) << "Failed to load version";
  version = value.value();
  fn.Note(kInfo) << "Storage Data Format Version:" << ulo::trace::Code(version);
  return ulo::result::kNoError;
}

// Any mismatch fails with kInvalidVersion. For example, a root storing 0x40000 fails against
// kVersion 0x50000.
ulo::ResultCode LoadAndCheckFormatVersion(ItemList& root, std::uint32_t expected) noexcept {
  const ulo::trace::Function fn("fde::auth::core::serializer::v50::`anonymous-namespace'::LoadAndCheckFormatVersion");
  std::uint32_t found = 0;
  ULO_RETURN_IF_FAILED(fn, LoadFormatVersion(root, found)) << "Failed to load version";
  ULO_FAIL_IF(fn, found != expected, ulo::result::kInvalidVersion)
      << "Invalid format version! Detected: " << found << ", Current: " << expected;
  return ulo::result::kNoError;
}

// The write holder collects the serialized device in `output`. `bytes` is replaced only after
// serialization succeeds, so it keeps its old contents on failure.
ulo::ResultCode SaveDeviceDataToBlob(const BasicContext& basic, const insensitive::Device& device,
                                     ByteVector& bytes) noexcept {
  const ulo::trace::Function fn("fde::auth::core::serializer::v50::`anonymous-namespace'::SaveDeviceDataToBlob");
  auto holder = context::MakeUnique<DeviceSerializer::WriteHolder>(basic);
  ULO_FAIL_IF(fn, holder == nullptr, ulo::result::kOutOfMemory) << "Failed to allocate context";
  ULO_RETURN_IF_FAILED(fn, DeviceSerializer::InsensitiveSerialize(device, *holder)) << "Failed to serialize device";
  bytes = std::move(holder->output);
  return ulo::result::kNoError;
}

// The version item is appended only when `items` is empty. From Save, the list is always fresh, so
// the collection holds the version item first and then the device item. The device bytes are moved
// into the list, and the caller's vector gives them up.
ulo::ResultCode SaveRootItemsToBlob(std::uint32_t version, ByteVector&& device, ItemList& items,
                                    ByteVector& root) noexcept {
  const ulo::trace::Function fn("fde::auth::core::serializer::v50::`anonymous-namespace'::SaveRootItemsToBlob");
  if (items.empty()) {
    ULO_RETURN_IF_FAILED(fn, Helper::ConvertAndAppend(NameAt(kRootVersion), items,
                                                      convert::bin::XIntY<unsigned int>(version)))
        << "Failed to add version item";
  }
  ULO_RETURN_IF_FAILED(fn, Helper::ConvertAndAppend(NameAt(kDevice), items, std::move(device)))
      << "Failed to add version item";
  ULO_RETURN_IF_FAILED(fn, Helper::SaveCollection(items, root)) << "Failed to save items";
  return ulo::result::kNoError;
}

// The blob is the legacy header followed by the root bytes, so with a header of h bytes and a root
// of r bytes, the root starts at offset h and the total is h+r. Reserving first sizes the buffer
// once for both appends. `output` is replaced only at the end.
ulo::ResultCode AppendLegacyFormatCompatibilityData(std::uint32_t version, const ByteVector& root,
                                                    ByteVector& output) noexcept {
  const ulo::trace::Function fn(
      "fde::auth::core::serializer::v50::`anonymous-namespace'::AppendLegacyFormatCompatibilityData");
  ByteVector header;
  ULO_RETURN_IF_FAILED(fn, legacy::PrepareLegacyFormatHeader(version, header)) << "Failed to prepare legacy header";
  ByteVector blob;
  ULO_RETURN_IF_FAILED(fn, blob.reserve(header.size() + root.size())) << "Failed to reserve buffer";
  ULO_RETURN_IF_FAILED(fn, blob.append(header.data(), header.data() + header.size())) << "Failed to copy legacy data";
  ULO_RETURN_IF_FAILED(fn, blob.append(root.data(), root.data() + root.size())) << "Failed to copy current data";
  output = std::move(blob);
  return ulo::result::kNoError;
}

// The device item's bytes move into the fresh holder and leave `root`. `holder` is set only when
// both allocation and lookup succeed.
ulo::ResultCode PrepareInsensitiveDeserializationContext(const BasicContext& basic, ItemList& root,
                                                         std::unique_ptr<DeviceSerializer::ReadHolder>& holder) noexcept {
  const ulo::trace::Function fn(
      "fde::auth::core::serializer::v50::`anonymous-namespace'::PrepareInsensitiveDeserializationContext");
  auto fresh = context::MakeUnique<DeviceSerializer::ReadHolder>(basic);
  ULO_FAIL_IF(fn, fresh == nullptr, ulo::result::kOutOfMemory) << "Failed to allocate context";
  ULO_RETURN_IF_FAILED(fn, Helper::GetByNameAndRemove(NameAt(kDevice), root, fresh->data)) << "Failed to handle item";
  holder = std::move(fresh);
  return ulo::result::kNoError;
}

}  // namespace

// CreateSerializerObject builds the Serializer over `context` and hands it over in `out` as a
// shared pointer.
ulo::ResultCode Serializer::Create(const BasicContext& context, std::shared_ptr<ISerializer>& out) noexcept {
  ulo::trace::Operation op("fde::auth::core::serializer::v50::Serializer::Create");
  return op.Return(CreateSerializerObject<Serializer>(op, context, out));
}

// Static, so no object is needed. It reads the root version item without comparing it to kVersion,
// and it leaves `version` unchanged on any failure.
ulo::ResultCode Serializer::GetDataFormatVersion(const MemoryInput& input, std::uint32_t& version) noexcept {
  ulo::trace::Operation op("fde::auth::core::serializer::v50::Serializer::GetDataFormatVersion");
  auto root = context::MakeUnique<ItemList>();
  ULO_FAIL_IF(op, root == nullptr, ulo::result::kOutOfMemory) << "Failed to allocate vars";
  ULO_RETURN_IF_FAILED(op, legacy::LoadRootItems(input, *root)) << "Failed to load items";
  std::uint32_t found = 0;
  ULO_RETURN_IF_FAILED(op, LoadFormatVersion(*root, found)) << "Failed to load version";
  version = found;
  return op.Return(ulo::result::kNoError);
}

// The three steps must run in this order, because each step consumes the previous step's buffer.
// `blob` is written only by the last step, so a failure earlier leaves it untouched.
ulo::ResultCode Serializer::Save(const insensitive::Device& device, ByteVector& blob) const noexcept {
  ulo::trace::Operation op("fde::auth::core::serializer::v50::Serializer::Save", {}, kPrint);
  struct Vars {
    ItemList items;
    ByteVector device;
    ByteVector root;
  };
  auto vars = context::MakeUnique<Vars>();
  ULO_FAIL_IF(op, vars == nullptr, ulo::result::kOutOfMemory) << "Failed to allocate vars";
  ULO_RETURN_IF_FAILED(op, SaveDeviceDataToBlob(basic_, device, vars->device)) << "Failed to serialize device";
  ULO_RETURN_IF_FAILED(op, SaveRootItemsToBlob(version_, std::move(vars->device), vars->items, vars->root))
      << "Failed to add version item";
  ULO_RETURN_IF_FAILED(op, AppendLegacyFormatCompatibilityData(version_, vars->root, blob))
      << "Failed to prepare legacy part";
  return op.Return(ulo::result::kNoError);
}

// The version is checked before the device item is taken, so a blob of another version never
// reaches DeviceSerializer. The result is built in vars->device and moved to `device` only after
// every step succeeds.
ulo::ResultCode Serializer::Load(const MemoryInput& input, insensitive::Device& device) const noexcept {
  ulo::trace::Operation op("fde::auth::core::serializer::v50::Serializer::Load", {}, kPrint);
  struct Vars {
    insensitive::Device device;
    ItemList root;
    std::unique_ptr<DeviceSerializer::ReadHolder> holder;
  };
  auto vars = context::MakeUnique<Vars>();
  ULO_FAIL_IF(op, vars == nullptr, ulo::result::kOutOfMemory) << "Failed to allocate vars";
  ULO_RETURN_IF_FAILED(op, legacy::LoadRootItems(input, vars->root)) << "Failed to load items";
  ULO_RETURN_IF_FAILED(op, LoadAndCheckFormatVersion(vars->root, version_)) << "Invalid loaded format version!";
  ULO_RETURN_IF_FAILED(op, PrepareInsensitiveDeserializationContext(basic_, vars->root, vars->holder))
      << "Failed to prepare deserialization context";
  ULO_RETURN_IF_FAILED(op, DeviceSerializer::InsensitiveDeserialize(*vars->holder, vars->device))
      << "Failed to load device";
  device = std::move(vars->device);
  return op.Return(ulo::result::kNoError);
}

// The checks fail with different codes: a missing master key is kInvalidState, while an invalid
// service data key or random generator is kInvalidArgument. The context refers to the key
// materials and the generator, and the encrypted result is written into `device`.
ulo::ResultCode Serializer::Save(const sensitive::DevicePersistent& persistent,
                                 const sensitive::DeviceEphemeral& ephemeral, RandomGenerator& random,
                                 insensitive::Device& device) const noexcept {
  ulo::trace::Operation op("fde::auth::core::serializer::v50::Serializer::Save", {}, kPrint);
  ULO_FAIL_IF(op, !persistent.keyStorage.masterKey.IsValid(), ulo::result::kInvalidState) << "Master Key is empty!";
  ULO_FAIL_IF(op, !ephemeral.serviceDataKey.IsValid(), ulo::result::kInvalidArgument) << "Service Data Key is empty!";
  ULO_FAIL_IF(op, !random.IsValid(), ulo::result::kInvalidArgument) << "DRBG is invalid";
  SensitiveSerializationContext context{basic_, random, persistent.keyStorage.masterKey.material,
                                        ephemeral.serviceDataKey.material};
  ULO_RETURN_IF_FAILED(op, DeviceSerializer::SensitiveSerialize(context, persistent, ephemeral, device))
      << "Failed to save data";
  return op.Return(ulo::result::kNoError);
}

// No key validity check happens here: the master key goes into the context unchanged, and
// DeviceSerializer fills `persistent` and `ephemeral`.
ulo::ResultCode Serializer::Load(const SecureByteVector& masterKey, const insensitive::Device& device,
                                 sensitive::DevicePersistent& persistent,
                                 sensitive::DeviceEphemeral& ephemeral) const noexcept {
  ulo::trace::Operation op("fde::auth::core::serializer::v50::Serializer::Load", {}, kPrint);
  // The context's copy of the service data key wipes itself when the context goes.
  auto context = context::MakeUnique<SensitiveDeserializationContext>(basic_, masterKey);
  ULO_FAIL_IF(op, context == nullptr, ulo::result::kOutOfMemory) << "Failed to allocate vars";
  ULO_RETURN_IF_FAILED(op, DeviceSerializer::SensitiveDeserialize(*context, device, persistent, ephemeral))
      << "Failed to load data";
  return op.Return(ulo::result::kNoError);
}

}  // namespace fde::auth::core::serializer::v50
