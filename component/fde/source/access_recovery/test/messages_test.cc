// The raw request and response parsers and the pack/unpack cursor.
#include <gtest/gtest.h>

#include "access_recovery/byte_cursor.h"
#include "access_recovery/messages.h"
#include "access_recovery/test/test_support.h"

namespace fde::access_recovery {
namespace {

using namespace fde::access_recovery::test;  // NOLINT: test names

// Blob "encryption" is the identity and a serialized key is {algorithm, mode, material},
// so the recovery data can be written by hand.
class TransparentEngine final : public IAccessRecoveryCryptoEngine {
 public:
  // Only the blob and key-serialization methods do real work. Every other method returns
  // 0x8000006a, so a test that reaches one of them fails with that code.
  ulo::ResultCode PrebootGenerateKeyPair(std::uint32_t, SecureByteVector&, ByteVector&) noexcept override {
    return Code(0x8000006a);
  }
  ulo::ResultCode PrebootDeriveSessionKey(std::uint32_t, ByteRange, ByteRange, SecureByteVector&) noexcept override {
    return Code(0x8000006a);
  }
  // The blob is copied unchanged, so the test can write the recovery data by hand.
  ulo::ResultCode PrebootEncryptBlob(ByteRange, ByteRange plaintext, ByteVector& ciphertext) noexcept override {
    return fde::crypto::CopyBytes(plaintext.begin(), plaintext.end(), ciphertext);
  }
  ulo::ResultCode PrebootDecryptBlob(ByteRange, ByteRange ciphertext, SecureByteVector& plaintext) noexcept override {
    // Empty ciphertext is refused with 0x80000046. This is exactly the code the "flags only"
    // response case expects from the parser.
    if (ciphertext.empty()) return Code(0x80000046);
    return fde::crypto::CopyBytes(ciphertext.begin(), ciphertext.end(), plaintext);
  }
  ulo::ResultCode SerializeSymmetricKey(std::uint32_t algorithm, std::uint32_t mode, ByteRange material,
                                        SecureByteVector& key) noexcept override {
    // Worked example: algorithm 5, mode 6 and material A1 A2 give {5, 6, 0xA1, 0xA2}, which is the
    // key ResponseTable expects. The result is built locally and only then moved into key.
    SecureByteVector out;
    (void)out.append(static_cast<unsigned char>(algorithm));
    (void)out.append(static_cast<unsigned char>(mode));
    if (!material.empty()) (void)out.append(material.begin(), material.end());
    key = std::move(out);
    return 0;
  }
  ulo::ResultCode DeserializeSymmetricKey(ByteRange, std::uint32_t&, std::uint32_t&,
                                          SecureByteVector&) noexcept override {
    return Code(0x8000006a);
  }
  ulo::ResultCode FdertGenerateKeyPair(SecureByteVector&, ByteVector&) noexcept override { return Code(0x8000006a); }
  ulo::ResultCode FdertPublicEncrypt(ByteRange, ByteRange, ByteVector&) noexcept override { return Code(0x8000006a); }
  ulo::ResultCode FdertPrivateDecrypt(ByteRange, ByteRange, SecureByteVector&) noexcept override {
    return Code(0x8000006a);
  }
};

// Fixture for the raw parsers. It feeds them hand-built bytes through TransparentEngine and the
// fixture's tracer, whose lines the tests search afterwards.
class AccessRecoveryMessages : public fde::crypto::test::TracedTest {
 protected:
  static constexpr DiskId kDisk = {0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17,
                                   0x18, 0x19, 0x1a, 0x1b, 0x1c, 0x1d, 0x1e, 0x1f};

  static Bytes Request(std::uint8_t flags, const Bytes& context, const DiskId& disk = kDisk) {
    // Layout is flags, algorithm 7, mode 3, then 0x01 0x00, which the parser reads as key bits 256
    // (0x0100). The context and the 16-byte disk id follow.
    Bytes out{flags, 7, 3, 0x01, 0x00};
    out.insert(out.end(), context.begin(), context.end());
    out.insert(out.end(), disk.begin(), disk.end());
    return out;
  }

