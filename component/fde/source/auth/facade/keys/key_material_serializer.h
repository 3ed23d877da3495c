/*
 * Declares the key-material serializer interface, a template in impl that performs the conversion
 * for one key kind, four aliases that bind that template to core types and operations, and the
 * concrete class whose methods forward to those aliases. The core operations are template
 * arguments, so each alias is a separate type with its calls fixed at compile time. Every
 * conversion copies through a core-typed temporary in both directions. Errors from any step
 * propagate unchanged to the caller.
 */
#pragma once
// Key material to and from its exported form: the crypto module's export of an AES-256
// cipher context holding the key, made and checked by the core's key serialization
// assistant. The facade adds no format of its own; credential and intermediate keys share
// the user key's form, so one can be read back as the other.

#include <memory>

#include "auth/core/common/key_records.h"
#include "auth/core/keys/key_serialization_assistant.h"
#include "auth/facade/types/value_types.h"
#include "component/ulo/result/result_code.h"
#include "component/ulo/util/trace/operation.h"

namespace fde::auth::facade {

// Four key kinds, each with a serialize and deserialize pair. In every method the first argument
// is read and the second written, and both sides use SecureByteVector.
class IKeyMaterialSerializer {
 public:
  virtual ~IKeyMaterialSerializer() = default;
  // Turns raw master key material into its exported form.
  virtual ulo::ResultCode SerializeMasterKeyMaterial(const SecureByteVector& material,
                                                     SecureByteVector& serialized) noexcept = 0;
  // Reverse of SerializeMasterKeyMaterial: turns exported bytes back into raw material.
  virtual ulo::ResultCode DeserializeMasterKeyMaterial(const SecureByteVector& serialized,
                                                       SecureByteVector& material) noexcept = 0;
  virtual ulo::ResultCode SerializeCredentialKeyMaterial(const SecureByteVector& material,
                                                         SecureByteVector& serialized) noexcept = 0;
  virtual ulo::ResultCode DeserializeCredentialKeyMaterial(const SecureByteVector& serialized,
                                                           SecureByteVector& material) noexcept = 0;
  virtual ulo::ResultCode SerializeIntermediateKeyMaterial(const SecureByteVector& material,
                                                           SecureByteVector& serialized) noexcept = 0;
  virtual ulo::ResultCode DeserializeIntermediateKeyMaterial(const SecureByteVector& serialized,
                                                             SecureByteVector& material) noexcept = 0;
  virtual ulo::ResultCode SerializeDataEncryptionKeyMaterial(const SecureByteVector& material,
                                                             SecureByteVector& serialized) noexcept = 0;
  virtual ulo::ResultCode DeserializeDataEncryptionKeyMaterial(const SecureByteVector& serialized,
                                                               SecureByteVector& material) noexcept = 0;
};

namespace impl {

using MaterialOperation = ulo::ResultCode (*)(const SecureByteVector&, SecureByteVector&) noexcept;

// One facade key kind over its core material type and the core's pair of operations. The
// output is assigned last; both temporaries are wiped as they go.
template <class FacadeKey, class CoreMaterial, MaterialOperation Serialize, MaterialOperation Deserialize>
struct KeyMaterialSerializer {
  // Three steps, each of which can fail and return its code. The input is copied into the core
  // material type, the core Serialize turns that into a local exported buffer, and that buffer is
  // then copied into `serialized`.
  static ulo::ResultCode SerializeKeyMaterial(const SecureByteVector& material, SecureByteVector& serialized) noexcept {
    const ulo::trace::Function fn("fde::auth::facade::impl::KeyMaterialSerializer::SerializeKeyMaterial");
    // `typename` is required because CoreMaterial::type depends on the template parameter.
    typename CoreMaterial::type coreMaterial;
    ULO_RETURN_IF_FAILED(fn, core::CopyBytes(material, coreMaterial)) << "Failed to convert key material!";
    SecureByteVector exported;
    // Serialize is a non-type template argument, so this is a direct call fixed per alias, with no
    // runtime dispatch.
    ULO_RETURN_IF_FAILED(fn, Serialize(coreMaterial, exported)) << "Failed to serialize key material!";
    ULO_RETURN_IF_FAILED(fn, core::CopyBytes(exported, serialized)) << "Failed to convert serialized key material!";
    return ulo::result::kNoError;
  }

