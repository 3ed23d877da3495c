/*
 * Exercises DRBG parameter derivation and ephemeral-data derivation against the real crypto module
 * and a fixed clock. The deriver and its creator are checked for refusals before initialisation
 * and on short entropy, and for how they replace an output they are handed. Ephemeral-data
 * derivation is replayed against reference generators seeded with the same stored context, which
 * pins down the order of draws. Empty sources and generators limited to a few draws check that a
 * refused or failed derivation leaves every output as the caller gave it.
 */
#include "auth/facade/drbg/drbg_deriver.h"
#include "auth/facade/drbg/drbg_helpers.h"
#include "facade_test_support.h"

namespace fde::auth::facade::test {
namespace {

using core::sensitive::DeviceEphemeral;
using helpers::EphemeralData;

// Stored gives a fresh ephemeral record derived from the default counting parameters;
// Deterministic switches the module so the reference generators of the draw-order test reproduce
// the code's draws.
class DrbgDerivationTest : public FacadeTest {
 protected:
  // Stored ephemeral data as a data layer keeps it.
  DeviceEphemeral Stored() {
    DeviceEphemeral stored;
    // EXPECT rather than ASSERT, since gtest's fatal assertions only compile in functions
    // returning void.
    EXPECT_EQ(EphemeralData::DeriveEphemeralData(clock, Params(), stored), 0);
    return stored;
  }

