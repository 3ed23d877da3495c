/*
 * Checks the ASN.1 encoder that builds public-key DER bytes. It covers the tag-and-length header,
 * the INTEGER encoding of a big-endian magnitude, and the SEQUENCE that holds the modulus and then
 * the exponent. Each case encodes into a vector, expects a zero result and compares the bytes with
 * hex.
 */
#include "crypto/public_key_der.h"

#include <gtest/gtest.h>

#include "test_support.h"

namespace fde::token::asn1 {
namespace {

using fde::crypto::ByteVector;
using fde::crypto::SecureByteVector;
using fde::crypto::test::Bytes;
using fde::crypto::test::Hex;
using fde::crypto::test::Make;
using fde::crypto::test::ToBytes;

// Lengths of 0 to 127 take a single length byte. Larger lengths take 0x80 plus the count of length
// bytes, followed by the big-endian length. For example, 256 needs two bytes, giving 82 01 00, and
// 0xFFFFFFFF needs the four-byte form 84 ff ff ff ff.
TEST(Asn1Encoder, LengthFields) {
  const struct {
    std::uint32_t length;
    const char* encoded;
  } cases[] = {{0, "0200"},       {127, "027f"},         {128, "028180"},           {255, "0281ff"},
               {256, "02820100"}, {65535, "0282ffff"}, {65536, "0283010000"}, {0xFFFFFFFF, "0284ffffffff"}};
  for (const auto& c : cases) {
    ByteVector out;
    ASSERT_EQ(EncodeTagSizeT(kTagInteger, c.length, out), 0);
    EXPECT_EQ(ToBytes(out), Hex(c.encoded)) << c.length;
  }
}

// No 0x00 sign byte is ever added: the key id departs from strict DER there.
TEST(Asn1Encoder, Integers) {
  // Leading zero bytes are stripped, so 0000ab becomes 02 01 ab. A high bit left on top, as in
  // 8000, gets no extra byte. An all-zero magnitude keeps a single 00, and an empty one gives a
  // zero length.
  const struct {
    const char* magnitude;
    const char* encoded;
  } cases[] = {{"0000ab", "0201ab"}, {"8000", "02028000"}, {"0080", "020180"},
               {"0000", "020100"},   {"00", "020100"},     {"", "0200"}};
  for (const auto& c : cases) {
    ByteVector out;
    ASSERT_EQ(EncodeIntegerT(Make(Hex(c.magnitude)), out), 0);
    EXPECT_EQ(ToBytes(out), Hex(c.encoded)) << c.magnitude;
  }
}

// The modulus bytes start at 0xC0, so the top bit is set, and the INTEGER header is 02 82 01 00
// with no sign byte. The sequence content is 4 + 256 + 5 = 265 = 0x109 bytes, hence 30 82 01 09.
// The total is 4 + 265 = 269 bytes.
TEST(Asn1Encoder, PublicKeyOf2048BitModulus) {
  Bytes modulus(256);
  for (std::size_t i = 0; i < modulus.size(); ++i) modulus[i] = static_cast<std::uint8_t>(0xC0 + i);
  ByteVector out;
  ASSERT_EQ(EncodePublicKeyT(Make(Hex("010001")), Make(modulus), out), 0);
  Bytes expected = Hex("3082010902820100");
  expected.insert(expected.end(), modulus.begin(), modulus.end());
  const Bytes exponent = Hex("0203010001");
  expected.insert(expected.end(), exponent.begin(), exponent.end());
  EXPECT_EQ(out.size(), 269u);
  EXPECT_EQ(ToBytes(out), expected);
}

// The exponent 03 is passed first but lands after the modulus. The modulus 00c5 is stripped to c5,
// giving 02 01 c5 then 02 01 03 inside a sequence of 6 bytes.
TEST(Asn1Encoder, ExponentComesFirstButIsEncodedSecond) {
  ByteVector out = Make(Hex("deadbeef"));  // replaced, not appended to
  ASSERT_EQ(EncodePublicKeyT(Make(Hex("03")), Make(Hex("00c5")), out), 0);
  EXPECT_EQ(ToBytes(out), Hex("30060201c5020103"));
}

// The same template works with SecureByteVector for both inputs and output, and the old ff in the
// output is replaced.
TEST(Asn1Encoder, SecureFormBuildsTheSameBytes) {
  SecureByteVector out = Make<SecureByteVector>(Hex("ff"));
  ASSERT_EQ(EncodePublicKeyT(Make<SecureByteVector>(Hex("03")), Make<SecureByteVector>(Hex("00c5")), out), 0);
  EXPECT_EQ(ToBytes(out), Hex("30060201c5020103"));
}

}  // namespace
}  // namespace fde::token::asn1