  // Mirrors SerializeKeyMaterial in reverse order. The input is copied into a local, the core
  // Deserialize fills the core-typed material, and that material is copied out to `material`.
  static ulo::ResultCode DeserializeKeyMaterial(const SecureByteVector& serialized,
                                                SecureByteVector& material) noexcept {
    const ulo::trace::Function fn("fde::auth::facade::impl::KeyMaterialSerializer::DeserializeKeyMaterial");
    SecureByteVector exported;
    ULO_RETURN_IF_FAILED(fn, core::CopyBytes(serialized, exported)) << "Failed to convert serialized key material!";
    typename CoreMaterial::type coreMaterial;
    // Any check the core makes on the exported form happens here; its failure code reaches the
    // caller unchanged.
    ULO_RETURN_IF_FAILED(fn, Deserialize(exported, coreMaterial)) << "Failed to serialize key material!";
    // Copying back to a SecureByteVector gives callers the raw bytes in the facade's container
    // type whatever the core material type is.
    ULO_RETURN_IF_FAILED(fn, core::CopyBytes(coreMaterial, material)) << "Failed to convert serialized key material!";
    return ulo::result::kNoError;
  }
};

using MasterKeyMaterial =
    KeyMaterialSerializer<MasterKey, core::KeyMaterialType<core::key_tag::kMasterKey>,
                          &core::KeySerializationAssistant::SerializeMasterKeyMaterial,
                          &core::KeySerializationAssistant::DeserializeMasterKeyMaterial>;
using CredentialKeyMaterial =
    KeyMaterialSerializer<CredentialKey, core::KeyMaterialType<core::key_tag::kDataEncryptionKey>,
                          &core::KeySerializationAssistant::SerializeUserKeyMaterial,
                          &core::KeySerializationAssistant::DeserializeUserKeyMaterial>;
using IntermediateKeyMaterial =
    KeyMaterialSerializer<IntermediateKey, core::KeyMaterialType<core::key_tag::kDataEncryptionKey>,
                          &core::KeySerializationAssistant::SerializeUserKeyMaterial,
                          &core::KeySerializationAssistant::DeserializeUserKeyMaterial>;
using DataEncryptionKeyMaterial =
    KeyMaterialSerializer<DataEncryptionKey, core::KeyMaterialType<core::key_tag::kDataEncryptionKey>,
                          &core::KeySerializationAssistant::SerializeDataEncryptionKeyMaterial,
                          &core::KeySerializationAssistant::DeserializeDataEncryptionKeyMaterial>;

}  // namespace impl

// A concrete serializer with no members. Its methods hold no state between calls, so one instance
// can serve any number of conversions.
class KeyMaterialSerializer final : public IKeyMaterialSerializer {
 public:
  // Allocation only; the object is ready to use as soon as this succeeds.
  static ulo::ResultCode Create(std::unique_ptr<KeyMaterialSerializer>& out) noexcept;

  ulo::ResultCode SerializeMasterKeyMaterial(const SecureByteVector& material,
                                             SecureByteVector& serialized) noexcept override;
  ulo::ResultCode DeserializeMasterKeyMaterial(const SecureByteVector& serialized,
                                               SecureByteVector& material) noexcept override;
  ulo::ResultCode SerializeCredentialKeyMaterial(const SecureByteVector& material,
                                                 SecureByteVector& serialized) noexcept override;
  ulo::ResultCode DeserializeCredentialKeyMaterial(const SecureByteVector& serialized,
                                                   SecureByteVector& material) noexcept override;
  ulo::ResultCode SerializeIntermediateKeyMaterial(const SecureByteVector& material,
                                                   SecureByteVector& serialized) noexcept override;
  ulo::ResultCode DeserializeIntermediateKeyMaterial(const SecureByteVector& serialized,
                                                     SecureByteVector& material) noexcept override;
  ulo::ResultCode SerializeDataEncryptionKeyMaterial(const SecureByteVector& material,
                                                     SecureByteVector& serialized) noexcept override;
  ulo::ResultCode DeserializeDataEncryptionKeyMaterial(const SecureByteVector& serialized,
                                                       SecureByteVector& material) noexcept override;
};

// Factory that hides the concrete type behind IKeyMaterialSerializer.
struct DefaultKeyMaterialSerializerCreator {
  static ulo::ResultCode Create(std::shared_ptr<IKeyMaterialSerializer>& out) noexcept;
};

}  // namespace fde::auth::facade
