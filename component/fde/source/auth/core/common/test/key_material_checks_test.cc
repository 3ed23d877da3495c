// What the key workers ask the module for, and what they refuse of its answer: a stand-in
// table records the requested numbers and hands back material of a chosen length.
#include "auth/core/common/internal_key_assistant.h"
#include "auth_test_support.h"
#include "system_utils_double.h"

namespace fde::auth::core::test {
namespace {


// Shared by the table functions below and the tests. It records what the workers asked for and
// sets how many bytes the key generator hands out; SetUp resets it.
struct Requested {
  std::uint32_t algorithm = 0, mode = 0, keyBits = 0;
  std::uint32_t length = 0;  // bytes the stand-in hands out
  int draws = 0;
} g_requested;

// Records the requested algorithm, mode and key bits, and reports the chosen length through
// `size`. It fails with no buffer or too little room, and otherwise writes 1, 2, 3 and so on.
CmResult FakeGenerateKey(std::uint32_t algorithm, std::uint32_t mode, std::uint32_t keyBits, CmHandle,
                         std::uint8_t* buffer, std::uint32_t* size) {
  g_requested.algorithm = algorithm;
  g_requested.mode = mode;
  g_requested.keyBits = keyBits;
  const std::uint32_t available = *size;
  *size = g_requested.length;
  if (buffer == nullptr || available < g_requested.length) return static_cast<CmResult>(0x80000044);
  for (std::uint32_t i = 0; i < g_requested.length; ++i) buffer[i] = static_cast<std::uint8_t>(i + 1);
  return 0;
}

// Counts the calls and fills the output with 0x5A. Setting `mayContinue` to 1 keeps the generator
// usable after each draw.
CmResult FakeDrbgGenerate(CmHandle, const std::uint8_t*, std::uint32_t, std::uint32_t count, std::uint8_t* output,
                          std::uint32_t* mayContinue) {
  ++g_requested.draws;
  for (std::uint32_t i = 0; i < count; ++i) output[i] = 0x5A;
  *mayContinue = 1;
  return 0;
}

class KeyMaterialChecks : public fde::crypto::test::FakeTableTest {
 protected:
  void SetUp() override {
    FakeTableTest::SetUp();
    // Key generation and DRBG draws go to the functions above instead of the module.
    table_.CmSymmetricGenerateKey = &FakeGenerateKey;
    table_.CmDrbgGenerate = &FakeDrbgGenerate;
    g_requested = {};
    drbg_.handle = 1;  // a live generator as far as the workers can tell
  }
  void TearDown() override {
    drbg_.handle = 0;
    FakeTableTest::TearDown();
  }

  fde::crypto::Drbg drbg_;
  std::shared_ptr<FixedClock> clock_ = std::make_shared<FixedClock>();
};

template <class Record>
using KeyCall = ulo::ResultCode (*)(fde::crypto::Drbg&, Record&,
                                    const std::shared_ptr<facade::ISystemUtils>&) noexcept;

// Offers each key worker its exact length, 16 bytes less and 16 bytes more; a 64-byte key, for
// example, is offered 64, 48 and 80. Every request must ask for algorithm 2 with 256 key bits, and
// only the exact length may succeed.
template <class Record>
void ExpectKeyRequest(fde::crypto::Drbg& drbg, const std::shared_ptr<FixedClock>& clock, KeyCall<Record> call,
                      std::uint32_t mode, std::uint32_t length, const char* name) {
  SCOPED_TRACE(name);
  for (const std::uint32_t offered : {length, length - 16, length + 16}) {
    g_requested.length = offered;
    Record key;
    ASSERT_EQ(key.id.append(0xAA), 0);
    const ulo::ResultCode rc = call(drbg, key, clock);
    EXPECT_EQ(g_requested.algorithm, 2u);
    EXPECT_EQ(g_requested.mode, mode);
    EXPECT_EQ(g_requested.keyBits, 256u);
    if (offered == length) {
      EXPECT_EQ(rc, 0);
      EXPECT_EQ(key.material.size(), length);
      EXPECT_EQ(key.id.size(), 16u);
    } else {
      EXPECT_EQ(rc, ulo::result::kUnexpected) << offered;
      EXPECT_EQ(ToHex(key.id), "aa");  // the record stays as it was
      EXPECT_TRUE(key.material.empty());
    }
  }
}

// The 32-byte keys ask for mode 1, and the 64-byte data encryption key asks for mode 6.
TEST_F(KeyMaterialChecks, EachKindAsksForItsModeAndAcceptsOnlyItsLength) {
  ExpectKeyRequest<DataEncryptionKey>(drbg_, clock_, &InternalKeyAssistant::GenerateUserKey, 1, 32, "user");
  ExpectKeyRequest<MasterKey>(drbg_, clock_, &InternalKeyAssistant::GenerateMasterKey, 1, 32, "master");
  ExpectKeyRequest<ServiceDataKey>(drbg_, clock_, &InternalKeyAssistant::GenerateServiceDataKey, 1, 32, "service");
  ExpectKeyRequest<DataEncryptionKey>(drbg_, clock_, &InternalKeyAssistant::GenerateDataEncryptionKey, 6, 64, "dek");

  // Key material with no record: 32 bytes are accepted, while 31 and 64 are refused and leave the
  // material's single 0xbb byte.
  for (const std::uint32_t offered : {32u, 31u, 64u}) {
    g_requested.length = offered;
    SecureByteVector material = Make<SecureByteVector>(Hex("bb"));
    const ulo::ResultCode rc = InternalKeyAssistant::GenerateServiceCredentialDataKeyMaterial(drbg_, material);
    EXPECT_EQ(g_requested.mode, 1u);
    EXPECT_EQ(rc, offered == 32 ? 0 : ulo::result::kUnexpected);
    EXPECT_EQ(material.size(), offered == 32 ? 32u : 1u);
  }
  EXPECT_NE(tracer_.Find("Failed to generate new key material!"), "");
}

// The identifier's six bytes are one draw, and a failing clock prevents it.
TEST_F(KeyMaterialChecks, ClockBeforeDraw) {
  ByteVector id;
  ASSERT_EQ(InternalKeyAssistant::GenerateEncryptedKeyId(drbg_, id, clock_), 0);
  // The clock's stamp, then the six 0x5A bytes from one draw, then the kind byte 0x45, 'E'.
  EXPECT_EQ(ToHex(id), "07e800010c00000000" "5a5a5a5a5a5a" "45");
  EXPECT_EQ(g_requested.draws, 1);

  clock_->failure = static_cast<ulo::ResultCode>(0x80000005);
  g_requested.length = 32;
  MasterKey key;
  EXPECT_EQ(InternalKeyAssistant::GenerateMasterKey(drbg_, key, clock_), clock_->failure);
  // Still one draw: the failing clock stopped the request before any random bytes were taken.
  EXPECT_EQ(g_requested.draws, 1);
  EXPECT_EQ(g_requested.mode, 0u);  // no material was asked for either
}

}  // namespace
}  // namespace fde::auth::core::test
