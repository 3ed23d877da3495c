#pragma once
// Owner of one symmetric cipher context of the crypto module: a key bound to an
// algorithm and a mode number. Keys, serialised contexts and plaintexts travel in
// secure vectors, ciphertexts in plain ones.

#include <cstdint>

#include "component/ulo/result/result_code.h"
#include "crypto/secure_vector.h"
#include "crypto_module/export_table.h"

namespace fde::crypto {

class SymmetricCipher {
 public:
  SymmetricCipher() noexcept = default;
  SymmetricCipher(const SymmetricCipher&) = delete;
  SymmetricCipher& operator=(const SymmetricCipher&) = delete;
  ~SymmetricCipher();

  ulo::ResultCode InternalrCreate(std::uint32_t algorithm, std::uint32_t mode, std::uint32_t keyBits,
                                  const SecureByteVector& key) noexcept;
  // From a serialised (exported) context.
  ulo::ResultCode Import(ByteRange serialized) noexcept;
  ulo::ResultCode Export(SecureByteVector& serialized) noexcept;
  ulo::ResultCode GetKey(SecureByteVector& key) noexcept;
  ulo::ResultCode GetAlgorithm(std::uint32_t* algorithm) noexcept;
  ulo::ResultCode GetMode(std::uint32_t* mode) noexcept;
  ulo::ResultCode GetKeySizeInBits(std::uint32_t* bits) noexcept;

  // Encrypts `input` into `output`, which always gets the input's length. An empty
  // input returns 1 and leaves the output alone.
  ulo::ResultCode Xcrypt(ByteRange iv, ByteRange input, ByteVector& output) noexcept;
  // Decrypts `input` into the secure `output` (same rules).
  ulo::ResultCode Xcrypt(ByteRange iv, ByteRange input, SecureByteVector& output) noexcept;

  // 1 when nothing was held, else the module's result; the object is empty afterwards.
  ulo::ResultCode Destroy() noexcept;

  // Fresh key material for algorithm 2 from the generator `drbg`.
  static ulo::ResultCode GenerateKey(std::uint32_t mode, std::uint32_t keyBits, CmHandle drbg,
                                     SecureByteVector& key) noexcept;
  // Serialised context -> algorithm, mode and raw key. Both numbers are set to 0 first.
  static ulo::ResultCode ConvertKey(std::uint32_t* algorithm, std::uint32_t* mode, ByteRange serialized,
                                    SecureByteVector& key) noexcept;
  // Algorithm, mode and raw key (8 x its length bits) -> serialised context.
  static ulo::ResultCode ConvertKey(std::uint32_t algorithm, std::uint32_t mode, SecureByteVector& serialized,
                                    ByteRange key) noexcept;

  CmHandle handle = 0;
  SecureByteVector context;
};

}  // namespace fde::crypto
