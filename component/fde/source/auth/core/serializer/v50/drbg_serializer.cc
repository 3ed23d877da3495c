/*
 * Converts DRBG parameters between their in-memory form and the stored record. The sensitive path
 * joins entropy, nonce and personalization, pads them with random bytes to the next multiple of
 * 32, encrypts the buffer under the master key and keeps the three unpadded sizes. Loading checks
 * those sizes against the decrypted length and cuts the buffer at the same boundaries. The
 * insensitive path only moves the sizes and the ciphertext through a child item list, which must
 * be created or loaded before its items are touched.
 */
#include "auth/core/serializer/v50/drbg_serializer.h"

#include <cstdint>
#include <cstring>

#include "auth/core/common/security_helper.h"
#include "auth/core/serializer/v50/record_fields.h"
#include "component/ulo/util/trace/operation.h"

namespace fde::auth::core::serializer::v50 {

namespace {

// Positions in DrbgSerializer::Names; the order must match that array, or an item is filed under
// another item's name.
enum NameIndex { kEntropySize, kNonceSize, kPersonalizationSize, kEncryptedDrbgParameters };
ByteView NameAt(NameIndex index) noexcept { return ItemName(DrbgSerializer::Names[index]); }

using ulo::trace_level::kPrint;

// The parameters are encrypted in whole 32-byte units.
constexpr std::uint64_t kUnit = 32;
constexpr std::uint64_t kMaxSize = 0xFFFFFFFFu;
// Largest total AlignUp can round without passing kMaxSize: 0xFFFFFFE0 is already a multiple of
// 32, while 0xFFFFFFE1 would round to 0x100000000.
constexpr std::uint64_t kMaxAlignable = kMaxSize - (kUnit - 1);  // 0xFFFFFFE0

// The sizes the generator needs; shorter loaded parameters are noted, not refused.
constexpr std::uint32_t kMinEntropy = 64;
constexpr std::uint32_t kMinNonce = 16;
constexpr std::uint32_t kMinPersonalization = 4;
// Padding written by SensitiveSerialize is at most 31 bytes, so a longer loaded tail means the
// buffer is longer than the stored sizes describe.
constexpr std::uint32_t kMaxPadding = 32;

// Rounds up to a multiple of kUnit, e.g. 84 becomes (84 + 31) / 32 * 32 = 96; 0 stays 0.
std::uint64_t AlignUp(std::uint64_t size) noexcept { return (size + kUnit - 1) / kUnit * kUnit; }

// Copies part at offset and advances it; the caller sizes buffer so the parts fit. Empty parts are
// skipped so memcpy never gets an empty vector's data pointer.
void Put(SecureByteVector& buffer, std::size_t& offset, const SecureByteVector& part) noexcept {
  if (part.empty()) return;
  std::memcpy(buffer.data() + offset, part.data(), part.size());
  offset += part.size();
}

// Copies the half-open range [first, last); the caller checks that last stays within buffer.
ulo::ResultCode Take(const SecureByteVector& buffer, std::uint64_t first, std::uint64_t last,
                     SecureByteVector& part) noexcept {
  return fde::crypto::CopyBytes(buffer.data() + first, buffer.data() + last, part);
}

}  // namespace

ulo::ResultCode DrbgSerializer::InsensitiveSerialize(const insensitive::Drbg& record, WriteHolder& holder) noexcept {
  ulo::trace::Operation op("fde::auth::core::serializer::v50::DrbgSerializer::InsensitiveSerialize", {}, kPrint);
  // The child list exists only after this call, and it is saved only once all four items are
  // appended.
  ULO_RETURN_IF_FAILED(op, holder.CreateChildContext()) << "Failed to create child context";
  ItemList& items = holder.child->items;
  ULO_RETURN_IF_FAILED(op, AppendInteger(NameAt(kEntropySize), record.entropySize, items)) << "failed to add item";
  ULO_RETURN_IF_FAILED(op, AppendInteger(NameAt(kNonceSize), record.nonceSize, items)) << "failed to add item";
  ULO_RETURN_IF_FAILED(op, AppendInteger(NameAt(kPersonalizationSize), record.personalizationSize, items))
      << "failed to add item";
  ULO_RETURN_IF_FAILED(op, SerializableItemHelper::ConvertAndAppend(NameAt(kEncryptedDrbgParameters), items,
                                                                    record.encryptedDrbgParameters))
      << "failed to add item";
  ULO_RETURN_IF_FAILED(op, holder.SaveChildContext()) << "Failed to save items";
  return op.Return(ulo::result::kNoError);
}

ulo::ResultCode DrbgSerializer::InsensitiveDeserialize(ReadHolder& holder, insensitive::Drbg& record) noexcept {
  ulo::trace::Operation op("fde::auth::core::serializer::v50::DrbgSerializer::InsensitiveDeserialize", {}, kPrint);
  // Each item is removed as it is taken, so DestroyChildContext sees only items this record does
  // not know.
  ULO_RETURN_IF_FAILED(op, holder.LoadChildContext(holder.data)) << "Failed to prepare child context context";
  ItemList& items = holder.child->items;
  // Each size reads through a reader of its own: an empty item keeps its own field.
  ULO_RETURN_IF_FAILED(op, TakeInteger(NameAt(kEntropySize), items, record.entropySize)) << "Failed to handle item";
  ULO_RETURN_IF_FAILED(op, TakeInteger(NameAt(kNonceSize), items, record.nonceSize)) << "Failed to handle item";
  ULO_RETURN_IF_FAILED(op, TakeInteger(NameAt(kPersonalizationSize), items, record.personalizationSize))
      << "Failed to handle item";
  ULO_RETURN_IF_FAILED(op, SerializableItemHelper::GetByNameAndRemove(NameAt(kEncryptedDrbgParameters), items,
                                                                      record.encryptedDrbgParameters))
      << "Failed to handle item";
  ULO_RETURN_IF_FAILED(op, holder.DestroyChildContext()) << "Failed to check unknown items and destroy child context";
  return op.Return(ulo::result::kNoError);
}

ulo::ResultCode DrbgSerializer::SensitiveSerialize(SensitiveSerializationContext& context,
                                                   const DrbgContextStruct& params,
                                                   insensitive::Drbg& record) noexcept {
  ulo::trace::Operation op("fde::auth::core::serializer::v50::DrbgSerializer::SensitiveSerialize", {}, kPrint);
  // Summed in 64 bits so three sizes near the 32-bit limit cannot wrap.
  const std::uint64_t total =
      std::uint64_t{params.entropy.size()} + params.nonce.size() + params.personalization.size();
  const std::uint64_t aligned = AlignUp(total);
  // The sizes are stored in 32 bits.
  ULO_FAIL_IF(op, aligned > kMaxSize, ulo::result::kInvalidSize) << "DRBG data too large";
  // Always below 32, e.g. 96 - 84 = 12 random bytes.
  const auto padSize = static_cast<std::uint32_t>(aligned - total);

  SecureByteVector padding;
  // An exact multiple of 32 needs no padding and draws nothing from the generator.
  if (padSize != 0) {
    if (const ulo::ResultCode rc = context.random.GenerateSeed(padSize, padding); ulo::Failed(rc))
      return op.Fail(rc) << "Failed to generate padding. Size:" << padSize;
  }
  SecureByteVector plaintext;
  ULO_RETURN_IF_FAILED(op, fde::crypto::ResizeBytes(plaintext, static_cast<std::size_t>(aligned)))
      << "Failed to allocate buffer";
  std::size_t offset = 0;
  // Layout is entropy, nonce, personalization, padding; SensitiveDeserialize cuts at the same
  // boundaries using the stored sizes.
  Put(plaintext, offset, params.entropy);
  Put(plaintext, offset, params.nonce);
  Put(plaintext, offset, params.personalization);
  Put(plaintext, offset, padding);

  insensitive::Drbg stored;
  // Each size is at most aligned, already checked against kMaxSize, so these casts lose nothing.
  stored.entropySize = static_cast<std::uint32_t>(params.entropy.size());
  stored.nonceSize = static_cast<std::uint32_t>(params.nonce.size());
  stored.personalizationSize = static_cast<std::uint32_t>(params.personalization.size());
  // With all three parts empty nothing is encrypted and the ciphertext stays default-constructed.
  if (aligned != 0) {
    if (const ulo::ResultCode rc =
            SecurityHelper::EncryptDrbgParams(context.masterKey, plaintext, stored.encryptedDrbgParameters);
        ulo::Failed(rc))
      return op.Fail(rc);
  }
  record = std::move(stored);
  return op.Return(ulo::result::kNoError);
}

ulo::ResultCode DrbgSerializer::SensitiveDeserialize(SensitiveDeserializationContext& context,
                                                     const insensitive::Drbg& record,
                                                     DrbgContextStruct& params) noexcept {
  ulo::trace::Operation op("fde::auth::core::serializer::v50::DrbgSerializer::SensitiveDeserialize", {}, kPrint);
  // The sizes are used as stored; each running end is checked in 64 bits before it becomes an
  // offset.
  const std::uint64_t entropyEnd = record.entropySize;
  const std::uint64_t nonceEnd = entropyEnd + record.nonceSize;
  ULO_FAIL_IF(op, nonceEnd > kMaxSize, ulo::result::kInvalidSize) << "DRBG data too large";
  const std::uint64_t total = nonceEnd + record.personalizationSize;
  ULO_FAIL_IF(op, total > kMaxSize, ulo::result::kInvalidSize) << "DRBG data too large";
  // Keeps AlignUp(total) within 32 bits, see kMaxAlignable.
  ULO_FAIL_IF(op, total > kMaxAlignable, ulo::result::kInvalidSize)
      << "totalDataSize is too big: " << total << ", could not align without overflow";
  const std::uint64_t aligned = AlignUp(total);
  const std::uint64_t stored = record.encryptedDrbgParameters.size();
  // A ciphertext shorter than the aligned size cannot hold the three parts; a longer one is
  // accepted.
  ULO_FAIL_IF(op, stored < aligned, ulo::result::kInvalidArgument)
      << "Encrypted data size in not valid. Expected: " << aligned << ", Actual: " << stored;

  SecureByteVector decrypted;
  // An empty ciphertext is not decrypted, so decrypted stays empty and the next check passes only
  // when all three sizes are 0.
  if (!record.encryptedDrbgParameters.empty()) {
    ULO_RETURN_IF_FAILED(op, SecurityHelper::DecryptDrbgParams(context.masterKey, record.encryptedDrbgParameters,
                                                               decrypted))
        << "Failed to decrypt DRBG data";
  }
  // Keeps every Take below inside decrypted.
  ULO_FAIL_IF(op, decrypted.size() < total, ulo::result::kInvalidSize) << "Decrypted DRBG data is too small";

  DrbgContextStruct loaded;
  SecureByteVector padding;
  ULO_RETURN_IF_FAILED(op, Take(decrypted, 0, entropyEnd, loaded.entropy)) << "Failed to copy data";
  ULO_RETURN_IF_FAILED(op, Take(decrypted, entropyEnd, nonceEnd, loaded.nonce)) << "Failed to copy data";
  ULO_RETURN_IF_FAILED(op, Take(decrypted, nonceEnd, total, loaded.personalization)) << "Failed to copy data";
  // Everything after the personalization counts as padding and is only measured, never returned.
  ULO_RETURN_IF_FAILED(op, Take(decrypted, total, decrypted.size(), padding)) << "Failed to copy data";

  using ulo::trace_level::kCritical;
  if (loaded.entropy.size() < kMinEntropy)
    op.Note(kCritical) << "Invalid entropy size! Expected: " << kMinEntropy << ", Loaded: " << loaded.entropy.size();
  if (loaded.nonce.size() < kMinNonce)
    op.Note(kCritical) << "Invalid nonce size! Expected: " << kMinNonce << ", Loaded: " << loaded.nonce.size();
  if (loaded.personalization.size() < kMinPersonalization)
    op.Note(kCritical) << "Invalid personalization size! Expected: " << kMinPersonalization
                       << ", Loaded: " << loaded.personalization.size();
  if (padding.size() > kMaxPadding)
    op.Note(kCritical) << "Invalid padding size! Expected: " << kMaxPadding << ", Loaded: " << padding.size();

  params = std::move(loaded);
  return op.Return(ulo::result::kNoError);
}

}  // namespace fde::auth::core::serializer::v50
