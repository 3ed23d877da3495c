// Certificates made by the openssl command line, decoded through the seam's CryptoAPI
// calls: the key ids follow the key-id encoder, the module key works with the
// private key that openssl keeps, and malformed input is refused.
#include "crypto/capi_helper.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "crypto/asymmetric_context.h"
#include "test_support.h"

namespace fde::auth::core {
namespace {

namespace fs = std::filesystem;
using fde::crypto::ByteRange;
using fde::crypto::ByteVector;
using fde::crypto::SecureByteVector;
using fde::crypto::test::Bytes;
using fde::crypto::test::Hex;
using fde::crypto::test::Make;
using fde::crypto::test::ToBytes;

// The result the helpers return for refused input. Tests compare against it exactly, including
// where a CryptoAPI error is folded into it.
constexpr std::int32_t kInvalidArgument = static_cast<std::int32_t>(0x80000046);

// Reads the whole file as bytes. A missing file gives an empty vector, because the stream simply
// yields nothing.
Bytes ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Runs the command through the shell with both output streams discarded. Only an exit status of
// zero counts as success.
bool RunQuietly(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

// The certificates of the whole suite, made once.
class Certificates {
 public:
  // Makes a private temporary directory, then creates an RSA self-signed certificate with an
  // unencrypted key, a DER copy and openssl's modulus text for both 2048 and 4096 bits, and
  // finally a P-256 key with its certificate. Because of `ok_ &&` short-circuiting, the first
  // failing command stops all later ones.
  Certificates() {
    std::string pattern = (fs::temp_directory_path() / "fde-crypto-capi-XXXXXX").string();
    // mkdtemp replaces the trailing XXXXXX in place inside the string's buffer, so `pattern` then
    // names the directory it created.
    if (::mkdtemp(pattern.data()) == nullptr) return;
    dir_ = pattern;
    for (int bits : {2048, 4096}) {
      const std::string name = Name(bits);
      ok_ = ok_ && RunQuietly("openssl req -x509 -newkey rsa:" + std::to_string(bits) + " -nodes -keyout " + Path(name + ".key") +
                       " -out " + Path(name + ".pem") + " -subj /CN=probe -days 2") &&
            RunQuietly("openssl x509 -in " + Path(name + ".pem") + " -outform DER -out " + Path(name + ".der")) &&
            RunQuietly("openssl x509 -in " + Path(name + ".pem") + " -noout -modulus -out " + Path(name + ".mod"));
    }
    // The EC certificate is written with -outform DER, so ec.pem holds DER bytes despite its name.
    ok_ = ok_ && RunQuietly("openssl ecparam -name prime256v1 -genkey -noout -out " + Path("ec.key")) &&
          RunQuietly("openssl req -x509 -key " + Path("ec.key") + " -out " + Path("ec.pem") + " -subj /CN=ec -days 2 -outform DER");
  }
  // Removes the directory and everything in it. The error_code overload keeps the destructor from
  // throwing.
  ~Certificates() {
    std::error_code ignored;
    if (!dir_.empty()) fs::remove_all(dir_, ignored);
  }

  static std::string Name(int bits) { return "rsa" + std::to_string(bits); }
  std::string Path(const std::string& file) const { return (dir_ / file).string(); }
  bool ok() const { return ok_; }

  // The big-endian modulus that openssl reports.
  Bytes Modulus(int bits) const {
    Bytes text = ReadFile(Path(Name(bits) + ".mod"));
    std::string line(text.begin(), text.end());
    // openssl writes one line of the form Modulus=HEX. The text after '=' has its trailing CR/LF
    // stripped and is then decoded to big-endian bytes.
    line = line.substr(line.find('=') + 1);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    return Hex(line);
  }

 private:
  fs::path dir_;
  bool ok_ = true;
};

// Function-local static: the certificates are made on first use, shared by every test, and removed
// at program exit.
Certificates& Suite() {
  static Certificates certificates;
  return certificates;
}

// What the key-id encoder defines: SEQUENCE { INTEGER n, INTEGER e } without sign bytes.
Bytes ExpectedKeyId(const Bytes& modulus) {
  // DER length encoding: short form below 128, 0x81 plus one byte below 256, otherwise 0x82 plus
  // two bytes. A 256-byte modulus therefore gets 82 01 00.
  auto length = [](std::size_t n) {
    Bytes out;
    if (n < 128) return Bytes{static_cast<std::uint8_t>(n)};
    if (n < 256) return Bytes{0x81, static_cast<std::uint8_t>(n)};
    return Bytes{0x82, static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n)};
  };
  // The modulus goes in as openssl reports it, with no 00 prepended even though its top bit is
  // set.
  Bytes integer{0x02};
  const Bytes modulusLength = length(modulus.size());
  integer.insert(integer.end(), modulusLength.begin(), modulusLength.end());
  integer.insert(integer.end(), modulus.begin(), modulus.end());
  // INTEGER 65537: tag 02, length 03, value 01 00 01. This assumes openssl gave the certificates
  // exponent 65537.
  const Bytes exponent = Hex("0203010001");
  Bytes out{0x30};
  // Worked for 2048 bits: the INTEGER is 1+3+256 = 260 bytes, plus 5 for the exponent gives 265
  // (82 01 09), so the total is 1+3+265 = 269. For 4096 bits: 1+3+512 = 516, plus 5 gives 521, so
  // the total is 525.
  const Bytes total = length(integer.size() + exponent.size());
  out.insert(out.end(), total.begin(), total.end());
  out.insert(out.end(), integer.begin(), integer.end());
  out.insert(out.end(), exponent.begin(), exponent.end());
  return out;
}

class CapiHelperTest : public fde::crypto::test::RealModuleTest {
 protected:
  void SetUp() override {
    RealModuleTest::SetUp();
    // If certificate generation failed, every test stops here instead of failing halfway on
    // missing files.
    ASSERT_TRUE(Suite().ok()) << "openssl could not make the test certificates";
  }
};

TEST_F(CapiHelperTest, KeyIdsOfRsaCertificatesInPemAndDer) {
  for (int bits : {2048, 4096}) {
    const std::string name = Certificates::Name(bits);
    ByteVector der;
    // The PEM-to-DER conversion must reproduce openssl's own DER file byte for byte.
    ASSERT_EQ(CapiHelper::ConvertPem2Der(Make(ReadFile(Suite().Path(name + ".pem"))), der), 0);
    EXPECT_EQ(ToBytes(der), ReadFile(Suite().Path(name + ".der")));

    ByteVector keyId, keyData;
    ASSERT_EQ(CapiHelper::ExtractPublicKeyAndId(Make(ReadFile(Suite().Path(name + ".der"))), keyId, keyData), 0);
    const Bytes modulus = Suite().Modulus(bits);
    // openssl prints the modulus without a sign byte, so its length is exactly bits/8.
    ASSERT_EQ(modulus.size(), static_cast<std::size_t>(bits / 8));
    EXPECT_EQ(ToBytes(keyId), ExpectedKeyId(modulus)) << bits;
    EXPECT_EQ(keyId.size(), bits == 2048 ? 269u : 525u);
    EXPECT_FALSE(keyData.empty());
  }
}

// The module key from the certificate encrypts (PKCS #1 v1.5, the caller's padding
// string as seed) what openssl decrypts with the certificate's private key.
TEST_F(CapiHelperTest, ModuleKeyFromCertificateWorksWithItsPrivateKey) {
  ByteVector keyId, keyData;
  ASSERT_EQ(CapiHelper::ExtractPublicKeyAndId(Make(ReadFile(Suite().Path("rsa2048.der"))), keyId, keyData), 0);
  fde::crypto::AsymmeticContext context;
  ASSERT_EQ(context.Create(4, keyData), 0);
  const Bytes message = fde::crypto::test::Text("certificate credential");
  // A PKCS #1 v1.5 block for a 256-byte modulus is 00 02, then padding, then 00, then the message.
  // The padding must therefore fill 256 − 3 − message length bytes, and 0x5A is nonzero as that
  // format requires.
  const Bytes padding(256 - 3 - message.size(), 0x5A);
  std::uint32_t seedLength = 0;
  ByteVector ciphertext;
  ASSERT_EQ(context.EncryptEx(0, ByteRange(message.data(), static_cast<std::uint32_t>(message.size())),
                              ByteRange(padding.data(), static_cast<std::uint32_t>(padding.size())), &seedLength,
                              ciphertext),
            0);
  {
    std::ofstream out(Suite().Path("ct.bin"), std::ios::binary);
    out.write(reinterpret_cast<const char*>(ciphertext.data()), static_cast<std::streamsize>(ciphertext.size()));
  }
  // pkeyutl decrypts with PKCS #1 v1.5 padding by default, so recovering the message shows the
  // module encrypted in that format under the certificate's key.
  ASSERT_TRUE(RunQuietly("openssl pkeyutl -decrypt -inkey " + Suite().Path("rsa2048.key") + " -in " + Suite().Path("ct.bin") +
                  " -out " + Suite().Path("pt.bin")));
  EXPECT_EQ(ReadFile(Suite().Path("pt.bin")), message);
}

TEST_F(CapiHelperTest, MalformedPemAndCertificatesAreRefused) {
  ByteVector out = Make(Bytes{1, 2, 3});
  EXPECT_EQ(CapiHelper::ConvertPem2Der(ByteVector(), out), kInvalidArgument);
  EXPECT_NE(tracer_.Find("message: Data is empty!"), "");
  // Three different faults: no armor lines, a body that is not base64, and a missing END line.
  // Each one gets the same invalid-argument result.
  const char* badPems[] = {"no header at all",
                           "-----BEGIN CERTIFICATE-----\nMIIB*not base64*\n-----END CERTIFICATE-----\n",
                           "-----BEGIN CERTIFICATE-----\nMIIBAA==\n"};
  for (const char* pem : badPems) {
    EXPECT_EQ(CapiHelper::ConvertPem2Der(Make(fde::crypto::test::Text(pem)), out), kInvalidArgument) << pem;
  }
  // CryptoAPI error 0x0D is reported as invalid argument; the ResultFromCapiError test below
  // checks the same folding.
  EXPECT_NE(tracer_.Find("), result code is 0x0000000D Failed to invoke CryptStringToBinaryA(). certTextSize="), "");
  // `out` was preset to 1,2,3 before the failing calls, and every one of them leaves it as it was.
  EXPECT_EQ(ToBytes(out), (Bytes{1, 2, 3})) << "outputs are written only on success";

  ByteVector keyId, keyData;
  EXPECT_EQ(CapiHelper::ExtractPublicKeyAndId(ByteVector(), keyId, keyData), kInvalidArgument);
  EXPECT_NE(tracer_.Find("message: Certificate data is invalid!"), "");
  // An OCTET STRING where the certificate SEQUENCE belongs: a bad tag.
  EXPECT_EQ(CapiHelper::ExtractPublicKeyAndId(Make(Hex("04020000")), keyId, keyData), kInvalidArgument);
  // Half of a valid certificate gets past the first tag but fails in CertCreateCertificateContext.
  // Only a negative result is asserted, not a particular code.
  Bytes truncated = ReadFile(Suite().Path("rsa2048.der"));
  truncated.resize(truncated.size() / 2);
  EXPECT_LT(CapiHelper::ExtractPublicKeyAndId(Make(truncated), keyId, keyData), 0);
  EXPECT_NE(tracer_.Find("Failed to invoke CertCreateCertificateContext()."), "");
  // None of the refused calls wrote keyId.
  EXPECT_TRUE(keyId.empty());
}

TEST_F(CapiHelperTest, NonRsaKeyIsNotSupported) {
  ByteVector keyId, keyData;
  // The EC certificate parses, but its key algorithm is the EC public-key OID instead of RSA. That
  // is reported with a different code from malformed input.
  EXPECT_EQ(CapiHelper::ExtractPublicKeyAndId(Make(ReadFile(Suite().Path("ec.pem"))), keyId, keyData),
            static_cast<std::int32_t>(0x80000042));
  EXPECT_NE(tracer_.Find("Member 'pCertInfo->SubjectPublicKeyInfo.Algorithm.pszObjId' has invalid value: "
                         "'1.2.840.10045.2.1'."),
            "");
}

// A blob header: bType, aiKeyAlg, magic, bitlen, pubexp, then `modulusBytes` bytes.
Bytes Blob(std::uint8_t type, std::uint32_t magic, std::uint32_t bitLength, std::uint32_t exponent,
           std::size_t modulusBytes) {
  // Layout: byte 0 is the type, byte 1 is version 2, bytes 2–3 are zero, then little-endian 32-bit
  // words at offsets 4, 8, 12 and 16, making a 20-byte header before the modulus.
  Bytes blob(20 + modulusBytes, 0);
  // Writes least significant byte first; 2048 becomes 00 08 00 00.
  auto put = [&](std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) blob[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
  };
  blob[0] = type;
  blob[1] = 2;
  put(4, 0xA400);
  put(8, magic);
  put(12, bitLength);
  put(16, exponent);
  // Modulus bytes count up from 1. The reader returns them reversed, so 129 stored bytes come back
  // starting with 129 and ending with 1.
  for (std::size_t i = 0; i < modulusBytes; ++i) blob[20 + i] = static_cast<std::uint8_t>(i + 1);
  return blob;
}

TEST_F(CapiHelperTest, BlobChecks) {
  ByteVector exponent, modulus;
  SecureByteVector moduleKey;
  // 19 bytes is one short of the 20-byte header. Both readers refuse it, each with its own code
  // and trace.
  Bytes shortBlob = Blob(6, 0x31415352, 2048, 65537, 0);
  shortBlob.resize(19);
  EXPECT_EQ(CapiHelper::ExtractPublicExponentAndModulus(Make(shortBlob), exponent, modulus),
            static_cast<std::int32_t>(0x80000044));
  EXPECT_NE(tracer_.Find("public key has insufficient size: 19"), "");
  EXPECT_EQ(InternalCapiHelper::ConvertMsKeyToQvInternal(shortBlob.data(), shortBlob.data() + 19, moduleKey),
            static_cast<std::int32_t>(0x8000005C));
  EXPECT_NE(tracer_.Find("Invalid data size! DataSize=19, offset=20"), "");

  // 1028 bits: 129 modulus bytes for the exponent/modulus reader, 128 for the converter.
  const Bytes odd = Blob(6, 0x31415352, 1028, 65537, 128);
  // 1028 bits is 128.5 bytes. The exponent/modulus reader rounds up to 129 and refuses 128. The
  // converter rounds down to 128, so 127 fails: 20 + 127 = 147 against a required 148.
  EXPECT_EQ(CapiHelper::ExtractPublicExponentAndModulus(Make(odd), exponent, modulus),
            static_cast<std::int32_t>(0x8000005C));
  EXPECT_NE(tracer_.Find("Public key blob/public modulus has invalid size."), "");
  const Bytes oddLonger = Blob(6, 0x31415352, 1028, 65537, 129);
  ASSERT_EQ(CapiHelper::ExtractPublicExponentAndModulus(Make(oddLonger), exponent, modulus), 0);
  EXPECT_EQ(modulus.size(), 129u);
  EXPECT_EQ(modulus[0], 129);
  EXPECT_EQ(modulus[128], 1);
  // The exponent is returned as minimal big-endian bytes: 65537 becomes 01 00 01.
  EXPECT_EQ(ToBytes(exponent), Hex("010001"));
  const Bytes oddShort = Blob(6, 0x31415352, 1028, 65537, 127);
  EXPECT_EQ(InternalCapiHelper::ConvertMsKeyToQvInternal(oddShort.data(), oddShort.data() + oddShort.size(), moduleKey),
            static_cast<std::int32_t>(0x8000005C));
  EXPECT_NE(tracer_.Find("Invalid data size! DataSize=147, Offset=148"), "");

  // The same header with a different magic word. The reader and the converter both refuse it with
  // one code but trace different messages.
  const Bytes privateMagic = Blob(6, 0x32415352, 2048, 65537, 256);
  EXPECT_EQ(CapiHelper::ExtractPublicExponentAndModulus(Make(privateMagic), exponent, modulus),
            static_cast<std::int32_t>(0x8000005D));
  EXPECT_NE(tracer_.Find("Public key blob magic is not RSA1:0x32415352."), "");
  EXPECT_EQ(InternalCapiHelper::ConvertMsKeyToQvInternal(privateMagic.data(), privateMagic.data() + privateMagic.size(),
                                                         moduleKey),
            static_cast<std::int32_t>(0x8000005D));
  EXPECT_NE(tracer_.Find("Private key IS NOT expected!"), "");

  const Bytes privateType = Blob(7, 0x32415352, 2048, 65537, 256);
  // Only 8 bytes are passed, yet the result is the key-type code, not a size error, so the type is
  // judged before the size.
  EXPECT_EQ(InternalCapiHelper::ConvertMsKeyToQvInternal(privateType.data(), privateType.data() + 8, moduleKey),
            static_cast<std::int32_t>(0x8000005D));
  const Bytes otherType = Blob(8, 0x31415352, 2048, 65537, 256);
  EXPECT_EQ(InternalCapiHelper::ConvertMsKeyToQvInternal(otherType.data(), otherType.data() + otherType.size(), moduleKey),
            static_cast<std::int32_t>(0x80000042));
  EXPECT_NE(tracer_.Find("Not supported key type! bType=0x08, aiKeyAlg=0x0000A400"), "");
  // An empty range is refused as an invalid argument before the type is looked at.
  EXPECT_EQ(InternalCapiHelper::ConvertMsKeyToQvInternal(otherType.data(), otherType.data(), moduleKey),
            kInvalidArgument);

  const Bytes zeroExponent = Blob(6, 0x31415352, 2048, 0, 256);
  ASSERT_EQ(CapiHelper::ExtractPublicExponentAndModulus(Make(zeroExponent), exponent, modulus), 0);
  // Leading zero bytes are dropped from the exponent, so an exponent of 0 yields no bytes at all.
  // Inner zeros are kept: 0x00010000 becomes 01 00 00.
  EXPECT_TRUE(exponent.empty());
  const Bytes innerZero = Blob(6, 0x31415352, 2048, 0x00010000, 256);
  ASSERT_EQ(CapiHelper::ExtractPublicExponentAndModulus(Make(innerZero), exponent, modulus), 0);
  EXPECT_EQ(ToBytes(exponent), Hex("010000"));
}

TEST(ResultFromCapiError, FoldsArgumentErrors) {
  // The listed CryptoAPI errors, decimal 13 among them, all fold into invalid argument. Error 5
  // maps to a different code.
  for (std::uint32_t error : {0x80093108u, 0x80093109u, 0x8009310Au, 0x8009310Bu, 0x80070057u, 13u})
    EXPECT_EQ(ResultFromCapiError(error), kInvalidArgument) << error;
  EXPECT_EQ(ResultFromCapiError(5), static_cast<std::int32_t>(0x80000045));
}

}  // namespace
}  // namespace fde::auth::core
