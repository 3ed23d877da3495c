// Certificate credentials with certificates made by the openssl command line: the public
// key read from PEM and DER, a user key wrapped with it that openssl's private key opens,
// and the refusals (other formats, non-RSA keys, an empty key, unwrapping).
#include "auth/core/credentials/certificate_assistant.h"
#include "auth/core/credentials/certificate_encryptor.h"
#include "auth/core/credentials/credential_key_encryptor.h"
#include "credentials_test_support.h"

namespace fde::auth::core::test {
namespace {

namespace fs = std::filesystem;
using credentials::Certificate;
using credentials::CertificateEncryptor;
using credentials::CertificateHandler;

// Succeeds only when the shell command exits with status 0. Both output streams go to /dev/null,
// so a failing openssl call leaves nothing in the test log and shows only as false.
bool RunQuietly(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

// The certificates of the whole suite, made once.
class Certificates {
 public:
  // Makes a fresh directory, then runs the openssl commands chained with &&, so the first command
  // that fails skips the rest and leaves ok_ false. A successful run leaves rsa.key, rsa.pem,
  // rsa.der, ec.key and ec.der there, valid for two days.
  Certificates() {
    std::string pattern = (fs::temp_directory_path() / "auth-certificates-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in the buffer in place, so pattern must be passed as writable
    // data. If it fails, dir_ stays empty and ok_ stays false, which SetUp reports as a failure.
    if (::mkdtemp(pattern.data()) == nullptr) return;
    dir_ = pattern;
    ok_ = RunQuietly("openssl req -x509 -newkey rsa:2048 -nodes -keyout " + Path("rsa.key") + " -out " +
                     Path("rsa.pem") + " -subj /CN=credential -days 2") &&
          RunQuietly("openssl x509 -in " + Path("rsa.pem") + " -outform DER -out " + Path("rsa.der")) &&
          RunQuietly("openssl ecparam -name prime256v1 -genkey -noout -out " + Path("ec.key")) &&
          RunQuietly("openssl req -x509 -key " + Path("ec.key") + " -out " + Path("ec.der") +
                     " -subj /CN=ec -days 2 -outform DER");
  }
  // The error_code overload of remove_all reports failures into `ignored` instead of throwing from
  // a destructor. An empty dir_ means no directory was made, so nothing is removed.
  ~Certificates() {
    std::error_code ignored;
    if (!dir_.empty()) fs::remove_all(dir_, ignored);
  }
  std::string Path(const std::string& file) const { return (dir_ / file).string(); }
  bool ok() const { return ok_; }
  // Wraps the file's raw bytes with the format number the caller gives: the tests pass 1 for PEM
  // text and 2 for DER. The bytes are not checked against the format here, which lets tests
  // declare a DER file as PEM.
  Certificate Read(std::uint32_t format, const std::string& file) const {
    Certificate certificate;
    certificate.format = format;
    certificate.data = Make(ReadBytes(Path(file)));
    return certificate;
  }

  // What openssl decrypts (PKCS #1 v1.5) with the certificate's private key.
  Bytes Decrypt(const Bytes& ciphertext) const {
    // The ciphertext goes through a temporary file because pkeyutl reads its input from a file.
    // Every call writes plain.bin in the suite directory, so each result overwrites the one
    // before.
    const TempFile input(ciphertext);
    const std::string out = Path("plain.bin");
    // EXPECT rather than ASSERT: a failed decryption is recorded, and the stale or missing
    // plain.bin that is then read makes the caller's comparison fail too.
    EXPECT_TRUE(RunQuietly("openssl pkeyutl -decrypt -inkey " + Path("rsa.key") +
                           " -pkeyopt rsa_padding_mode:pkcs1 -in " + input.path() + " -out " + out));
    return ReadBytes(out);
  }

 private:
  // Empty until mkdtemp succeeds; the destructor relies on that to know whether there is anything
  // to delete.
  fs::path dir_;
  // True only when the directory and all four openssl commands succeeded.
  bool ok_ = false;
};

// A function-local static, so the certificates are made on the first call only and shared by every
// test. They are removed when the program exits.
Certificates& Suite() {
  static Certificates certificates;
  return certificates;
}

class CertificateCredentials : public CredentialsTest {
 protected:
  // Each test starts from the DER certificate's key and id. The PEM test then checks that the
  // other encoding gives the same two values.
  void SetUp() override {
    CredentialsTest::SetUp();
    ASSERT_TRUE(Suite().ok()) << "openssl could not make the test certificates";
    ASSERT_EQ(CertificateAssistant::ExtractPublicKeyDataAndId(Suite().Read(2, "rsa.der"), publicKey_, publicKeyId_), 0);
  }

  ByteVector publicKey_;
  ByteVector publicKeyId_;
};

TEST_F(CertificateCredentials, PemAndDerGiveOneKeyAndId) {
  ByteVector pemKey, pemId, idAlone;
  ASSERT_EQ(CertificateAssistant::ExtractPublicKeyDataAndId(Suite().Read(1, "rsa.pem"), pemKey, pemId), 0);
  EXPECT_EQ(ToBytes(pemKey), ToBytes(publicKey_));
  EXPECT_EQ(ToBytes(pemId), ToBytes(publicKeyId_));
  ASSERT_EQ(CertificateAssistant::ExtractPublicKeyId(Suite().Read(1, "rsa.pem"), idAlone), 0);
  EXPECT_EQ(ToBytes(idAlone), ToBytes(publicKeyId_));
  // SEQUENCE { INTEGER modulus (256 bytes), INTEGER 65537 }.
  EXPECT_EQ(Slice(ToBytes(publicKeyId_), 0, 8), Hex("3082010902820100"));
}

TEST_F(CertificateCredentials, OtherFormatsAndKeysAreRefused) {
  for (std::uint32_t format : {0u, 3u}) {
    // The id is preset to one byte so the next check can show that a refused call does not touch
    // its output.
    ByteVector id = Make(Hex("aa"));
    EXPECT_EQ(CertificateAssistant::ExtractPublicKeyId(Suite().Read(format, "rsa.der"), id), ulo::result::kInvalidArgument);
    EXPECT_EQ(ToBytes(id), Hex("aa"));
  }
  // Only the trace for format 3 is checked; for format 0 the test checks just the result code.
  EXPECT_NE(tracer_.Find("Certificate format is invalid:0x00000003"), "");
  // DER declared as PEM is not PEM text.
  ByteVector id;
  // Only the sign of the result is fixed here, because the code comes from the PEM conversion that
  // failed.
  EXPECT_LT(CertificateAssistant::ExtractPublicKeyId(Suite().Read(1, "rsa.der"), id), 0);
  EXPECT_NE(tracer_.Find("Failed to invoke CapiHelper::ConvertPem2Der()."), "");
  ByteVector key;
  // The EC certificate parses, but its key cannot be used, so the result is kNotSupported rather
  // than kInvalidArgument.
  EXPECT_EQ(CertificateAssistant::ExtractPublicKeyDataAndId(Suite().Read(2, "ec.der"), key, id), ulo::result::kNotSupported);
  EXPECT_NE(tracer_.Find("Failed to extract public key from certificate!"), "");
}

// Both keys of the blob are wrapped with the certificate's key: openssl's private key
// opens the user key, and the Sscd key it opens decrypts the key id.
TEST_F(CertificateCredentials, WrappedUserKeyOpensWithThePrivateKey) {
  EncryptedKey encrypted;
  // Wrapping type 2 marks an asymmetric wrap. Token wraps report the same value in the token
  // tests.
  ASSERT_EQ(CertificateHandler::EncryptKey(userKey_, publicKey_, random_, clock_.get(), encrypted), 0);
  EXPECT_EQ(encrypted.encryptedKeyWrappingType, 2u);
  const Bytes blob = ToBytes(encrypted.encryptedKeyMaterial);
  // Layout by offset: 0..31 a header, 32..287 the user key ciphertext, 288..543 the Sscd key
  // ciphertext, 544..559 and 560..575 the two 16-byte fields of the key id, 576 bytes in all.
  ASSERT_EQ(blob.size(), 32u + 256 + 256 + 16 + 16);
  EXPECT_EQ(Slice(blob, 12, 8), Hex("0000000000000100"));
  EXPECT_EQ(Suite().Decrypt(Slice(blob, 32, 256)), ToBytes(userKey_.material));
  const Bytes sscdKey = Suite().Decrypt(Slice(blob, 288, 256));
  ASSERT_EQ(sscdKey.size(), 32u);
  // The Sscd key, together with the two 16-byte fields, gives back the key id in CTR mode, so the
  // id is bound to the same public key as the material.
  EXPECT_EQ(OpenSslCtr(sscdKey, Slice(blob, 544, 16), Slice(blob, 560, 16)), ToBytes(userKey_.id));

  // PKCS #1 v1.5 needs a padding string: the first call asks for it (256 - 3 - 32 bytes).
  EXPECT_NE(tracer_.Find("): Required random seed size: 221"), "");
  // Find returns an empty string when the message was never traced, so equality with "" asserts
  // its absence.
  EXPECT_EQ(tracer_.Find("Encrypted with empty seed!"), "");

  // Unwrapping is not supported.
  CertificateEncryptor encryptor(&random_, &publicKey_);
  // Both unwrap calls refuse, so a blob made with a certificate can only be opened outside this
  // code with the private key.
  SecureByteVector plain;
  EXPECT_EQ(encryptor.DecryptUserKey(Make(Slice(blob, 32, 256)), plain), ulo::result::kNotSupported);
  EXPECT_EQ(encryptor.DecryptCredentialServiceKey(Make(Slice(blob, 288, 256)), plain), ulo::result::kNotSupported);
  EXPECT_NE(tracer_.Find("Failed to decrypt data"), "");
}

TEST_F(CertificateCredentials, EmptyKeysAndDataAreRefused) {
  const ByteVector empty;
  EncryptedKey encrypted;
  // An empty public key passes the argument checks and fails only when the asymmetric encryptor is
  // set up, hence kUnspecifiedError and not kInvalidArgument.
  EXPECT_EQ(CertificateHandler::EncryptKey(userKey_, empty, random_, clock_.get(), encrypted),
            ulo::result::kUnspecifiedError);
  EXPECT_NE(tracer_.Find("Failed to initialize asymmetric encryptor!"), "");
  // Preset to one byte; after all three refused Encrypt calls below it must still hold exactly
  // that byte.
  ByteVector out = Make(Hex("aa"));
  EXPECT_EQ(CertificateEncryptor(&random_, &empty).Encrypt(userKey_.material, out), ulo::result::kInvalidArgument);
  EXPECT_NE(tracer_.Find("Public key is invalid!"), "");
  EXPECT_EQ(CertificateEncryptor(&random_, &publicKey_).Encrypt(SecureByteVector(), out), ulo::result::kInvalidArgument);
  EXPECT_NE(tracer_.Find("Key data is empty!"), "");
  // A default-constructed generator was never seeded, and the encryptor checks for that before it
  // encrypts anything.
  RandomGenerator noDrbg;
  EXPECT_EQ(CertificateEncryptor(&noDrbg, &publicKey_).Encrypt(userKey_.material, out), ulo::result::kInvalidArgument);
  EXPECT_NE(tracer_.Find("DRBG object is not valid!!"), "");
  EXPECT_EQ(ToBytes(out), Hex("aa"));
  // The id is kept and only the material is cut to 16 bytes, so the refusal comes from the
  // material length alone.
  const UserKey shortKey = MakeKey<UserKey>(ToBytes(userKey_.id), Counting(16));
  EXPECT_EQ(CertificateHandler::EncryptKey(shortKey, publicKey_, random_, clock_.get(), encrypted), ulo::result::kInvalidArgument);
  EXPECT_NE(tracer_.Find("User Key is invalid!"), "");
}

// The entry layer: the certificate encryptor made by the factory wraps; the public key
// is examined only when it is used.
TEST_F(CertificateCredentials, EncryptorFromTheFactory) {
  // After a successful Encrypt the parameters' entropy is empty: the call consumed them to seed
  // its own generator.
  DrbgContextStruct params = DrbgParams(0x44);
  EncryptedKey encrypted;
  ASSERT_EQ(CredentialKeyEncryptor::Encrypt(clock_, publicKey_, params, userKey_, encrypted), 0);
  EXPECT_TRUE(params.entropy.empty()) << "the parameters seeded the encryptor's generator";
  // Only the user key ciphertext at offset 32 is opened. Opening it with openssl's key shows the
  // factory path wraps the same way as CertificateHandler.
  EXPECT_EQ(Suite().Decrypt(Slice(ToBytes(encrypted.encryptedKeyMaterial), 32, 256)), ToBytes(userKey_.material));

  CredentialKeyEncryptorPtr encryptor;
  params = DrbgParams(0x45);
  // Creation with an empty public key returns 0, because the key is not looked at yet. The failure
  // appears only at EncryptKey, with kUnspecifiedError.
  ASSERT_EQ(CredentialKeyEncryptorFactory::Create(clock_, ByteVector(), params, encryptor), 0);
  EXPECT_EQ(encryptor->EncryptKey(userKey_, encrypted), ulo::result::kUnspecifiedError);
  EXPECT_NE(tracer_.Find("Failed to encrypt credential key"), "");
}

}  // namespace
}  // namespace fde::auth::core::test
