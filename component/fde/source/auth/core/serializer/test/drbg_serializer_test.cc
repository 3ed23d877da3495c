// The DRBG record: parameters packed, padded to whole 32-byte units and wrapped under the
// master key (judged by openssl), the stored sizes against the buffer, and the size items.

#include "auth/core/serializer/v50/drbg_serializer.h"

#include "sensitive_test_support.h"

namespace fde::auth::core::test {
namespace {

using serializer::v50::DrbgSerializer;

// Each part gets its own seed (1, 2, 3), so Joined shows whether the parts come back in the right
// places.
DrbgContextStruct Params(std::size_t entropy, std::size_t nonce, std::size_t personalization) {
  DrbgContextStruct params;
  params.entropy = Make<SecureByteVector>(Pattern(entropy, 1));
  params.nonce = Make<SecureByteVector>(Pattern(nonce, 2));
  params.personalization = Make<SecureByteVector>(Pattern(personalization, 3));
  return params;
}

// Entropy, then nonce, then personalization: the order the parameters sit in the decrypted buffer.
Bytes Joined(const DrbgContextStruct& params) {
  return Concat({ToBytes(params.entropy), ToBytes(params.nonce), ToBytes(params.personalization)});
}

// Big-endian, as the size items are stored: U32(64) is {0, 0, 0, 64}.
Bytes U32(std::uint32_t v) {
  return {static_cast<std::uint8_t>(v >> 24), static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 8),
          static_cast<std::uint8_t>(v)};
}

using DrbgSerializerTest = SensitiveSerializerTest;

TEST_F(DrbgSerializerTest, PacksPadsAndWrapsTheParameters) {
  const struct {
    std::size_t entropy, nonce, personalization, stored, padding;
  } cases[] = {{64, 16, 4, 96, 12}, {64, 32, 32, 128, 0}, {0, 0, 0, 0, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.entropy << "/" << c.nonce << "/" << c.personalization);
    tracer_.Clear();
    const DrbgContextStruct params = Params(c.entropy, c.nonce, c.personalization);
    insensitive::Drbg record;
    // A non-empty start shows the save replaces the field rather than appending to it.
    record.encryptedDrbgParameters = Vec(Bytes{9});  // replaced
    const Bytes stored = SaveBoth<DrbgSerializer>(params, record, 0);
    // Exactly four items in this order, the sizes taken from the parameters rather than from the
    // padded length.
    EXPECT_EQ(stored, Collection({{Name("entropy-size"), U32(c.entropy)},
                                  {Name("nonce-size"), U32(c.nonce)},
                                  {Name("personalization-size"), U32(c.personalization)},
                                  {Name("encrypted-drbg-parameters"), ToStd(record.encryptedDrbgParameters)}}));
    ASSERT_EQ(record.encryptedDrbgParameters.size(), c.stored);
    if (c.stored != 0) {
      // The wrap is AES-256 in ECB without padding under the master key.
      const Bytes plaintext =
          OpenSslEnc("-d -aes-256-ecb -nopad -K " + ToHex(kMasterKey), ToStd(record.encryptedDrbgParameters));
      ASSERT_EQ(plaintext.size(), c.stored);
      const Bytes joined = Joined(params);
      // Only the first 84 or 128 bytes are the parameters; anything after them is padding.
      EXPECT_EQ(Bytes(plaintext.begin(), plaintext.begin() + joined.size()), joined);
      // ECB takes no IV, so encrypting the plaintext again under the same key must reproduce the
      // stored bytes exactly.
      EXPECT_EQ(OpenSslEnc("-aes-256-ecb -nopad -K " + ToHex(kMasterKey), plaintext),
                ToStd(record.encryptedDrbgParameters));
    }

    insensitive::Drbg read;
    // Pre-filled one-byte parts prove the load overwrote every field.
    DrbgContextStruct loaded = Params(1, 1, 1);
    ASSERT_EQ(LoadBoth<DrbgSerializer>(stored, read, loaded, 0), 0);
    EXPECT_EQ(Joined(loaded), Joined(params));
    // The empty case still loads, but each size mismatch against 64, 16 and 4 is traced. Filled
    // cases must trace none.
    const bool empty = c.entropy == 0;
    EXPECT_EQ(tracer_.Find("Invalid entropy size! Expected: 64, Loaded: 0") != "", empty);
    EXPECT_EQ(tracer_.Find("Invalid nonce size! Expected: 16, Loaded: 0") != "", empty);
    EXPECT_EQ(tracer_.Find("Invalid personalization size! Expected: 4, Loaded: 0") != "", empty);
  }
}

TEST_F(DrbgSerializerTest, PaddingIsRandomEachSave) {
  const DrbgContextStruct params = Params(64, 16, 4);
  insensitive::Drbg first;
  insensitive::Drbg second;
  SaveBoth<DrbgSerializer>(params, first, 0);
  SaveBoth<DrbgSerializer>(params, second, 0);
  const Bytes a = OpenSslEnc("-d -aes-256-ecb -nopad -K " + ToHex(kMasterKey), ToStd(first.encryptedDrbgParameters));
  const Bytes b = OpenSslEnc("-d -aes-256-ecb -nopad -K " + ToHex(kMasterKey), ToStd(second.encryptedDrbgParameters));
  // Bytes 0 to 83 are the parameters and match across saves. Bytes 84 to 95 are padding and must
  // differ between the two saves.
  EXPECT_EQ(Bytes(a.begin(), a.begin() + 84), Bytes(b.begin(), b.begin() + 84));
  EXPECT_NE(Bytes(a.begin() + 84, a.end()), Bytes(b.begin() + 84, b.end()));
}

// Stored sizes are judged, in 64 bits, before anything is decrypted or allocated.
TEST_F(DrbgSerializerTest, StoredSizesAreCheckedAgainstTheBuffer) {
  ByteVector wrapped96;
  ByteVector wrapped160;
  // The wrapped buffers are built directly from 96 and 160 plain bytes, so their stored sizes can
  // disagree with the size items.
  ASSERT_EQ(SecurityHelper::EncryptDrbgParams(masterKey, Make<SecureByteVector>(Pattern(96, 5)), wrapped96), 0);
  ASSERT_EQ(SecurityHelper::EncryptDrbgParams(masterKey, Make<SecureByteVector>(Pattern(160, 5)), wrapped160), 0);
  const struct {
    std::uint32_t entropy, nonce, personalization;
    const ByteVector* buffer;
    ulo::ResultCode rc;
    const char* text;
  } cases[] = {
      {64, 32, 4, &wrapped96, ulo::result::kInvalidArgument, "Encrypted data size in not valid. Expected: 128, Actual: 96"},
      {0xFFFFFFF0u, 0x10, 0, &wrapped96, ulo::result::kInvalidSize, "DRBG data too large"},
      {0xFFFFFFF0u, 0, 0x10, &wrapped96, ulo::result::kInvalidSize, "DRBG data too large"},
      {0xFFFFFFE0u, 0x10, 0, &wrapped96, ulo::result::kInvalidSize,
       "totalDataSize is too big: 4294967280, could not align without overflow"},
      {64, 16, 4, &wrapped160, 0, "Invalid padding size! Expected: 32, Loaded: 76"},
  };
  // Case one: 64 + 32 + 4 = 100 rounds to 128, not 96. Cases two and three: 0xFFFFFFF0 + 0x10 is
  // 2^32, past 32 bits. Case four: 0xFFFFFFF0 fits in 32 bits but rounds up to 2^32. Case five is
  // only traced and still loads.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    tracer_.Clear();
    insensitive::Drbg record;
    record.entropySize = c.entropy;
    record.nonceSize = c.nonce;
    record.personalizationSize = c.personalization;
    record.encryptedDrbgParameters = Vec(ToStd(*c.buffer));
    // Pre-filled parts let the failing cases show that nothing was written before the check
    // failed.
    DrbgContextStruct params = Params(1, 1, 1);
    auto reading = Reading(0);
    EXPECT_EQ(DrbgSerializer::SensitiveDeserialize(reading, record, params), c.rc);
    EXPECT_NE(tracer_.Find(c.text), "");
    if (c.rc == 0) {
      // The plaintext is the 160-byte pattern as wrapped. Its first 84 bytes are split 64/16/4;
      // the other 76 are ignored.
      const Bytes plaintext = Pattern(160, 5);
      EXPECT_EQ(Joined(params), Bytes(plaintext.begin(), plaintext.begin() + 84));
    } else {
      EXPECT_EQ(Joined(params), Joined(Params(1, 1, 1)));  // untouched
    }
  }
}

