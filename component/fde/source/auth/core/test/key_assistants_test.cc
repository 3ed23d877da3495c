// Exported key forms and their checks, key signatures and the public key identifier.
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <array>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "auth/core/common/random_generator.h"
#include "auth/core/common/result_codes.h"
#include "auth/core/keys/key_serialization_assistant.h"
#include "auth/core/keys/key_signing_assistant.h"
#include "auth/core/keys/symmetric_key_assistant.h"
#include "crypto/public_key_assistant.h"
#include "core_test_support.h"

namespace fde::auth::core::test {
namespace {


using KeyAssistants = fde::crypto::test::RealModuleTest;

// Each kind serializes its material, then reads it back in two ways: through the module's key
// properties and through the kind's own deserializer.
TEST_F(KeyAssistants, MaterialSurvivesItsExportedForm) {
  using Serialize = ulo::ResultCode (*)(const SecureByteVector&, SecureByteVector&) noexcept;
  const struct {
    Serialize serialize, deserialize;
    Bytes material;
    std::uint32_t mode;
  } kinds[] = {
      {&KeySerializationAssistant::SerializeMasterKeyMaterial, &KeySerializationAssistant::DeserializeMasterKeyMaterial,
       Counting(32), 1},
      {&KeySerializationAssistant::SerializeUserKeyMaterial, &KeySerializationAssistant::DeserializeUserKeyMaterial,
       Counting(32, 0x40), 1},
      {&KeySerializationAssistant::SerializeDataEncryptionKeyMaterial,
       &KeySerializationAssistant::DeserializeDataEncryptionKeyMaterial, Counting(64, 0x80), 6},
  };
  for (const auto& kind : kinds) {
    SecureByteVector exported;
    // Master and user material are 32 bytes. The data encryption key material is 64 bytes, and its
    // expected mode is 6 where the other two expect 1.
    ASSERT_EQ(kind.serialize(Secure(kind.material), exported), 0);
    // What the module's properties report of it: AES-256 in the kind's mode, 32-byte key
    // size also for the 64 bytes of XTS material.
    std::uint32_t algorithm = 0, mode = 0, size = 0;
    SecureByteVector raw;
    ASSERT_EQ(SymmetricKeyAssistant::DeserializeKey(exported, algorithm, mode, size, raw), 0);
    EXPECT_EQ(algorithm, 2u);
    EXPECT_EQ(mode, kind.mode);
    EXPECT_EQ(size, 32u);
    EXPECT_EQ(ToBytes(raw), kind.material);

    // Preset to one byte, 0xaa, so the check shows the deserializer replaces the whole content.
    SecureByteVector material = Secure(Hex("aa"));
    ASSERT_EQ(kind.deserialize(exported, material), 0);
    EXPECT_EQ(ToBytes(material), kind.material);
  }
}

// Freshly generated keys, read back through the module's properties.
TEST_F(KeyAssistants, GeneratedKeysCarryTheirModes) {
  // The same entropy, nonce and personalization sizes as DrbgParams. The refusal test in the
  // controllers file shows that 63 bytes of entropy are rejected.
  DrbgContextStruct seed;
  seed.entropy = Secure(Bytes(64, 0x11));
  seed.nonce = Secure(Bytes(16, 0x22));
  seed.personalization = Secure(Bytes(4, 0x33));
  // A local clock that always returns the same date, so the generator's time input does not
  // change.
  class Clock final : public facade::ISystemUtils {
    ulo::ResultCode GetCurrentDateTime(fde::system::DateTime& out) noexcept override {
      out = {2024, 0, 1, 12, 0, 0, 0, 0};
      return 0;
    }
  };
  RandomGenerator generator;
  ASSERT_EQ(generator.Init(std::make_shared<Clock>(), seed), 0);
  DataEncryptionKey dek;
  MasterKey master;
  ASSERT_EQ(generator.GenerateDataEncryptionKey(dek), 0);
  ASSERT_EQ(generator.GenerateMasterKey(master), 0);

  SecureByteVector exported;
  std::uint32_t algorithm = 0, mode = 0, size = 0;
  SecureByteVector raw;
  ASSERT_EQ(KeySerializationAssistant::SerializeDataEncryptionKeyMaterial(dek.material, exported), 0);
  ASSERT_EQ(SymmetricKeyAssistant::DeserializeKey(exported, algorithm, mode, size, raw), 0);
  // A generated data encryption key reads back as 2/6/32 with 64 raw bytes. A generated master key
  // reads back as 2/1/32.
  EXPECT_EQ((std::array<std::uint32_t, 3>{algorithm, mode, size}), (std::array<std::uint32_t, 3>{2, 6, 32}));
  EXPECT_EQ(raw.size(), 64u);
  ASSERT_EQ(KeySerializationAssistant::SerializeMasterKeyMaterial(master.material, exported), 0);
  ASSERT_EQ(SymmetricKeyAssistant::DeserializeKey(exported, algorithm, mode, size, raw), 0);
  EXPECT_EQ((std::array<std::uint32_t, 3>{algorithm, mode, size}), (std::array<std::uint32_t, 3>{2, 1, 32}));
}

TEST_F(KeyAssistants, FormsOfAnotherKindAreRefused) {
  SecureByteVector userForm;
  ASSERT_EQ(KeySerializationAssistant::SerializeUserKeyMaterial(Secure(Counting(32)), userForm), 0);
  // The module makes only 256-bit AES keys, so a 16-byte form exists only in the
  // stand-in's answers (KeyFormChecks below).
  SecureByteVector shortKey;
  // A 16-byte key is refused with kNotSupported. The trace lists 16 both in hex as 0x10 and
  // multiplied by 8 as 0x80.
  EXPECT_EQ(SymmetricKeyAssistant::SerializeKey(2, 1, 16, Secure(Counting(16)), shortKey),
            ulo::result::kNotSupported);
  EXPECT_NE(tracer_.Find("Failed to create cipher: 0x00000002, 0x00000001, 0x00000080, 0x00000010."), "");

  // Each row gives a form, the deserializer to try on it, the expected code and the trace text.
  // Here a user key form, of mode 1, is refused by the data encryption key deserializer, and the
  // material is left as 0xaa.
  const struct {
    const SecureByteVector* form;
    ulo::ResultCode (*deserialize)(const SecureByteVector&, SecureByteVector&) noexcept;
    ulo::ResultCode rc;
    const char* text;
  } cases[] = {
      {&userForm, &KeySerializationAssistant::DeserializeDataEncryptionKeyMaterial, fde::auth::core::result::kInvalidKeyMode,
       "Invalid mode id:0x00000001"},
  };
  for (const auto& c : cases) {
    SecureByteVector material = Secure(Hex("aa"));
    EXPECT_EQ(c.deserialize(*c.form, material), c.rc) << c.text;
    EXPECT_EQ(ToHex(material), "aa");
    EXPECT_NE(tracer_.Find(c.text), "") << c.text;
  }
}

TEST_F(KeyAssistants, SignaturesAreTheMacOfTheDataUnderTheKey) {
  const SecureByteVector key = Secure(Counting(32));
  const ByteVector data = Make(Text("serialized insensitive data"));
  ByteVector signature = Make(Hex("aa"));
  // The signature is preset to aa, so the check below shows SignKey replaces it with the full
  // 32-byte MAC.
  ASSERT_EQ(KeySigningAssistant::SignKey(key, data, signature), 0);
  // Python: hmac.new(bytes(range(32)), b'serialized insensitive data', 'sha256').hexdigest()
  EXPECT_EQ(ToHex(signature), "b9b5096e2d2ce0b339e91e1e562b54787f312139d0ce89ae736498c77d3b3af4");

  const Bytes good = ToBytes(signature);
  // A signature one byte short, one byte long, one with a flipped bit, or an empty one fails with
  // kInvalidSignature. Only the exact MAC is accepted.
  const struct {
    Bytes signature;
    ulo::ResultCode rc;
  } cases[] = {
      {good, 0},
      {Bytes(good.begin(), good.end() - 1), ulo::result::kInvalidSignature},
      {[&] { Bytes b = good; b.push_back(0); return b; }(), ulo::result::kInvalidSignature},
      {[&] { Bytes b = good; b[17] ^= 0x04; return b; }(), ulo::result::kInvalidSignature},
      {{}, ulo::result::kInvalidSignature},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(KeySigningAssistant::VerifySignedKey(key, data, Make(c.signature)), c.rc) << c.signature.size();
  }
  EXPECT_NE(tracer_.Find("Different signatures"), "");

  ByteVector untouched = Make(Hex("bb"));
  // A 16-byte key is refused with kInvalidArgument, both when signing and when verifying. The
  // output of the refused sign stays bb.
  EXPECT_EQ(KeySigningAssistant::SignKey(Secure(Counting(16)), data, untouched), ulo::result::kInvalidArgument);
  EXPECT_EQ(ToHex(untouched), "bb");
  EXPECT_EQ(KeySigningAssistant::VerifySignedKey(Secure(Counting(16)), data, Make(good)), ulo::result::kInvalidArgument);
}

// The checks of an exported form run in the order algorithm, mode, size, whatever the
// form holds; a stand-in module reports the properties a test asks for.
struct Properties {
  // The defaults, 2/1/256, are the properties a master key form passes, as the last-but-one table
  // row shows. calls counts imports, so a test can tell whether the module was reached.
  std::uint32_t algorithm = 2, mode = 1, bits = 256;
  int calls = 0;
} g_properties;

// A two-step size exchange: it always reports 8 and returns 0x80000044 when there is no buffer or
// fewer than 8 bytes. Otherwise it hands out handle 9.
CmResult FakeImport(const std::uint8_t*, std::uint32_t, std::uint8_t* buffer, std::uint32_t* size, CmHandle* handle) {
  ++g_properties.calls;
  const std::uint32_t available = *size;
  *size = 8;
  if (buffer == nullptr || available < 8) return static_cast<CmResult>(0x80000044);
  *handle = 9;
  return 0;
}
// Property 5 answers with the algorithm, property 6 with the mode, and any other property with the
// bit size.
CmResult FakeGetProperty(CmHandle, std::uint32_t property, std::uint32_t* value) {
  *value = property == 5 ? g_properties.algorithm : property == 6 ? g_properties.mode : g_properties.bits;
  return 0;
}
// Like the import, this reports its size first. It gives 32 bytes of 0x77, which a successful
// master read turns into 64 hex digits of 7.
CmResult FakeGetKey(CmHandle, std::uint8_t* buffer, std::uint32_t* size) {
  const std::uint32_t available = *size;
  *size = 32;
  if (buffer == nullptr || available < 32) return static_cast<CmResult>(0x80000044);
  for (std::uint32_t i = 0; i < 32; ++i) buffer[i] = 0x77;
  return 0;
}
CmResult FakeDestroy(CmHandle) { return 0; }

class KeyFormChecks : public fde::crypto::test::FakeTableTest {
 protected:
  // g_properties is global and outlives any one test, so each test starts from its defaults.
  void SetUp() override {
    FakeTableTest::SetUp();
    table_.CmSymmetricImport = &FakeImport;
    table_.CmSymmetricGetProperty = &FakeGetProperty;
    table_.CmSymmetricGetKey = &FakeGetKey;
    table_.CmSymmetricDestroy = &FakeDestroy;
    g_properties = {};
  }
};

// The first failing check decides the code. For example, {2,6,128} fails the master key on mode,
// which must be 1, but fails the data encryption key on size, because mode 6 is its mode.
// {2,1,128} turns that around.
TEST_F(KeyFormChecks, AlgorithmThenModeThenSize) {
  const struct {
    std::uint32_t algorithm, mode, bits;
    ulo::ResultCode master, dek;
  } cases[] = {
      {3, 6, 128, fde::auth::core::result::kInvalidKeyAlgorithm, fde::auth::core::result::kInvalidKeyAlgorithm},
      {3, 1, 256, fde::auth::core::result::kInvalidKeyAlgorithm, fde::auth::core::result::kInvalidKeyAlgorithm},
      {2, 6, 128, fde::auth::core::result::kInvalidKeyMode, fde::auth::core::result::kInvalidKeySize},
      {2, 1, 128, fde::auth::core::result::kInvalidKeySize, fde::auth::core::result::kInvalidKeyMode},  // a 16-byte AES form
      {2, 1, 512, fde::auth::core::result::kInvalidKeySize, fde::auth::core::result::kInvalidKeyMode},
      {2, 18, 256, fde::auth::core::result::kInvalidKeyMode, fde::auth::core::result::kInvalidKeyMode},
      {2, 1, 256, 0, fde::auth::core::result::kInvalidKeyMode},
      {2, 6, 256, fde::auth::core::result::kInvalidKeyMode, 0},
  };
  const SecureByteVector form = Secure(Hex("01020304"));
  for (const auto& c : cases) {
    // Replaces the whole record, so calls goes back to 0 as well.
    g_properties = {c.algorithm, c.mode, c.bits};
    SecureByteVector material = Secure(Hex("aa"));
    EXPECT_EQ(KeySerializationAssistant::DeserializeMasterKeyMaterial(form, material), c.master)
        << c.algorithm << "/" << c.mode << "/" << c.bits;
    // Only a successful master read replaces the material, with the 32 bytes of 0x77. Every
    // refusal leaves the material as aa.
    EXPECT_EQ(ToHex(material), c.master == 0 ? std::string(64, '7') : "aa");
    EXPECT_EQ(KeySerializationAssistant::DeserializeDataEncryptionKeyMaterial(form, material), c.dek)
        << c.algorithm << "/" << c.mode << "/" << c.bits;
  }
}

TEST_F(KeyFormChecks, RefusedWithoutAModuleCall) {
  // The stand-in has no cipher creation: reaching it would answer 0x80000043.
  SecureByteVector exported = Secure(Hex("aa"));
  // 0x20000000 bytes, shown in the trace as 536870912, is refused before any cipher is made, and
  // exported stays aa.
  EXPECT_EQ(SymmetricKeyAssistant::SerializeKey(2, 1, 0x20000000, Secure(Counting(32)), exported), fde::auth::core::result::kInvalidKeySize);
  EXPECT_EQ(ToHex(exported), "aa");
  EXPECT_NE(tracer_.Find("Invalid key size (in bytes): 536870912"), "");

  std::uint32_t algorithm = 7, mode = 7, size = 7;
  SecureByteVector key = Secure(Hex("bb"));
  // Empty forms are refused with kInvalidArgument before any import. A calls count of 0 and
  // outputs still at 7 + 7 + 7 = 21 show that nothing was touched.
  EXPECT_EQ(SymmetricKeyAssistant::DeserializeKey(SecureByteVector(), algorithm, mode, size, key), ulo::result::kInvalidArgument);
  EXPECT_EQ(KeySerializationAssistant::DeserializeUserKeyMaterial(SecureByteVector(), key), ulo::result::kInvalidArgument);
  EXPECT_EQ(g_properties.calls, 0);
  EXPECT_EQ(algorithm + mode + size, 21u);
  EXPECT_EQ(ToHex(key), "bb");
}

// --- The public key identifier, judged by the openssl command line --------------------------

Bytes ReadFile(const std::filesystem::path& path) {
  // Reads the whole file as raw bytes. A missing file gives an empty result.
  std::ifstream in(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Gives the command's raw output with white space kept and requires an exit status of 0. Unlike
// OpenSslOutput, it takes the full command line, redirection included.
std::string RunCommand(const std::string& command) {
  std::string output;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[1024];
    while (std::size_t n = std::fread(buffer, 1, sizeof(buffer), pipe)) output.append(buffer, n);
    EXPECT_EQ(::pclose(pipe), 0) << command;
  }
  return output;
}

TEST(PublicKeyIdentifier, IsTheRsaPublicKeyWithoutSignBytes) {
  std::string pattern = (std::filesystem::temp_directory_path() / "auth-core-rsa-XXXXXX").string();
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
  const std::filesystem::path dir = pattern;
  const std::string pem = (dir / "key.pem").string();
  const std::string pub = (dir / "pub.pem").string();
  const std::string der = (dir / "pub.der").string();
  // A 2048-bit key, its public half in PEM, and the same public key as a DER RSAPublicKey, which
  // the test uses as the reference encoding.
  RunCommand("openssl genrsa -out " + pem + " 2048 2>/dev/null");
  RunCommand("openssl rsa -in " + pem + " -pubout -out " + pub + " 2>/dev/null");
  RunCommand("openssl rsa -pubin -in " + pub + " -RSAPublicKey_out -outform DER -out " + der + " 2>/dev/null");
  std::string modulusText = RunCommand("openssl rsa -pubin -in " + pub + " -noout -modulus");
  const Bytes reference = ReadFile(der);
  // The directory is removed before the first assert, so a failing assert does not leave it
  // behind.
  std::filesystem::remove_all(dir);

  ASSERT_EQ(modulusText.rfind("Modulus=", 0), 0u) << modulusText;
  // substr(8) skips the 8 characters of "Modulus=". The newline the command leaves after the hex
  // digits goes along with them into Hex.
  const Bytes modulus = Hex(modulusText.substr(8));
  ASSERT_EQ(modulus.size(), 256u);
  ASSERT_GE(modulus[0], 0x80);  // so openssl writes a sign byte in front of it
  // openssl: 30 82 01 0a | 02 82 01 01 00 <modulus> | 02 03 01 00 01
  ASSERT_EQ(ToHex(Bytes(reference.begin(), reference.begin() + 9)), "3082010a0282010100");
  // The expected encoding is the reference without the sign byte. The outer length drops from
  // 0x010a to 0x0109 and the integer length from 0x0101 to 0x0100. Then everything after the
  // reference's first 9 bytes is appended: the modulus and the exponent 02 03 01 00 01.
  Bytes expected = Hex("308201090282010" "0");
  expected.insert(expected.end(), reference.begin() + 9, reference.end());

  // The exponent as a token exports it may carry leading zero bytes.
  const Bytes exponent = Hex("00010001");
  fde::crypto::SecureByteVector secureId = Make<fde::crypto::SecureByteVector>(Hex("aa"));
  // The exponent goes in as 00 01 00 01 but must come out as the 3-byte integer 01 00 01, as the
  // expected bytes hold. The id was preset to aa, so it must be replaced whole.
  ASSERT_EQ(PublicKeyAssistant::ConvertPublicKeyToAsn1Fomrat(Make<fde::crypto::SecureByteVector>(exponent),
                                                             Make<fde::crypto::SecureByteVector>(modulus), secureId),
            0);
  EXPECT_EQ(ToHex(secureId), ToHex(expected));
  fde::crypto::ByteVector plainId;
  // The plain vector overload must give the same bytes as the secure one.
  ASSERT_EQ(PublicKeyAssistant::ConvertPublicKeyToAsn1Fomrat(Make(exponent), Make(modulus), plainId), 0);
  EXPECT_EQ(ToBytes(plainId), ToBytes(secureId));
}

}  // namespace
}  // namespace fde::auth::core::test
