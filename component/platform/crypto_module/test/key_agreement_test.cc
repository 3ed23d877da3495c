// ECDH over P-256: agreement between contexts, export and import, peer-point
// validation, and agreement with the openssl command line.
#include "test_support.h"

namespace crypto_module::test {
namespace {

// Each test gets a new P-256 ECDH domain from SetUp and its own generator drbg_. drbg_ is built by
// its member initializer before SetUp runs. Contexts from Generate draw from whatever generator
// handle they are given, so two calls on drbg_ take successive output and yield different key
// pairs.
class KeyAgreement : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto& t = Table();
    domain_ = Create(t.CmKeyAgreementDomainDestroy,
                     [&](std::uint8_t* b, std::uint32_t* s, CmHandle* h) {
                       return t.CmKeyAgreementDomainCreate(kKeyAgreementEcdh,
                                                           kKeyAgreementCurveP256, b, s, h);
                     });
  }

  // Makes a key pair in domain_, so it can only be called once SetUp has filled domain_.
  Object Generate(CmHandle drbg) {
    const auto& t = Table();
    return Create(t.CmKeyAgreementContextDestroy,
                  [&](std::uint8_t* b, std::uint32_t* s, CmHandle* h) {
                    return t.CmKeyAgreementContextGenerate(domain_.handle, drbg, b, s, h);
                  });
  }
  // Passes no domain handle: the module gets only the blob, so the blob must carry what the
  // context needs.
  static Object Import(const Bytes& blob) {
    const auto& t = Table();
    return Create(t.CmKeyAgreementContextDestroy,
                  [&](std::uint8_t* b, std::uint32_t* s, CmHandle* h) {
                    return t.CmKeyAgreementContextImport(
                        blob.data(), static_cast<std::uint32_t>(blob.size()), b, s, h);
                  });
  }
  // kind selects a private export (scalar and point) or a public one (point only).
  static Bytes Export(CmHandle context, std::uint32_t kind) {
    return Fetch([&](std::uint8_t* b, std::uint32_t* s) {
      return Table().CmKeyAgreementContextExport(context, kind, b, s);
    });
  }
  static Bytes Public(CmHandle context) {
    return Fetch([&](std::uint8_t* b, std::uint32_t* s) {
      return Table().CmKeyAgreementContextGetPublic(context, b, s);
    });
  }
  // peer is the other side's 65-byte encoded point; the result is the shared secret, 32 bytes on
  // this curve.
  static Bytes Compute(CmHandle context, const Bytes& peer) {
    return Fetch([&](std::uint8_t* b, std::uint32_t* s) {
      return Table().CmKeyAgreementComputeKey(context, peer.data(),
                                              static_cast<std::uint32_t>(peer.size()), b, s);
    });
  }

  Object domain_;
  Object drbg_ = MakeDrbg(Repeat(0x71, 32), Repeat(0x72, 16), Text("ecdh"));
};

TEST_F(KeyAgreement, TwoPartiesComputeTheSameKey) {
  Object alice = Generate(drbg_.handle);
  Object bob = Generate(drbg_.handle);
  std::uint32_t bits = 0;
  ASSERT_EQ(Table().CmKeyAgreementGetProperty(alice.handle, kKeyAgreementPropertyKeyBits, &bits),
            kCmSuccess);
  EXPECT_EQ(bits, 256u);
  const Bytes alicePublic = Public(alice.handle);
  // 65 bytes is the uncompressed form: one tag byte, then 32 bytes of X and 32 of Y.
  ASSERT_EQ(alicePublic.size(), 65u);
  EXPECT_EQ(alicePublic[0], 0x04);
  const Bytes secret = Compute(alice.handle, Public(bob.handle));
  EXPECT_EQ(secret.size(), 32u);
  EXPECT_EQ(secret, Compute(bob.handle, alicePublic));
}

TEST_F(KeyAgreement, ExportedContextsImportAgain) {
  Object alice = Generate(drbg_.handle);
  Object bob = Generate(drbg_.handle);
  // Only a context rebuilt from a private export can compute; the public one can only report its
  // point.
  Object alicePrivate = Import(Export(alice.handle, kKeyAgreementExportPrivate));
  Object bobPublic = Import(Export(bob.handle, kKeyAgreementExportPublic));
  EXPECT_EQ(Public(alicePrivate.handle), Public(alice.handle));
  EXPECT_EQ(Public(bobPublic.handle), Public(bob.handle));
  EXPECT_EQ(Compute(alicePrivate.handle, Public(bobPublic.handle)),
            Compute(bob.handle, Public(alice.handle)));
  // A public context can neither compute nor give a private export.
  const Bytes peer = Public(alice.handle);
  // size 32 is enough for a secret, so the refusal comes from the context kind, not the buffer.
  std::uint32_t size = 32;
  Bytes out(32);
  EXPECT_EQ(Table().CmKeyAgreementComputeKey(bobPublic.handle, peer.data(), 65, out.data(), &size),
            kCmBadArgument);
  // With a null buffer and size 0 this would otherwise be a size query; BadArgument shows the kind
  // is checked before any measuring.
  size = 0;
  EXPECT_EQ(Table().CmKeyAgreementContextExport(bobPublic.handle, kKeyAgreementExportPrivate,
                                                nullptr, &size),
            kCmBadArgument);
}

