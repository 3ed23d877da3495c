#pragma once
// The sensitive passes over the real crypto module: a random generator seeded from fixed
// parameters, fixed master and service data keys, both passes of a record chained
// (sensitive then insensitive on save, the reverse on load), and the openssl command line
// as the independent judge of sections and wraps.

#include <cstdint>
#include <string>

#include "auth/core/common/random_generator.h"
#include "auth/core/common/security_helper.h"
#include "auth/core/common/test/auth_test_support.h"
#include "auth/core/serializer/context/sensitive_contexts.h"
#include "record_test_support.h"

namespace fde::auth::core::test {

// Bytes 0, k, 2k, ... from `first`: distinct keys and ids without literals.
inline Bytes Pattern(std::size_t size, std::uint8_t first, std::uint8_t step = 7) {
  Bytes bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(first + i * step);
  return bytes;
}

// The same collection with one more item, "extra", at its end.
inline Bytes WithExtraItem(const Bytes& collection) {
  ItemList items;
  EXPECT_EQ(SerializableItemHelper::LoadCollection(InputOver(collection), items, nullptr, nullptr), 0);
  EXPECT_EQ(items.append(MakeItem(Name("extra"), {1})), 0);
  ByteVector out;
  EXPECT_EQ(SerializableItemHelper::SaveCollection(items, out), 0);
  return ToStd(out);
}

class SensitiveSerializerTest : public fde::crypto::test::RealModuleTest {
 protected:
  void SetUp() override {
    RealModuleTest::SetUp();
    DrbgContextStruct seed;
    seed.entropy = Make<SecureByteVector>(Pattern(64, 0x11));
    seed.nonce = Make<SecureByteVector>(Pattern(16, 0x22));
    seed.personalization = Make<SecureByteVector>(Pattern(4, 0x33));
    ASSERT_EQ(random.Init(seed, nullptr), 0);
  }

  serializer::SensitiveSerializationContext Writing(std::uint32_t options) {
    return serializer::SensitiveSerializationContext{serializer::BasicContext{options, 0}, random, masterKey,
                                                     serviceKey};
  }
  // A load context whose service data key the key storage load would have installed.
  serializer::SensitiveDeserializationContext Reading(std::uint32_t options) {
    serializer::SensitiveDeserializationContext context(serializer::BasicContext{options, 0}, masterKey);
    context.serviceDataKey = Make<SecureByteVector>(kServiceKey);
    return context;
  }

  // A section's plaintext as openssl decrypts it under the service data key.
  Bytes OpenSslSection(const ByteVector& iv, const ByteVector& encrypted) {
    return OpenSslEnc("-d -aes-256-ctr -K " + ToHex(kServiceKey) + " -iv " + ToHex(iv), ToStd(encrypted));
  }
  // A hand-made section encrypted as a record's save would.
  ByteVector EncryptSection(const Bytes& plaintext, const ByteVector& iv) {
    ByteVector encrypted;
    EXPECT_EQ(SecurityHelper::EncryptAccountSensitiveData(serviceKey, iv, Vec(plaintext), encrypted), 0);
    return encrypted;
  }

  // Save: the sensitive pass fills the insensitive record, the insensitive pass stores it.
  template <class Serializer, class S, class I>
  Bytes SaveBoth(const S& sensitive, I& insensitive, std::uint32_t options) {
    auto context = Writing(options);
    EXPECT_EQ(Serializer::SensitiveSerialize(context, sensitive, insensitive), 0);
    return Write<Serializer>(insensitive, options);
  }
  // Load: the stored bytes into an insensitive record, that into the sensitive one.
  template <class Serializer, class S, class I>
  ulo::ResultCode LoadBoth(const Bytes& stored, I& insensitive, S& sensitive, std::uint32_t options) {
    if (const ulo::ResultCode rc = Read<Serializer>(stored, insensitive, options); ulo::Failed(rc)) return rc;
    auto context = Reading(options);
    return Serializer::SensitiveDeserialize(context, insensitive, sensitive);
  }

  const Bytes kMasterKey = Pattern(32, 0x40, 3);
  const Bytes kServiceKey = Pattern(32, 0x90, 5);
  const SecureByteVector masterKey = Make<SecureByteVector>(kMasterKey);
  const SecureByteVector serviceKey = Make<SecureByteVector>(kServiceKey);
  RandomGenerator random;
};

inline constexpr std::uint32_t kOptionsUsed[] = {0, 1, 7};

}  // namespace fde::auth::core::test
