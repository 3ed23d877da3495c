#include "auth/core/common/internal_key_assistant.h"

#include <string_view>

#include "component/ulo/util/trace/operation.h"

namespace fde::auth::core {
namespace {
constexpr std::uint32_t kIvBits = 128;
}  // namespace

namespace Impl {
namespace {

// `bits` / 8 bytes from the DRBG with no additional input; the output is replaced only on
// success (the secure form wipes its buffer on every path).
template <class Bytes>
ulo::ResultCode GenerateRandomData(std::uint32_t bits, fde::crypto::Drbg& drbg, Bytes& output) noexcept {
  ulo::trace::Operation op("fde::auth::core::`anonymous-namespace'::Impl::GenerateRandomData", {},
                           ulo::trace_level::kPrint);
  ULO_FAIL_IF(op, drbg.handle == 0, ulo::result::kInvalidState) << "Drbg generator is not valid!";
  Bytes buffer;
  ULO_RETURN_IF_FAILED(op, fde::crypto::ResizeBytes(buffer, bits / 8)) << "Failed to allocate buffer";
  if (!buffer.empty()) {
    ULO_RETURN_IF_FAILED(op, drbg.Generate(fde::crypto::ByteRange(), static_cast<std::uint32_t>(buffer.size()),
                                           buffer.data()))
        << "Failed to generate data";
  }
  output = std::move(buffer);
  return op.Return(ulo::result::kNoError);
}

}  // namespace
}  // namespace Impl

namespace {

ulo::ResultCode GenerateIv(std::string_view name, fde::crypto::Drbg& drbg, ByteVector& iv) noexcept {
  ulo::trace::Operation op(name, {}, ulo::trace_level::kPrint);
  ByteVector drawn;
  const ulo::ResultCode rc = Impl::GenerateRandomData(kIvBits, drbg, drawn);
  iv = std::move(drawn);
  ULO_RETURN_IF_FAILED(op, rc) << "Failed to generate IV!";
  return op.Return(ulo::result::kNoError);
}

}  // namespace

#define FDE_KEY_ASSISTANT(op) "fde::auth::core::InternalKeyAssistant::" op

ulo::ResultCode InternalKeyAssistant::GenerateEncryptedKeySensitiveDataIv(fde::crypto::Drbg& drbg,
                                                                          ByteVector& iv) noexcept {
  return GenerateIv(FDE_KEY_ASSISTANT("GenerateEncryptedKeySensitiveDataIv"), drbg, iv);
}

ulo::ResultCode InternalKeyAssistant::GenerateCredentialSensitiveDataIv(fde::crypto::Drbg& drbg,
                                                                        ByteVector& iv) noexcept {
  return GenerateIv(FDE_KEY_ASSISTANT("GenerateCredentialSensitiveDataIv"), drbg, iv);
}

ulo::ResultCode InternalKeyAssistant::GenerateKeyStorageSensitiveDataIv(fde::crypto::Drbg& drbg,
                                                                        ByteVector& iv) noexcept {
  return GenerateIv(FDE_KEY_ASSISTANT("GenerateKeyStorageSensitiveDataIv"), drbg, iv);
}

ulo::ResultCode InternalKeyAssistant::GenerateDeviceSensitiveDataIv(fde::crypto::Drbg& drbg,
                                                                    ByteVector& iv) noexcept {
  return GenerateIv(FDE_KEY_ASSISTANT("GenerateDeviceSensitiveDataIv"), drbg, iv);
}

ulo::ResultCode InternalKeyAssistant::GenerateAccountSensitiveDataIv(fde::crypto::Drbg& drbg,
                                                                     ByteVector& iv) noexcept {
  return GenerateIv(FDE_KEY_ASSISTANT("GenerateAccountSensitiveDataIv"), drbg, iv);
}

ulo::ResultCode InternalKeyAssistant::GenerateSeed(std::uint32_t size, fde::crypto::Drbg& drbg,
                                                   SecureByteVector& seed) noexcept {
  ulo::trace::Operation op(FDE_KEY_ASSISTANT("GenerateSeed"), {}, ulo::trace_level::kPrint);
  if (size == 0) return op.Return(ulo::result::kNoError);
  ULO_FAIL_IF(op, size > UINT32_MAX / 8, ulo::result::kInvalidArgument) << "Invalid seed size";
  ULO_RETURN_IF_FAILED(op, Impl::GenerateRandomData(size * 8, drbg, seed)) << "Failed to generate seed!";
  return op.Return(ulo::result::kNoError);
}

#undef FDE_KEY_ASSISTANT

}  // namespace fde::auth::core