// The deterministic setting is on only while the two generators are made. Equal points after it is
// switched off show the setting takes effect when a generator is created, not at each generate
// call.
TEST_F(KeyAgreement, ContextsFollowTheCallersGeneratorWhenItIsDeterministic) {
  ASSERT_EQ(Table().CmSetConfig(idConfigTestDeterministicDrbg, 1), kCmSuccess);
  Object first = MakeDrbg(Repeat(5, 32), Repeat(6, 16), {});
  Object second = MakeDrbg(Repeat(5, 32), Repeat(6, 16), {});
  ASSERT_EQ(Table().CmSetConfig(idConfigTestDeterministicDrbg, 0), kCmSuccess);
  Object a = Generate(first.handle);
  Object b = Generate(second.handle);
  EXPECT_EQ(Public(a.handle), Public(b.handle));
}

TEST_F(KeyAgreement, BadPeerPointsAndTamperedBlobsAreRefused) {
  const auto& t = Table();
  Object alice = Generate(drbg_.handle);
  Object bob = Generate(drbg_.handle);
  const Bytes good = Public(bob.handle);
  Bytes offCurve = good;
  // Byte 64 is the last byte of Y; flipping its low bit keeps X, and the test expects the point to
  // fail validation.
  offCurve[64] ^= 0x01;
  Bytes compressedTag = good;
  // 0x02 is the compressed-form tag, which does not match a 65-byte input.
  compressedTag[0] = 0x02;
  const Bytes tooShort(good.begin(), good.end() - 1);
  Bytes out(32, 0xEE);
  for (const Bytes* peer : std::initializer_list<const Bytes*>{&offCurve, &compressedTag, &tooShort}) {
    std::uint32_t size = 32;
    EXPECT_EQ(t.CmKeyAgreementComputeKey(alice.handle, peer->data(),
                                         static_cast<std::uint32_t>(peer->size()), out.data(),
                                         &size),
              kCmBadArgument);
  }
  // Every refused call left the 0xEE fill in place, so refusals write no output.
  EXPECT_EQ(out, Repeat(0xEE, 32));

  // Private export: 12-byte header, 32-byte scalar, 65-byte point.
  const Bytes exported = Export(alice.handle, kKeyAgreementExportPrivate);
  // 12 + 32 + 65 = 109 bytes: the header, the scalar at 12..43 and the point at 44..108.
  ASSERT_EQ(exported.size(), 12u + 32 + 65);
  Bytes wrongPoint = exported;
  // Offset 44 = 12 + 32 starts the point, so this blob pairs alice's scalar with bob's point.
  std::copy(good.begin(), good.end(), wrongPoint.begin() + 44);
  Bytes zeroScalar = exported;
  std::fill(zeroScalar.begin() + 12, zeroScalar.begin() + 44, 0);
  Bytes truncated(exported.begin(), exported.end() - 1);
  for (const Bytes* blob : {&wrongPoint, &zeroScalar, &truncated}) {
    // A null buffer with size 0 would make a valid blob answer BufferTooSmall, so BadArgument
    // shows the blob is judged first.
    std::uint32_t size = 0;
    CmHandle handle = 0;
    EXPECT_EQ(t.CmKeyAgreementContextImport(blob->data(), static_cast<std::uint32_t>(blob->size()),
                                            nullptr, &size, &handle),
              kCmBadArgument);
  }
}

TEST_F(KeyAgreement, SecretAgreesWithOpensslDerive) {
  ScratchDir dir;
  ASSERT_TRUE(RunOpenssl("genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out " +
                         dir.File("a.pem")));
  ASSERT_TRUE(RunOpenssl("pkey -in " + dir.File("a.pem") + " -pubout -outform DER -out " +
                         dir.File("a_pub.der")));
  const Bytes aSpki = dir.Read("a_pub.der");
  // 91 = the 26-byte prefix written out below + the 65-byte point.
  ASSERT_EQ(aSpki.size(), 91u);
  const Bytes aPoint(aSpki.end() - 65, aSpki.end());

  Object module = Generate(drbg_.handle);
  // SubjectPublicKeyInfo of a P-256 point: fixed prefix, then the 65 bytes.
  Bytes bSpki = Hex("3059301306072a8648ce3d020106082a8648ce3d030107034200");
  const Bytes bPoint = Public(module.handle);
  bSpki.insert(bSpki.end(), bPoint.begin(), bPoint.end());
  dir.Write("b_pub.der", bSpki);
  ASSERT_TRUE(RunOpenssl("pkeyutl -derive -inkey " + dir.File("a.pem") + " -peerkey " +
                         dir.File("b_pub.der") + " -peerform DER -out " + dir.File("secret")));
  // pkeyutl -derive writes the raw shared secret, which must equal the module's 32 bytes.
  EXPECT_EQ(Compute(module.handle, aPoint), dir.Read("secret"));
}

}  // namespace
}  // namespace crypto_module::test
