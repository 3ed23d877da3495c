// Refusals: wrong lengths, unknown numbers, wrong handles and short buffers,
// each answered with its code and without writing into the caller's output.
#include <functional>

#include "test_support.h"

namespace crypto_module::test {
namespace {

// Fill byte for the output buffer; any other byte after a call shows the call wrote despite
// refusing.
constexpr std::uint8_t kUntouched = 0xCC;

// One refusal: a label, the exact code expected, and the call, which gets the shared output buffer
// whether or not it uses it.
struct Case {
  const char* name;
  CmResult expected;
  std::function<CmResult(std::uint8_t* out)> call;  // `out`: 512 bytes of kUntouched
};

class BadInput : public ::testing::Test {
 protected:
  // Creates an AES-256 context of the given mode with 256 key bits through Create, which also
  // receives CmSymmetricDestroy.
  static Object Cipher(std::uint32_t mode, const Bytes& key) {
    const auto& t = Table();
    return Create(t.CmSymmetricDestroy, [&](std::uint8_t* b, std::uint32_t* s, CmHandle* h) {
      return t.CmSymmetricCreate(kSymmetricAlgorithmAes256, mode, 256, key.data(),
                                 static_cast<std::uint32_t>(key.size()), b, s, h);
    });
  }
  // Each case gets a fresh 512-byte buffer, so earlier writes cannot mask or cause a later
  // failure; both the code and the untouched buffer are checked and labelled with the case name.
  static void Run(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
      Bytes out(512, kUntouched);
      EXPECT_EQ(c.call(out.data()), c.expected) << c.name;
      EXPECT_EQ(out, Repeat(kUntouched, 512)) << c.name << " wrote into the output";
    }
  }
};

TEST_F(BadInput, SymmetricLengthsNumbersAndBuffers) {
  const auto& t = Table();
  const Bytes key = Hex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");
  Bytes xtsKey = key;
  // key twice over: 64 bytes with equal halves, used for the equal-halves refusal.
  xtsKey.insert(xtsKey.end(), key.begin(), key.end());
  Object ecb = Cipher(kSymmetricModeEcb, key);
  Object ctr = Cipher(kSymmetricModeCtr, key);
  Bytes differentHalves = xtsKey;
  // Index 40 lies in the second half, so the halves now differ and the XTS context can be created.
  differentHalves[40] ^= 1;
  Object xts = Cipher(kSymmetricModeXts, differentHalves);
  const Bytes data(64, 0x11), iv(16, 0x22);
  // Always encrypts data, so length must stay within its 64 bytes; ivLength 0 passes a null IV,
  // and outSize is a copy, so each case states its own available size.
  const auto crypt = [&](CmHandle h, std::uint32_t length, std::uint32_t ivLength,
                         std::uint32_t outSize, std::uint8_t* out) {
    return t.CmSymmetricEncrypt(h, data.data(), length, ivLength ? iv.data() : nullptr, ivLength,
                                out, &outSize);
  };
  // Passes a null buffer and zero size; every case using this helper expects a refusal from the
  // argument checks, before any object storage is involved.
  const auto create = [&](std::uint32_t algorithm, std::uint32_t mode, std::uint32_t bits,
                          const Bytes& k, std::uint32_t length) {
    std::uint32_t size = 0;
    CmHandle handle = 0;
    return t.CmSymmetricCreate(algorithm, mode, bits, k.data(), length, nullptr, &size, &handle);
  };
  // The "output smaller" case uses CTR, where 17 bytes with a 16-byte IV are otherwise valid, so
  // only the 16-byte output can refuse it.
  Run({
      {"ECB input not a multiple of 16", kCmBadArgument,
       [&](std::uint8_t* out) { return crypt(ecb.handle, 15, 0, 512, out); }},
      {"ECB with an IV", kCmBadArgument,
       [&](std::uint8_t* out) { return crypt(ecb.handle, 16, 16, 512, out); }},
      {"CTR with a 15-byte IV", kCmBadArgument,
       [&](std::uint8_t* out) { return crypt(ctr.handle, 16, 15, 512, out); }},
      {"CTR without IV", kCmBadArgument,
       [&](std::uint8_t* out) { return crypt(ctr.handle, 16, 0, 512, out); }},
      {"XTS shorter than a block", kCmBadArgument,
       [&](std::uint8_t* out) { return crypt(xts.handle, 15, 16, 512, out); }},
      {"output smaller than the input", kCmBufferTooSmall,
       [&](std::uint8_t* out) { return crypt(ctr.handle, 17, 16, 16, out); }},
      {"handle 0 as cipher", kCmBadArgument,
       [&](std::uint8_t* out) { return crypt(0, 16, 16, 512, out); }},
      {"algorithm 3", kCmUnsupported,
       [&](std::uint8_t*) { return create(3, kSymmetricModeCtr, 256, key, 32); }},
      {"mode 2", kCmUnsupported,
       [&](std::uint8_t*) { return create(2, 2, 256, key, 32); }},
      {"128-bit key size", kCmUnsupported,
       [&](std::uint8_t*) { return create(2, kSymmetricModeCtr, 128, key, 16); }},
      {"31-byte key", kCmBadArgument,
       [&](std::uint8_t*) { return create(2, kSymmetricModeCtr, 256, key, 31); }},
      {"XTS with a 32-byte key", kCmBadArgument,
       [&](std::uint8_t*) { return create(2, kSymmetricModeXts, 256, key, 32); }},
      {"XTS with equal halves", kCmBadArgument,
       [&](std::uint8_t*) { return create(2, kSymmetricModeXts, 256, xtsKey, 64); }},
      {"raw key into 31 bytes", kCmBufferTooSmall,
       [&](std::uint8_t* out) {
         // One byte short of the 32-byte ECB key.
         std::uint32_t size = 31;
         return t.CmSymmetricGetKey(ecb.handle, out, &size);
       }},
      {"unknown property", kCmUnsupported,
       [&](std::uint8_t*) {
         std::uint32_t value = 0;
         // A property id outside the three the switch knows gives kCmUnsupported.
         return t.CmSymmetricGetProperty(ecb.handle, 8, &value);
       }},
      {"import of a damaged blob", kCmBadArgument,
       [&](std::uint8_t*) {
         std::uint32_t size = 0;
         CmHandle handle = 0;
         // Right magic and longer than the 20-byte header, but the bytes after the magic do not
         // form version 1 with two zero bytes, so the header check refuses it.
         const Bytes blob = Text("SYMK and then nothing useful");
         return t.CmSymmetricImport(blob.data(), static_cast<std::uint32_t>(blob.size()),
                                    nullptr, &size, &handle);
       }},
  });
}

// Also covers handles of the wrong kind: a MAC handle given to hash update, and a hash handle
// given to PBKDF, DRBG generate and MAC destroy.
TEST_F(BadInput, HashMacDrbgAndHandles) {
  const auto& t = Table();
  Object hash = Create(t.CmHashDestroy, [&](std::uint8_t* b, std::uint32_t* s, CmHandle* h) {
    return t.CmHashCreate(kHashSha256, 256, b, s, h);
  });
  Object mac = Create(t.CmMacDestroy, [&](std::uint8_t* b, std::uint32_t* s, CmHandle* h) {
    // Created with a null, zero-length key, which EmptyKeyIsAValidKey shows is accepted, so this
    // context is valid for the PBKDF cases.
    return t.CmMacCreate(3, 0, 256, nullptr, 0, b, s, h);
  });
  const Bytes data(8, 1);
  // Out-parameters shared by the creation cases, all of which are expected to fail.
  std::uint32_t size = 0;
  CmHandle handle = 0;
  Run({
      {"hash algorithm 2", kCmUnsupported,
       [&](std::uint8_t*) { return t.CmHashCreate(2, 256, nullptr, &size, &handle); }},
      {"hash of 160 bits", kCmUnsupported,
       [&](std::uint8_t*) { return t.CmHashCreate(3, 160, nullptr, &size, &handle); }},
      {"measuring without size pointer", kCmBadArgument,
       [&](std::uint8_t*) { return t.CmHashCreate(3, 256, nullptr, nullptr, &handle); }},
      {"digest into 31 bytes", kCmBufferTooSmall,
       [&](std::uint8_t* out) { return t.CmHashFinish(hash.handle, out, 31); }},
      {"hash property 1", kCmUnsupported,
       [&](std::uint8_t*) {
         std::uint32_t v = 0;
         return t.CmHashGetProperty(hash.handle, 1, &v);
       }},
      {"MAC handle fed as hash", kCmBadArgument,
       [&](std::uint8_t*) { return t.CmHashUpdate(mac.handle, data.data(), 8); }},
      {"data pointer missing", kCmBadArgument,
       [&](std::uint8_t*) { return t.CmHashUpdate(hash.handle, nullptr, 8); }},
      {"MAC variant 1", kCmUnsupported,
       [&](std::uint8_t*) { return t.CmMacCreate(3, 1, 256, nullptr, 0, nullptr, &size, &handle); }},
      {"MAC tag into 16 bytes", kCmBufferTooSmall,
       [&](std::uint8_t* out) { return t.CmMacFinish(mac.handle, out, 16); }},
      {"PBKDF with 0 iterations", kCmBadArgument,
       [&](std::uint8_t* out) {
         // Zero iterations is refused although the MAC, password and salt are valid.
         return t.CmMacPbkdf(mac.handle, data.data(), 8, data.data(), 8, 0, out, 32);
       }},
      {"PBKDF over a hash handle", kCmBadArgument,
       [&](std::uint8_t* out) {
         return t.CmMacPbkdf(hash.handle, data.data(), 8, data.data(), 8, 1, out, 32);
       }},
      {"DRBG algorithm 1", kCmUnsupported,
       [&](std::uint8_t*) {
         return t.CmDrbgCreate(1, 256, data.data(), 8, nullptr, 0, nullptr, 0, nullptr, &size,
                               &handle);
       }},
      {"DRBG generate on a hash handle", kCmBadArgument,
       [&](std::uint8_t* out) {
         std::uint32_t flag = 0;
         // The wrong handle kind is caught even with no additional input.
         return t.CmDrbgGenerate(hash.handle, nullptr, 0, 16, out, &flag);
       }},
      {"destroy of handle 0", kCmBadArgument, [&](std::uint8_t*) { return t.CmMacDestroy(0); }},
      {"destroy of a hash as a MAC", kCmBadArgument,
       [&](std::uint8_t*) { return t.CmMacDestroy(hash.handle); }},
      {"unknown configuration id", kCmUnsupported,
       [&](std::uint8_t*) { return t.CmSetConfig(0x12345678, 1); }},
  });
}

TEST_F(BadInput, AsymmetricAndKeyAgreement) {
  const auto& t = Table();
  // RSAPublicKey of a toy 40-bit modulus: enough to reach the checks.
  const Bytes toyKey = Hex("300d020600c5c5c5c5c5 0203010001");
  // Create must succeed, so the toy key has to parse; the cases below then reach checks on scheme,
  // length and kind.
  Object toy = Create(t.CmAsymmetricDestroy, [&](std::uint8_t* b, std::uint32_t* s, CmHandle* h) {
    return t.CmAsymmetricCreate(1, kKeyFormatPkcs1Der, toyKey.data(),
                                static_cast<std::uint32_t>(toyKey.size()), b, s, h);
  });
  // toyKey plus one zero byte; the 16 passed below covers that byte, so the parser sees the
  // trailing data.
  Bytes trailing = toyKey;
  trailing.push_back(0);
  // seed also serves as 64 bytes that are not a DER key.
  const Bytes modulus(32, 0xC5), exponent = Hex("010001"), message(8, 1), seed(64, 7);
  // withPrivate adds a private exponent and noModulus drops the modulus, so each differs from
  // components in one field.
  CmRsaKeyComponents components{};
  components.bitLength = 256;
  components.publicExponent = {exponent.data(), 3};
  components.modulus = {modulus.data(), 32};
  CmRsaKeyComponents withPrivate = components;
  withPrivate.privateExponent = {modulus.data(), 32};
  CmRsaKeyComponents noModulus = components;
  noModulus.modulus = {nullptr, 0};
  std::uint32_t size = 0;
  CmHandle handle = 0;
  // A domain, a generator and a party exist so the key-agreement cases get past handle lookup.
  Object domain = Create(t.CmKeyAgreementDomainDestroy,
                         [&](std::uint8_t* b, std::uint32_t* s, CmHandle* h) {
                           return t.CmKeyAgreementDomainCreate(1, 1, b, s, h);
                         });
  Object drbg = MakeDrbg(Repeat(1, 32), Repeat(2, 16), {});
  Object party = Create(t.CmKeyAgreementContextDestroy,
                        [&](std::uint8_t* b, std::uint32_t* s, CmHandle* h) {
                          return t.CmKeyAgreementContextGenerate(domain.handle, drbg.handle, b,
                                                                 s, h);
                        });
  Run({
      {"key format 3", kCmUnsupported,
       [&](std::uint8_t*) {
         return t.CmAsymmetricCreate(1, 3, toyKey.data(), 15, nullptr, &size, &handle);
       }},
      {"algorithm 2", kCmUnsupported,
       [&](std::uint8_t*) {
         return t.CmAsymmetricCreate(2, 2, toyKey.data(), 15, nullptr, &size, &handle);
       }},
      {"DER with a trailing byte", kCmBadArgument,
       [&](std::uint8_t*) {
         return t.CmAsymmetricCreate(1, 2, trailing.data(), 16, nullptr, &size, &handle);
       }},
      {"bytes that are no key", kCmBadArgument,
       [&](std::uint8_t*) {
         return t.CmAsymmetricCreate(1, 2, seed.data(), 64, nullptr, &size, &handle);
       }},
      {"key pair of 1024 bits", kCmUnsupported,
       [&](std::uint8_t*) {
         // 1024 is refused as a size, while the next case's 2048 passes that check and fails on
         // the domain handle given as generator.
         return t.CmAsymmetricGenerateKeyPair(1, 1024, 65537, drbg.handle, nullptr, &size);
       }},
      {"key pair without generator", kCmBadArgument,
       [&](std::uint8_t*) {
         return t.CmAsymmetricGenerateKeyPair(1, 2048, 65537, domain.handle, nullptr, &size);
       }},
      {"key kind 2", kCmUnsupported,
       [&](std::uint8_t* out) {
         std::uint32_t s = 512;
         return t.CmAsymmetricGetKey(toy.handle, 2, out, &s);
       }},
      {"encryption scheme 1", kCmUnsupported,
       [&](std::uint8_t* out) {
         std::uint32_t seedLength = 64, outSize = 512;
         return t.CmAsymmetricEncrypt(toy.handle, 1, message.data(), 1, seed.data(),
                                      &seedLength, out, &outSize);
       }},
      {"message too long for the modulus", kCmBadArgument,
       [&](std::uint8_t* out) {
         std::uint32_t seedLength = 64, outSize = 512;
         // An 8-byte message cannot fit the 5-byte toy modulus under any padding.
         return t.CmAsymmetricEncrypt(toy.handle, 0, message.data(), 8, seed.data(),
                                      &seedLength, out, &outSize);
       }},
      {"OAEP in a modulus too small for it", kCmBadArgument,
       [&](std::uint8_t* out) {
         std::uint32_t seedLength = 64, outSize = 512;
         // No message at all, so the refusal comes from the modulus size alone: OaepCapacity is 0
         // for any k below 66.
         return t.CmAsymmetricEncrypt(toy.handle, 2, nullptr, 0, seed.data(), &seedLength, out,
                                      &outSize);
       }},
      {"decryption scheme 0", kCmUnsupported,
       [&](std::uint8_t* out) {
         std::uint32_t outSize = 512;
         // Five bytes, the toy modulus length, so only the scheme number is at fault.
         return t.CmAsymmetricDecrypt(toy.handle, 0, seed.data(), 5, out, &outSize);
       }},
      {"build without modulus", kCmBadArgument,
       [&](std::uint8_t* out) { return t.CmAsymmetricBuildRsaKey(&noModulus, out, 512, &size); }},
      {"build with a private exponent", kCmUnsupported,
       [&](std::uint8_t* out) {
         return t.CmAsymmetricBuildRsaKey(&withPrivate, out, 512, &size);
       }},
      {"build into a short buffer", kCmBufferTooSmall,
       [&](std::uint8_t* out) { return t.CmAsymmetricBuildRsaKey(&components, out, 50, &size); }},
      {"domain 1, 2", kCmUnsupported,
       [&](std::uint8_t*) {
         return t.CmKeyAgreementDomainCreate(1, 2, nullptr, &size, &handle);
       }},
      {"context from a generator in place of a domain", kCmBadArgument,
       [&](std::uint8_t*) {
         // The generator handle sits in the domain slot.
         return t.CmKeyAgreementContextGenerate(drbg.handle, drbg.handle, nullptr, &size,
                                                &handle);
       }},
      {"export kind 2", kCmUnsupported,
       [&](std::uint8_t* out) {
         std::uint32_t s = 512;
         return t.CmKeyAgreementContextExport(party.handle, 2, out, &s);
       }},
      {"key agreement property 2", kCmUnsupported,
       [&](std::uint8_t*) {
         std::uint32_t v = 0;
         return t.CmKeyAgreementGetProperty(party.handle, 2, &v);
       }},
      {"public point into 64 bytes", kCmBufferTooSmall,
       [&](std::uint8_t* out) {
         std::uint32_t s = 64;
         return t.CmKeyAgreementContextGetPublic(party.handle, out, &s);
       }},
  });
}

}  // namespace
}  // namespace crypto_module::test
