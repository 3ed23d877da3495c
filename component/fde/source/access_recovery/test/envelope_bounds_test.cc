// The envelope's length field against the bytes the lines actually carry: a length one
// or two bytes past the data must be refused before anything past the data is read.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "access_recovery/message_converter.h"
#include "access_recovery/test/test_support.h"

namespace fde::access_recovery {
namespace {

using namespace fde::access_recovery::test;  // NOLINT: test names

// An envelope of `total` bytes whose header states `stated` payload bytes and carries
// `check` as its 5-bit message check; the rest is filler.
Bytes Envelope(std::size_t total, std::size_t stated, unsigned check) {
  Bytes envelope(total, 0x11);
  envelope[0] = static_cast<unsigned char>(0x80 | (stated >> 3));
  envelope[1] = static_cast<unsigned char>(((stated & 0x07) << 5) | (check & 0x1F));
  return envelope;
}

ulo::ResultCode DecodeEnvelope(const Bytes& envelope, ByteVector& message) {
  TextLines lines;
  EXPECT_EQ(MessageConverter::ConvertBinaryToText(nullptr, Make(envelope), lines), 0);
  return MessageConverter::ConvertTextToMessage(nullptr, lines, message);
}

// Every check value is tried, so a decoder that let the length through would either
// fail on the check (a different code) or, for the one value that happens to match,
// hand back a message: both differ from the length refusal.
TEST(AccessRecoveryEnvelopeBounds, LengthPastTheJoinedLinesIsRefusedWhateverTheCheck) {
  const struct {
    std::size_t total;
    std::size_t stated;
  } cases[] = {
      {10, 9},   // one byte past a single line
      {10, 10},  // two bytes past: the header's own size
      {20, 19},  // one byte past two lines
      {20, 20},
      {10, 1023},
  };
  for (const auto& c : cases) {
    for (unsigned check = 0; check < 32; ++check) {
      SCOPED_TRACE(testing::Message() << c.total << " bytes stating " << c.stated << ", check " << check);
      ByteVector message;
      ASSERT_EQ(DecodeEnvelope(Envelope(c.total, c.stated, check), message), Code(0xa0220022));
      EXPECT_EQ(message.size(), 0u);
    }
  }
}

// The largest length that fits is read: exactly one check value of the 32 matches the
// payload and hands the whole payload back.
TEST(AccessRecoveryEnvelopeBounds, LengthFillingTheLinesExactlyIsRead) {
  for (const std::size_t total : {std::size_t{10}, std::size_t{20}}) {
    unsigned accepted = 0;
    for (unsigned check = 0; check < 32; ++check) {
      ByteVector message;
      const auto rc = DecodeEnvelope(Envelope(total, total - 2, check), message);
      if (rc == 0) {
        ++accepted;
        EXPECT_EQ(ToBytes(message), Bytes(total - 2, 0x11));
      } else {
        EXPECT_EQ(rc, Code(0xa0220023)) << total << " bytes, check " << check;
      }
    }
    EXPECT_EQ(accepted, 1u) << total;
  }
}

}  // namespace
}  // namespace fde::access_recovery