  void Deterministic() { ASSERT_EQ(CmSetConfig(crypto_module::idConfigTestDeterministicDrbg, 1), 0); }
};

// 64, 16 and 4 bytes are the minimal sizes GetMininalDrbgParams reports, so every derived set is
// held to them.
void ExpectSizes(const DrbgParams& params) {
  EXPECT_EQ(params.entropy.size(), 64u);
  EXPECT_EQ(params.nonce.size(), 16u);
  EXPECT_EQ(params.personalization.size(), 4u);
}

TEST_F(DrbgDerivationTest, MinimalSizes) {
  std::uint32_t entropy = 0, nonce = 0, personalization = 0;
  EXPECT_EQ(EphemeralData::GetMininalDrbgParams(entropy, nonce, personalization), 0);
  EXPECT_EQ(entropy, 64u);
  EXPECT_EQ(nonce, 16u);
  EXPECT_EQ(personalization, 4u);
}

TEST_F(DrbgDerivationTest, DeriverYieldsFreshSetsOnlyOnceInitialised) {
  DrbgDeriver deriver;
  DrbgParams out = Params(64, 16, 4, 7);
  // Before Init the call is refused and leaves `out` as it was: still 64 counting bytes 7, 8, …
  // 70.
  EXPECT_EQ(deriver.DeriveNextDrbgParams(out), ulo::result::kNotInitialized);
  EXPECT_EQ(Std(out.entropy), Counting(64, 7));

  ASSERT_EQ(deriver.Init(Params(), clock), 0);
  DrbgParams first, second;
  ASSERT_EQ(deriver.DeriveNextDrbgParams(first), 0);
  ASSERT_EQ(deriver.DeriveNextDrbgParams(second), 0);
  ExpectSizes(first);
  ExpectSizes(second);
  // Two derivations from one deriver must give different entropy, while the nonce comes back as 16
  // zero bytes.
  EXPECT_NE(Std(first.entropy), Std(second.entropy));
  EXPECT_EQ(Std(first.nonce), Bytes(16, 0));

  // A refused Init keeps the generator the deriver had.
  EXPECT_EQ(deriver.Init(Params(63), clock), ulo::result::kInvalidArgument);
  // Params(63) is one entropy byte short of the 64 minimum; deriving still works after that
  // refusal.
  EXPECT_EQ(deriver.DeriveNextDrbgParams(first), 0);
}

TEST_F(DrbgDerivationTest, CreatorSequence) {
  std::shared_ptr<IDrbgDeriver> out;
  ASSERT_EQ(DefaultDrbgDeriverCreator::Create(Params(), clock, out), 0);
  // The weak pointer watches the first deriver without keeping it alive, so its expiry below shows
  // the second Create released it.
  std::weak_ptr<IDrbgDeriver> old = out;
  tracer_.Clear();
  ASSERT_EQ(DefaultDrbgDeriverCreator::Create(Params(), clock, out), 0);
  EXPECT_NE(tracer_.Find("Output pointer is not empty!"), "");
  EXPECT_TRUE(old.expired());
  DrbgParams params;
  EXPECT_EQ(out->DeriveNextDrbgParams(params), 0);

  // Short entropy: the old deriver is already released, nothing new is handed out.
  tracer_.Clear();
  // On failure the output is still reset: `out` held a working deriver before this call and is
  // null after it.
  EXPECT_EQ(DefaultDrbgDeriverCreator::Create(Params(63), clock, out), ulo::result::kInvalidArgument);
  EXPECT_EQ(out, nullptr);
  EXPECT_NE(tracer_.Find("Failed to create object!"), "");
}

// The draws of one derivation come in a fixed order from a generator seeded by the stored
// context: replacement context, replacement service data key, then the caller's part.
TEST_F(DrbgDerivationTest, DrawOrderUnderTheDeterministicModule) {
  Deterministic();
  const DeviceEphemeral stored = Stored();

  // From the same stored context, the reference replays the three draws expected in sequence: a
  // context, a service data key, then the caller's parameters.
  core::RandomGenerator reference;
  ASSERT_EQ(reference.Init(stored.drbg, clock), 0);
  core::DrbgContextStruct refContext, refCallerContext;
  core::ServiceDataKey refKey;
  ASSERT_EQ(reference.DeriveDrbgParams(refContext), 0);
  ASSERT_EQ(reference.GenerateServiceDataKey(refKey), 0);
  ASSERT_EQ(reference.DeriveDrbgParams(refCallerContext), 0);

  DeviceEphemeral replacement;
  DrbgParams params;
  ASSERT_EQ(EphemeralData::DeriveDrbgParams(clock, stored, replacement, params), 0);
  EXPECT_EQ(Std(replacement.drbg.entropy), Std(refContext.entropy));
  EXPECT_EQ(Std(replacement.drbg.personalization), Std(refContext.personalization));
  EXPECT_EQ(Std(replacement.serviceDataKey.id), Std(refKey.id));
  EXPECT_EQ(Std(replacement.serviceDataKey.material), Std(refKey.material));
  EXPECT_EQ(Std(params.entropy), Std(refCallerContext.entropy));
  ExpectSizes(params);
  // The replacement must differ from the stored record, so a derivation never hands back the
  // context it was seeded with.
  EXPECT_NE(Std(replacement.drbg.entropy), Std(stored.drbg.entropy));
  EXPECT_NE(Std(replacement.serviceDataKey.id), Std(stored.serviceDataKey.id));

  // A fresh reference for DeriveEntropy: the same two draws, then a 48-byte seed in place of the
  // caller's parameters.
  core::RandomGenerator entropyReference;
  ASSERT_EQ(entropyReference.Init(stored.drbg, clock), 0);
  ASSERT_EQ(entropyReference.DeriveDrbgParams(refContext), 0);
  ASSERT_EQ(entropyReference.GenerateServiceDataKey(refKey), 0);
  SecureByteVector refSeed;
  ASSERT_EQ(entropyReference.GenerateSeed(48, refSeed), 0);
  SecureByteVector entropy;
  // The entropy equals the reference seed only if DeriveEntropy draws the replacement first, in
  // the same order as DeriveDrbgParams.
  ASSERT_EQ(EphemeralData::DeriveEntropy(clock, 48, stored, replacement, entropy), 0);
  EXPECT_EQ(Std(entropy), Std(refSeed));
  EXPECT_EQ(Std(replacement.serviceDataKey.material), Std(refKey.material));
}

TEST_F(DrbgDerivationTest, EmptySourcesAreRefusedWithOutputsKept) {
  // A default DeviceEphemeral has no DRBG context, so no generator can be built from it.
  const DeviceEphemeral empty;
  DeviceEphemeral out = Stored();
  const Bytes outEntropy = Std(out.drbg.entropy);
  DrbgParams params = Params(64, 16, 4, 9);
  SecureByteVector entropy = Make<SecureByteVector>(Bytes{1});
  tracer_.Clear();
  EXPECT_EQ(EphemeralData::DeriveEphemeralData(clock, empty, out), ulo::result::kInvalidArgument);
  EXPECT_NE(tracer_.Find("Failed to create generator"), "");
  EXPECT_EQ(EphemeralData::DeriveEphemeralData(clock, DrbgParams{}, out), ulo::result::kInvalidArgument);
  EXPECT_EQ(EphemeralData::DeriveDrbgParams(clock, empty, out, params), ulo::result::kInvalidArgument);
  EXPECT_EQ(EphemeralData::DeriveEntropy(clock, 32, empty, out, entropy), ulo::result::kInvalidArgument);
  // None of the refused calls wrote anything: `out` keeps its entropy, `params` its counting bytes
  // from 9, and `entropy` its single byte.
  EXPECT_EQ(Std(out.drbg.entropy), outEntropy);
  EXPECT_EQ(Std(params.entropy), Counting(64, 9));
  EXPECT_EQ(Std(entropy), Bytes{1});
}

// With a generator allowed only a few draws, every derivation either succeeds whole or
// leaves both the new ephemeral data and the caller's output as they were.
TEST_F(DrbgDerivationTest, FailureAtAnyDrawLeavesBothOutputsUntouched) {
  const DeviceEphemeral stored = Stored();
  bool sawFailure = false, sawSuccess = false;
  // Each limit from 1 to 12 is tried, so the failure lands on a different draw of the derivation,
  // or on none.
  for (std::uint32_t limit = 1; limit <= 12; ++limit) {
    SCOPED_TRACE(limit);
    ASSERT_EQ(CmSetConfig(crypto_module::idConfigTestDrbgReseedLimit, limit), 0);
    DeviceEphemeral out;
    // A one-byte sentinel id tells an untouched output from a written one, whose id is 16 bytes.
    out.serviceDataKey.id = Make<ByteVector>(Bytes{7});
    DrbgParams params = Params(64, 16, 4, 3);
    ulo::ResultCode rc = EphemeralData::DeriveDrbgParams(clock, stored, out, params);
    if (ulo::Failed(rc)) {
      sawFailure = true;
      EXPECT_EQ(Std(out.serviceDataKey.id), Bytes{7});
      EXPECT_TRUE(out.drbg.entropy.empty());
      EXPECT_EQ(Std(params.entropy), Counting(64, 3));
    } else {
      sawSuccess = true;
      EXPECT_EQ(out.serviceDataKey.id.size(), 16u);
      ExpectSizes(params);
    }

    DeviceEphemeral entropyOut;
    entropyOut.serviceDataKey.id = Make<ByteVector>(Bytes{7});
    SecureByteVector entropy = Make<SecureByteVector>(Bytes{1, 2});
    rc = EphemeralData::DeriveEntropy(clock, 40, stored, entropyOut, entropy);
    if (ulo::Failed(rc)) {
      EXPECT_EQ(Std(entropyOut.serviceDataKey.id), Bytes{7});
      EXPECT_EQ(Std(entropy), (Bytes{1, 2}));
    } else {
      EXPECT_EQ(entropy.size(), 40u);
    }
  }
  // Both outcomes must occur across the range, or the loop would have checked only one branch.
  EXPECT_TRUE(sawFailure);
  EXPECT_TRUE(sawSuccess);
  // Some limit let the replacement through and stopped the caller's draw: the case in which
  // a half-written result would otherwise leak out.
  EXPECT_NE(tracer_.Find("Failed to derive new drbg params"), "");
  EXPECT_NE(tracer_.Find("Failed to derive new entropy"), "");
}

}  // namespace
}  // namespace fde::auth::facade::test
