/*
 * Implements the eight facade serializer methods. Each one forwards to the matching impl::
 * instantiation from the header, and the anonymous Traced helper reports the outcome under the
 * public method's name. The impl call is an argument to Traced, so it runs to completion before
 * Traced opens its own trace scope; that scope records only the result.
 * DefaultKeyMaterialSerializerCreator allocates one serializer with no state and exposes it as a
 * shared interface pointer.
 */
#include "auth/facade/keys/key_material_serializer.h"

#include "auth/facade/common/creator.h"

namespace fde::auth::facade {

namespace {

// A failing rc is passed back unchanged with a note. Any other code is normalised to kNoError, so
// callers never see a non-failing code other than kNoError.
ulo::ResultCode Traced(const char* name, ulo::ResultCode rc) noexcept {
  const ulo::trace::Function fn(name);
  ULO_RETURN_IF_FAILED(fn, rc) << "Failed to serialize key material!";
  return ulo::result::kNoError;
}

}  // namespace

// The serializer has no state to set up, so unlike KeyGenerator no Init step follows the
// allocation.
ulo::ResultCode KeyMaterialSerializer::Create(std::unique_ptr<KeyMaterialSerializer>& out) noexcept {
  const ulo::trace::Function fn("fde::auth::facade::KeyMaterialSerializer::Create");
  return creation::Allocate(fn, out);
}

ulo::ResultCode KeyMaterialSerializer::SerializeMasterKeyMaterial(const SecureByteVector& material,
                                                                  SecureByteVector& serialized) noexcept {
  // The impl call runs first as an argument, so its own trace scope has already closed when Traced
  // opens one named for this method.
  return Traced("fde::auth::facade::KeyMaterialSerializer::SerializeMasterKeyMaterial",
                impl::MasterKeyMaterial::SerializeKeyMaterial(material, serialized));
}
ulo::ResultCode KeyMaterialSerializer::DeserializeMasterKeyMaterial(const SecureByteVector& serialized,
                                                                    SecureByteVector& material) noexcept {
  return Traced("fde::auth::facade::KeyMaterialSerializer::DeserializeMasterKeyMaterial",
                impl::MasterKeyMaterial::DeserializeKeyMaterial(serialized, material));
}
ulo::ResultCode KeyMaterialSerializer::SerializeCredentialKeyMaterial(const SecureByteVector& material,
                                                                      SecureByteVector& serialized) noexcept {
  // The credential and intermediate methods reach different impl aliases, but both aliases are
  // built from the same core material type and user-key operations. They therefore produce
  // identical results for the same input.
  return Traced("fde::auth::facade::KeyMaterialSerializer::SerializeCredentialKeyMaterial",
                impl::CredentialKeyMaterial::SerializeKeyMaterial(material, serialized));
}
ulo::ResultCode KeyMaterialSerializer::DeserializeCredentialKeyMaterial(const SecureByteVector& serialized,
                                                                        SecureByteVector& material) noexcept {
  return Traced("fde::auth::facade::KeyMaterialSerializer::DeserializeCredentialKeyMaterial",
                impl::CredentialKeyMaterial::DeserializeKeyMaterial(serialized, material));
}
ulo::ResultCode KeyMaterialSerializer::SerializeIntermediateKeyMaterial(const SecureByteVector& material,
                                                                        SecureByteVector& serialized) noexcept {
  return Traced("fde::auth::facade::KeyMaterialSerializer::SerializeIntermediateKeyMaterial",
                impl::IntermediateKeyMaterial::SerializeKeyMaterial(material, serialized));
}
ulo::ResultCode KeyMaterialSerializer::DeserializeIntermediateKeyMaterial(const SecureByteVector& serialized,
                                                                          SecureByteVector& material) noexcept {
  return Traced("fde::auth::facade::KeyMaterialSerializer::DeserializeIntermediateKeyMaterial",
                impl::IntermediateKeyMaterial::DeserializeKeyMaterial(serialized, material));
}
ulo::ResultCode KeyMaterialSerializer::SerializeDataEncryptionKeyMaterial(const SecureByteVector& material,
                                                                          SecureByteVector& serialized) noexcept {
  return Traced("fde::auth::facade::KeyMaterialSerializer::SerializeDataEncryptionKeyMaterial",
                impl::DataEncryptionKeyMaterial::SerializeKeyMaterial(material, serialized));
}
ulo::ResultCode KeyMaterialSerializer::DeserializeDataEncryptionKeyMaterial(const SecureByteVector& serialized,
                                                                            SecureByteVector& material) noexcept {
  return Traced("fde::auth::facade::KeyMaterialSerializer::DeserializeDataEncryptionKeyMaterial",
                impl::DataEncryptionKeyMaterial::DeserializeKeyMaterial(serialized, material));
}

ulo::ResultCode DefaultKeyMaterialSerializerCreator::Create(std::shared_ptr<IKeyMaterialSerializer>& out) noexcept {
  ulo::trace::Function fn("fde::auth::facade::DefaultKeyMaterialSerializerCreator::Create");
  // The lambda captures nothing and only allocates, so allocation failure is the only way creation
  // can fail.
  return creation::CreateShared<KeyMaterialSerializer>(fn, out, "Failed to create object!",
                                                       [](std::unique_ptr<KeyMaterialSerializer>& object) noexcept {
                                                         return KeyMaterialSerializer::Create(object);
                                                       });
}

}  // namespace fde::auth::facade