  ulo::ResultCode ParseResponse(const Bytes& response, Bytes* key = nullptr, Bytes* login = nullptr,
                                Bytes* sid = nullptr) {
    SecureByteVector k, l, s;
    // The session key is an empty range, because TransparentEngine's decryption ignores its key
    // argument.
    const auto rc = ParseServerResponseRaw(&tracer_, engine_, ByteRange(), Make(response), k, l, s);
    if (key) *key = ToBytes(k);
    if (login) *login = ToBytes(l);
    if (sid) *sid = ToBytes(s);
    return rc;
  }

  TransparentEngine engine_;
};

TEST_F(AccessRecoveryMessages, RequestTable) {
  const struct {
    const char* what;
    Bytes request;
    std::uint32_t code;
  } cases[] = {
      {"one context byte (21 bytes)", Request(0x04, {0xAA}), 0},
      {"no context byte (20 bytes)", Request(0x04, {}), 0x80000044},
      {"flags 0x05", Request(0x05, {0xAA, 0xBB}), 0},
      {"flags 0xFF", Request(0xFF, {0xAA}), 0},
      {"flags 0x03", Request(0x03, {0xAA}), 0x8000005a},
      {"empty", {}, 0x80000044},
      {"header cut", {0x04, 7, 3, 1}, 0x80000044},
      {"other disk", Request(0x04, {0xAA}, DiskId{1}), 0x80000040},
  };
  // Each accepted flags value (0x04, 0x05, 0xFF) has bit 0x04 set. The refused 0x03 lacks that
  // bit.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // header and context are preset to 9 and 0xEE so a refusal can be seen to leave both
    // unchanged.
    RequestHeader header{9, 9, 9};
    ByteVector context = Make(Bytes{0xEE});
    const auto rc = ParseRequestRaw(&tracer_, kDisk, Make(c.request), header, context);
    ASSERT_EQ(rc, Code(c.code));
    if (c.code == 0) {
      EXPECT_EQ(header.algorithm, 7);
      EXPECT_EQ(header.mode, 3);
      EXPECT_EQ(header.keyBits, 256);
      // The context is whatever lies between the five header bytes and the trailing disk id.
      EXPECT_EQ(ToBytes(context), Bytes(c.request.begin() + 5, c.request.end() - 16));
    } else {
      EXPECT_EQ(header.algorithm, 9);
      EXPECT_EQ(ToBytes(context), Bytes{0xEE});
    }
  }
  // With no context, only the 16-byte disk id follows the header and the parser refuses it. So at
  // least one context byte is required.
  EXPECT_NE(tracer_.Find("Too short request: 16 bytes remaining after headers"), "");
  EXPECT_NE(tracer_.Find("Invalid dialog data header flags: 3"), "");
  // DiskId{1} is 0x01 followed by zeros. The trace prints the received id, then the expected one.
  EXPECT_NE(tracer_.Find("Unexpected disk id: [{0x01, 0x00"), "");
  EXPECT_NE(tracer_.Find("], should be: {"), "");
}

TEST_F(AccessRecoveryMessages, ResponseTable) {
  // version 1, alg 5, mode 6, M 2, L 2, S 1, then material, login, SID.
  const Bytes data{1, 5, 6, 2, 2, 1, 0xA1, 0xA2, 0x00, 0x41, 0x5E};
  // Prepends the flags byte to a response body.
  auto response = [&](std::uint8_t flags, Bytes body) {
    body.insert(body.begin(), flags);
    return body;
  };
  Bytes withTrailing = data;
  withTrailing.push_back(0x99);
  Bytes badVersion = data;
  badVersion[0] = 2;
  // Worked example: with L set to 3 and the SID byte dropped, only 0x00 0x41 follow the material.
  // The 3-byte login then runs past the end, giving 0x80000044 and "Failed to unpack login".
  Bytes runsPast = data;
  runsPast[4] = 3;  // login claims one byte more than there is before the end
  runsPast.pop_back();
  // Accepted flags 0x03 and 0x07 both have bits 0x01 and 0x02 set. 0x01, 0x02 and 0x04 each lack
  // one of them and are refused. Bytes after the SID are ignored.
  const struct {
    const char* what;
    Bytes response;
    std::uint32_t code;
  } cases[] = {
      {"flags 0x03", response(0x03, data), 0},
      {"flags 0x07", response(0x07, data), 0},
      {"trailing bytes", response(0x03, withTrailing), 0},
      {"flags 0x01", response(0x01, data), 0x8000005a},
      {"flags 0x02", response(0x02, data), 0x8000005a},
      {"flags 0x04", response(0x04, data), 0x8000005a},
      {"empty", {}, 0x80000044},
      {"flags only", {0x03}, 0x80000046},  // the engine's answer to empty ciphertext
      {"version 2", response(0x03, badVersion), 0x80000040},
      {"lengths past the end", response(0x03, runsPast), 0x80000044},
      {"header cut", response(0x03, {1, 5, 6}), 0x80000044},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Outputs start as {0xEE}. On success they must be fully replaced by the parsed values.
    Bytes key{0xEE}, login{0xEE}, sid{0xEE};
    ASSERT_EQ(ParseResponse(c.response, &key, &login, &sid), Code(c.code));
    if (c.code == 0) {
      // The key comes back in serialized form, with algorithm and mode before the material.
      EXPECT_EQ(key, (Bytes{5, 6, 0xA1, 0xA2}));
      EXPECT_EQ(login, (Bytes{0x00, 0x41}));
      EXPECT_EQ(sid, (Bytes{0x5E}));
    }
  }
  EXPECT_NE(tracer_.Find("Unexpected version value: 2"), "");
  EXPECT_NE(tracer_.Find("Failed to unpack login"), "");
}

TEST_F(AccessRecoveryMessages, PackingChecksRoomFirst) {
  ByteVector buffer = Make(Bytes{0xEE, 0xEE, 0xEE});
  PackCursor cursor = CursorOver(buffer);
  // Values are packed high byte first, so 0x12 and then 0x3456 fill the three bytes as 12 34 56.
  ASSERT_EQ(PackValues(&tracer_, cursor, std::uint8_t{0x12}, std::uint16_t{0x3456}), 0);
  EXPECT_EQ(ToBytes(buffer), (Bytes{0x12, 0x34, 0x56}));
  // The cursor now sits at the end, so even one more byte is refused.
  EXPECT_EQ(detail::Pack(&tracer_, cursor, std::uint8_t{1}), Code(0x80000044));
  EXPECT_NE(tracer_.Find("Buffer too small: 0 bytes, required: 1 bytes"), "");

  cursor = CursorOver(buffer);
  // Starting one byte in leaves room for exactly one uint16.
  ++cursor.current;
  EXPECT_EQ(detail::Pack(&tracer_, cursor, std::uint16_t{0xFFFF}), 0);
  EXPECT_EQ(detail::Pack(&tracer_, cursor, std::uint16_t{0}), Code(0x80000044));
  // The refused second uint16 changes nothing, and the first byte keeps its 0x12 from before.
  EXPECT_EQ(ToBytes(buffer), (Bytes{0x12, 0xFF, 0xFF}));

  UnpackCursor reader = CursorOver(ByteRange(buffer));
  ByteVector run = Make(Bytes{0xEE});
  // Asking for 4 of the 3 bytes fails without touching run or advancing the reader.
  EXPECT_EQ(Unpack(&tracer_, reader, 4, run), Code(0x80000044));
  EXPECT_EQ(ToBytes(run), Bytes{0xEE});
  EXPECT_EQ(reader.remaining(), 3u);
}

}  // namespace
}  // namespace fde::access_recovery
