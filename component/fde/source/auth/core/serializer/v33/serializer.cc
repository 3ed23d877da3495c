/*
 * Provides the read-only 3.3 serializer. Both blob-reading paths start with LoadRootItems and
 * LoadVersion. Load then checks the stored version against version_ before handing the remaining
 * root items to DeviceSerializer. The sensitive Load forwards to the v33 DeviceSerializer that
 * decrypts. GetDataFormatVersion is static and reports the stored version without comparing it, so
 * a blob can be probed before a serializer is chosen, and both Save overloads return
 * kNotSupported.
 */
#include "auth/core/serializer/v33/serializer.h"

#include <utility>

#include "auth/core/serializer/context/contexts.h"
#include "auth/core/serializer/v33/record_readers.h"
#include "auth/core/serializer/v33/sections.h"
#include "component/ulo/util/trace/operation.h"

namespace fde::auth::core::serializer::v33 {

namespace {

// The version item is removed from `root`, so the device reader that runs afterwards receives the
// root items without it.
ulo::ResultCode LoadVersion(ItemList& root, std::uint32_t& version) noexcept {
  const ulo::trace::Function fn("fde::auth::core::serializer::v33::Serializer::LoadVersion");
  ULO_RETURN_IF_FAILED(fn, TakeU32(kDataFormatVersion, root, version)) << "Failed to load version";
  fn.Note() << "Storage Data Format Version:" << ulo::trace::Code(version);
  return ulo::result::kNoError;
}

}  // namespace

ulo::ResultCode Serializer::Create(const BasicContext& context, std::shared_ptr<ISerializer>& out) noexcept {
  ulo::trace::Operation op("fde::auth::core::serializer::v33::Serializer::Create");
  // The context is forwarded to the constructor, which keeps it in basic_.
  return op.Return(CreateSerializerObject<Serializer>(op, context, out));
}

ulo::ResultCode Serializer::GetDataFormatVersion(const MemoryInput& input, std::uint32_t& version) noexcept {
  ulo::trace::Operation op("fde::auth::core::serializer::v33::Serializer::GetDataFormatVersion");
  auto root = context::MakeUnique<ItemList>();
  ULO_FAIL_IF(op, root == nullptr, ulo::result::kOutOfMemory) << "Failed to allocate vars";
  // Root items go into a heap list that is used only for the version.
  ULO_RETURN_IF_FAILED(op, LoadRootItems(input.begin, input.end, *root)) << "Failed to load root items";
  std::uint32_t found = 0;
  ULO_RETURN_IF_FAILED(op, LoadVersion(*root, found)) << "Failed to load version";
  // `version` is written only after the version item has been read successfully.
  version = found;
  return op.Return(ulo::result::kNoError);
}

ulo::ResultCode Serializer::Load(const MemoryInput& input, insensitive::Device& device) const noexcept {
  ulo::trace::Operation op("fde::auth::core::serializer::v33::Serializer::Load");
  struct Vars {
    insensitive::Device device;
    ItemList root;
  };
  auto vars = context::MakeUnique<Vars>();
  ULO_FAIL_IF(op, vars == nullptr, ulo::result::kOutOfMemory) << "Failed to allocate vars";
  ULO_RETURN_IF_FAILED(op, LoadRootItems(input.begin, input.end, vars->root)) << "Failed to load root items";
  std::uint32_t found = 0;
  ULO_RETURN_IF_FAILED(op, LoadVersion(vars->root, found)) << "Failed to load version";
  // A stored version other than version_ is rejected. For example, a blob reporting 0x50000 fails
  // here with kInvalidVersion.
  ULO_FAIL_IF(op, found != version_, ulo::result::kInvalidVersion) << "Invalid format version:" << found;
  // Receives the root items that remain after the version was taken, and fills a heap device.
  ULO_RETURN_IF_FAILED(op, DeviceSerializer::Deserialize(vars->root, vars->device)) << "Failed to load device";
  // The caller's device is replaced only after the whole load has succeeded.
  device = std::move(vars->device);
  return op.Return(ulo::result::kNoError);
}

ulo::ResultCode Serializer::Load(const SecureByteVector& masterKey, const insensitive::Device& device,
                                 sensitive::DevicePersistent& persistent,
                                 sensitive::DeviceEphemeral& ephemeral) const noexcept {
  ulo::trace::Operation op("fde::auth::core::serializer::v33::Serializer::Load");
  // No version check happens here; the already loaded insensitive device is decrypted directly.
  ULO_RETURN_IF_FAILED(op, DeviceSerializer::Deserialize(masterKey, device, persistent, ephemeral))
      << "Failed to load data";
  return op.Return(ulo::result::kNoError);
}

ulo::ResultCode Serializer::Save(const sensitive::DevicePersistent&, const sensitive::DeviceEphemeral&,
                                 RandomGenerator&, insensitive::Device&) const noexcept {
  ulo::trace::Operation op("fde::auth::core::serializer::v33::Serializer::Save");
  // Writing is refused, and none of the arguments is touched.
  return op.Return(ulo::result::kNotSupported);
}

ulo::ResultCode Serializer::Save(const insensitive::Device&, ByteVector&) const noexcept {
  ulo::trace::Operation op("fde::auth::core::serializer::v33::Serializer::Save");
  // Also refused; `blob` is left unchanged.
  return op.Return(ulo::result::kNotSupported);
}

}  // namespace fde::auth::core::serializer::v33
