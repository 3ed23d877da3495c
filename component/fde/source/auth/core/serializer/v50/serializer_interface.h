#pragma once
// What every reader or writer of one disk's authentication data offers, whatever its format
// version: the two loads (the blob into the insensitive device, then that into the
// decrypted device under the master key) and the two saves in the opposite direction.

#include <cstdint>
#include <memory>
#include <new>

#include "auth/core/common/byte_strings.h"
#include "auth/core/common/insensitive_records.h"
#include "auth/core/common/memory_input.h"
#include "auth/core/common/random_generator.h"
#include "auth/core/common/sensitive_records.h"
#include "component/ulo/util/trace/operation.h"

namespace fde::auth::core {

class ISerializer {
 public:
  virtual ~ISerializer() = default;

  virtual std::uint32_t GetVersion() const noexcept = 0;
  virtual bool IsWriteSupported() const noexcept = 0;
  // Sensitive load: the master key material is the caller's and only read.
  virtual ulo::ResultCode Load(const SecureByteVector& masterKey, const insensitive::Device& device,
                               sensitive::DevicePersistent& persistent,
                               sensitive::DeviceEphemeral& ephemeral) const noexcept = 0;
  // Insensitive load: the output is replaced only on success.
  virtual ulo::ResultCode Load(const MemoryInput& input, insensitive::Device& device) const noexcept = 0;
  // Sensitive save: encrypts the decrypted device into the fields of `device`.
  virtual ulo::ResultCode Save(const sensitive::DevicePersistent& persistent,
                               const sensitive::DeviceEphemeral& ephemeral, RandomGenerator& random,
                               insensitive::Device& device) const noexcept = 0;
  // Insensitive save: the output is replaced by the whole blob only on success.
  virtual ulo::ResultCode Save(const insensitive::Device& device, ByteVector& blob) const noexcept = 0;
};

// A new `Serializer` over a copy of `context` handed over in `out`; failures are traced
// under `fn` ("Failed to allocate object!", "Failed to create ptr object!").
template <class Serializer, class Context>
ulo::ResultCode CreateSerializerObject(const ulo::trace::Function& fn, const Context& context,
                                       std::shared_ptr<ISerializer>& out) noexcept {
  auto* object = new (std::nothrow) Serializer(context);
  ULO_FAIL_IF(fn, object == nullptr, ulo::result::kOutOfMemory) << "Failed to allocate object!";
  try {
    out = std::shared_ptr<ISerializer>(object);
  } catch (const std::bad_alloc&) {
    // The shared pointer deletes the object when its control block cannot be made.
    return fn.Fail(ulo::result::kUnspecifiedError) << "Failed to create ptr object!";
  }
  return ulo::result::kNoError;
}

}  // namespace fde::auth::core
