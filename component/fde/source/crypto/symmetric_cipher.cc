/*
 * Wraps the crypto module's symmetric-cipher entries for SymmetricCipher. Each instance method
 * checks the held handle, calls one module entry and reports failures through the trace macros.
 * InternalrCreate and Import go through CreateModuleObject, which fills both the handle and the
 * context buffer. Export and GetKey read measured data out of the live context, and the two Xcrypt
 * overloads share one Crypt routine that encrypts for a plain output and decrypts for a secure
 * one. The static ConvertKey pair builds a short-lived cipher to turn a serialised context into
 * raw key material and back; its destructor destroys whatever it still holds.
 */
#include "crypto/symmetric_cipher.h"

#include "component/ulo/util/trace/operation.h"
#include "crypto/crypto_module_proxies.h"
#include "crypto/module_object.h"

namespace fde::crypto {
namespace {

// Export and GetKey: data about the held context, measured first.
template <class Call>
ulo::ResultCode ReadContextData(const ulo::trace::Function& fn, CmHandle handle, SecureByteVector& output,
                                const char* callFailure, Call&& call) noexcept {
  // A zero handle means nothing was created or imported yet, so the module is never called with
  // it.
  ULO_FAIL_IF(fn, handle == 0, ulo::result::kNotInitialized) << "Not initialized object";
  // FillMeasured takes two messages, the first for a failed measuring step and the second for a
  // failed data call.
  return FillMeasured(fn, output, {"Failed to measure", callFailure}, std::forward<Call>(call));
}

ulo::ResultCode GetProperty(const ulo::trace::Function& fn, CmHandle handle, std::uint32_t property,
                            std::uint32_t* value) noexcept {
  ULO_FAIL_IF(fn, handle == 0, ulo::result::kNotInitialized) << "Not initialized object";
  // The module writes into a local, so `*value` keeps its old content when the call fails.
  std::uint32_t read = 0;
  ULO_RETURN_IF_FAILED(fn, CmSymmetricGetProperty(handle, property, &read)) << "Failed to get property";
  *value = read;
  return 0;
}

template <class Output>
ulo::ResultCode Crypt(const ulo::trace::Function& fn, CmHandle handle, bool encrypt, ByteRange iv,
                      ByteRange input, Output& output) noexcept {
  // Checked before the empty-input case, so an uninitialised cipher reports kNotInitialized even
  // for empty input.
  ULO_FAIL_IF(fn, handle == 0, ulo::result::kNotInitialized) << "Not initialized object";
  // An empty input returns kFalse before anything is allocated, so `output` keeps its previous
  // content.
  if (input.empty()) return ulo::result::kFalse;
  Output buffer;
  // The work buffer gets the input's length; for the secure form it is wiped when it is freed on
  // any failure path.
  ULO_RETURN_IF_FAILED(fn, ResizeBytes(buffer, input.size)) << "Failed to allocate buffer";
  // `produced` starts at the buffer's capacity so the module knows how much it may write; its
  // value afterwards is not used.
  std::uint32_t produced = input.size;
  const CmResult rc = encrypt ? CmSymmetricEncrypt(handle, input.data, input.size, iv.begin_or_null(), iv.size,
                                                   buffer.data(), &produced)
                              : CmSymmetricDecrypt(handle, input.data, input.size, iv.begin_or_null(), iv.size,
                                                   buffer.data(), &produced);
  ULO_RETURN_IF_FAILED(fn, rc) << "Failed to perform operation";
  // The output has the input's length, whatever size the module reports back.
  output = std::move(buffer);
  return 0;
}

}  // namespace

// The destructor ignores the result: kFalse when nothing was held, otherwise whatever the module's
// destroy returns.
SymmetricCipher::~SymmetricCipher() { (void)Destroy(); }

ulo::ResultCode SymmetricCipher::InternalrCreate(std::uint32_t algorithm, std::uint32_t mode, std::uint32_t keyBits,
                                                 const SecureByteVector& key) noexcept {
  const ulo::trace::Function fn("SymmetricCipher::InternalrCreate");
  // An empty key becomes a null pointer with length 0 through begin_or_null.
  const ByteRange keyBytes(key);
  // CreateModuleObject receives the members `handle` and `context` by reference and fills both.
  return CreateModuleObject(fn, handle, context, "Failed to measure context",
                            [&](std::uint8_t* data, std::uint32_t* size, CmHandle* created) {
                              return CmSymmetricCreate(algorithm, mode, keyBits, keyBytes.begin_or_null(),
                                                       keyBytes.size, data, size, created);
                            });
}

ulo::ResultCode SymmetricCipher::Import(ByteRange serialized) noexcept {
  const ulo::trace::Function fn("SymmetricCipher::Import");
  return CreateModuleObject(fn, handle, context, "Failed to measure context",
                            [&](std::uint8_t* data, std::uint32_t* size, CmHandle* created) {
                              return CmSymmetricImport(serialized.begin_or_null(), serialized.size, data, size,
                                                       created);
                            });
}

ulo::ResultCode SymmetricCipher::Export(SecureByteVector& serialized) noexcept {
  const ulo::trace::Function fn("SymmetricCipher::Export");
  // The handle is copied so that the lambda captures it by value.
  const CmHandle h = handle;
  return ReadContextData(fn, h, serialized, "Failed to export context",
                         [h](std::uint8_t* data, std::uint32_t* size) { return CmSymmetricExport(h, data, size); });
}

ulo::ResultCode SymmetricCipher::GetKey(SecureByteVector& key) noexcept {
  const ulo::trace::Function fn("SymmetricCipher::GetKey");
  const CmHandle h = handle;
  return ReadContextData(fn, h, key, "Failed to get key material",
                         [h](std::uint8_t* data, std::uint32_t* size) { return CmSymmetricGetKey(h, data, size); });
}

ulo::ResultCode SymmetricCipher::GetAlgorithm(std::uint32_t* algorithm) noexcept {
  return GetProperty(ulo::trace::Function("SymmetricCipher::GetAlgorithm"), handle,
                     crypto_module::kSymmetricPropertyAlgorithm, algorithm);
}

ulo::ResultCode SymmetricCipher::GetMode(std::uint32_t* mode) noexcept {
  return GetProperty(ulo::trace::Function("SymmetricCipher::GetMode"), handle,
                     crypto_module::kSymmetricPropertyMode, mode);
}

ulo::ResultCode SymmetricCipher::GetKeySizeInBits(std::uint32_t* bits) noexcept {
  return GetProperty(ulo::trace::Function("SymmetricCipher::GetKeySizeInBits"), handle,
                     crypto_module::kSymmetricPropertyKeyBits, bits);
}

ulo::ResultCode SymmetricCipher::Xcrypt(ByteRange iv, ByteRange input, ByteVector& output) noexcept {
  return Crypt(ulo::trace::Function("SymmetricCipher::Xcrypt"), handle, true, iv, input, output);
}

ulo::ResultCode SymmetricCipher::Xcrypt(ByteRange iv, ByteRange input, SecureByteVector& output) noexcept {
  return Crypt(ulo::trace::Function("SymmetricCipher::Xcrypt"), handle, false, iv, input, output);
}

ulo::ResultCode SymmetricCipher::Destroy() noexcept {
  // Without a handle there is nothing for the module to destroy, so the call stops here with
  // kFalse.
  if (handle == 0) return ulo::result::kFalse;
  return DestroyModuleObject("SymmetricCipher::Destroy", handle, context, CmSymmetricDestroy);
}

ulo::ResultCode SymmetricCipher::GenerateKey(std::uint32_t mode, std::uint32_t keyBits, CmHandle drbg,
                                             SecureByteVector& key) noexcept {
  const ulo::trace::Function fn("SymmetricCipher::GenerateKey");
  // Static: no context of this object is involved, and the generator handle `drbg` goes to the
  // module as given.
  return FillMeasured(fn, key, {"Failed to prepare context", "Failed to generate key"},
                      [&](std::uint8_t* data, std::uint32_t* size) {
                        return CmSymmetricGenerateKey(mode, keyBits, drbg, data, size);
                      });
}

ulo::ResultCode SymmetricCipher::ConvertKey(std::uint32_t* algorithm, std::uint32_t* mode, ByteRange serialized,
                                            SecureByteVector& key) noexcept {
  ulo::trace::Operation op("SymmetricCipher::ConvertKey");
  *algorithm = 0;
  *mode = 0;
  // The serialised context is imported from a secure copy, and that copy is wiped when it is freed
  // at return.
  SecureByteVector copy;
  ULO_RETURN_IF_FAILED(op, CopyBytes(serialized.data, serialized.data + serialized.size, copy))
      << "Failed to copy serialized key";
  // The temporary cipher's destructor destroys the imported context on every return path,
  // including failures.
  SymmetricCipher cipher;
  ULO_RETURN_IF_FAILED(op, cipher.Import(copy)) << "Failed to import serialized key";
  SecureByteVector keyMaterial;
  ULO_RETURN_IF_FAILED(op, cipher.GetKey(keyMaterial)) << "Failed to get key";
  std::uint32_t readAlgorithm = 0;
  std::uint32_t readMode = 0;
  ULO_RETURN_IF_FAILED(op, cipher.GetAlgorithm(&readAlgorithm)) << "Failed to get algorithm";
  ULO_RETURN_IF_FAILED(op, cipher.GetMode(&readMode)) << "Failed to get mode";
  *algorithm = readAlgorithm;
  *mode = readMode;
  key = std::move(keyMaterial);
  return op.Return(0);
}

ulo::ResultCode SymmetricCipher::ConvertKey(std::uint32_t algorithm, std::uint32_t mode,
                                            SecureByteVector& serialized, ByteRange key) noexcept {
  ulo::trace::Operation op("SymmetricCipher::ConvertKey");
  SecureByteVector copy;
  ULO_RETURN_IF_FAILED(op, CopyBytes(key.data, key.data + key.size, copy)) << "Failed to copy key material";
  SymmetricCipher cipher;
  // The key size is given in bits from the byte length: a 32-byte key gives 32 * 8 = 256.
  ULO_RETURN_IF_FAILED(op, cipher.InternalrCreate(algorithm, mode, key.size * 8u, copy))
      << "Failed to create chipher context";
  SecureByteVector exported;
  ULO_RETURN_IF_FAILED(op, cipher.Export(exported)) << "Failed to export key";
  // `serialized` is replaced only once the export has succeeded.
  serialized = std::move(exported);
  return op.Return(0);
}

}  // namespace fde::crypto