// Each size reads through its own reader: an empty item keeps its field, a short one fails.
TEST_F(DrbgSerializerTest, SizeItemsNeedFourBytesAndKeepTheirFieldWhenEmpty) {
  const struct {
    Bytes nonce;
    ulo::ResultCode rc;
    std::uint32_t expected;
  } cases[] = {{{0, 0, 0, 16}, 0, 16}, {{}, 0, 7}, {{0, 16}, ulo::result::kUnspecifiedError, 7}};
  for (const auto& c : cases) {
    insensitive::Drbg record;
    record.nonceSize = 7;
    EXPECT_EQ(Read<DrbgSerializer>(Collection({{Name("entropy-size"), U32(64)},
                                               {Name("nonce-size"), c.nonce},
                                               {Name("personalization-size"), U32(4)},
                                               {Name("encrypted-drbg-parameters"), {}}}),
                                   record),
              c.rc);
    // Entropy is read before the nonce, so it is 64 even when the nonce item fails.
    EXPECT_EQ(record.entropySize, 64u);
    EXPECT_EQ(record.nonceSize, c.expected);
  }
  // A fifth item loads only under option 2.
  const Bytes extra = Collection({{Name("entropy-size"), U32(64)},
                                  {Name("nonce-size"), U32(16)},
                                  {Name("personalization-size"), U32(4)},
                                  {Name("encrypted-drbg-parameters"), {}},
                                  {Name("extra"), {}}});
  insensitive::Drbg record;
  // Options 5 lacks 2, so the fifth item gives kMoreThan, while options 2 loads. The same record
  // is reused for both reads.
  EXPECT_EQ(Read<DrbgSerializer>(extra, record, 5), ulo::result::kMoreThan);
  EXPECT_EQ(Read<DrbgSerializer>(extra, record, 2), 0);
}

}  // namespace
}  // namespace fde::auth::core::test
