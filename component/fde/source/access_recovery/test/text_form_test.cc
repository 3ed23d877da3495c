// The typed-line form against the independent encoder's golden file, and its refusals.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "access_recovery/message_converter.h"
#include "access_recovery/textual_encoder.h"
#include "access_recovery/test/test_support.h"

namespace fde::access_recovery {
namespace {

using namespace fde::access_recovery::test;  // NOLINT: test names

// One golden row holds a message and the lines the independent encoder produced for it.
struct GoldenVector {
  Bytes message;
  std::vector<std::string> lines;
};

// Reads the file named by ACCESS_RECOVERY_GOLDEN_LINES, one row per line: the message in hex, then
// its text lines, all separated by whitespace. An unreadable file yields an empty vector.
std::vector<GoldenVector> LoadGolden() {
  std::ifstream file(ACCESS_RECOVERY_GOLDEN_LINES);
  std::vector<GoldenVector> out;
  for (std::string row; std::getline(file, row);) {
    std::istringstream fields(row);
    std::string hex;
    fields >> hex;
    GoldenVector vector{Hex(hex), {}};
    for (std::string line; fields >> line;) vector.lines.push_back(line);
    out.push_back(std::move(vector));
  }
  return out;
}

ulo_px::string16_t Line16(const std::string& text) {
  ulo_px::string16_t out;
  // Going through unsigned char makes bytes above 0x7F widen to 0x0080–0x00FF instead of
  // sign-extending.
  for (char c : text) EXPECT_EQ(out.append(static_cast<char16_t>(static_cast<unsigned char>(c))), 0);
  return out;
}

TextLines Lines16(const std::vector<std::string>& lines) {
  TextLines out;
  for (const auto& line : lines) EXPECT_EQ(out.append(Line16(line)), 0);
  return out;
}

std::vector<std::string> Narrow(const TextLines& lines) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    std::string text;
    // Each UTF-16 unit is cut to its low byte. The lines compared here are ASCII.
    for (std::size_t k = 0; k < lines[i].size(); ++k) text += static_cast<char>(lines[i].data()[k]);
    out.push_back(text);
  }
  return out;
}

ulo::ResultCode Decode(const std::vector<std::string>& lines, Bytes* message = nullptr) {
  ByteVector out;
  const auto rc = MessageConverter::ConvertTextToMessage(nullptr, Lines16(lines), out);
  if (message != nullptr) *message = ToBytes(out);
  return rc;
}

// Lines around an envelope built by hand.
std::vector<std::string> LinesOf(const Bytes& envelope) {
  TextLines lines;
  // ConvertBinaryToText encodes an already formed envelope, so tests can feed envelopes that the
  // message path would never build.
  EXPECT_EQ(MessageConverter::ConvertBinaryToText(nullptr, Make(envelope), lines), 0);
  return Narrow(lines);
}

TEST(AccessRecoveryTextForm, MatchesIndependentEncoderBothWays) {
  const auto golden = LoadGolden();
  // There must be at least six rows, because later checks index rows 1 and 2 and the first five.
  ASSERT_GE(golden.size(), 6u);
  for (const auto& vector : golden) {
    SCOPED_TRACE(vector.message.size());
    TextLines lines;
    ASSERT_EQ(MessageConverter::ConvertMessageToText(nullptr, Make(vector.message), lines), 0);
    EXPECT_EQ(Narrow(lines), vector.lines);
    Bytes decoded;
    ASSERT_EQ(Decode(vector.lines, &decoded), 0);
    EXPECT_EQ(decoded, vector.message);
  }
  // The sizes that decide padding and the line count.
  EXPECT_EQ(golden[1].message.size(), 8u);
  // An 8-byte message fits one line while 9 bytes need a second, and the 1023-byte message takes
  // 103 lines.
  EXPECT_EQ(golden[1].lines.size(), 1u);
  EXPECT_EQ(golden[2].message.size(), 9u);
  EXPECT_EQ(golden[2].lines.size(), 2u);
  EXPECT_EQ(golden.back().message.size(), 1023u);
  EXPECT_EQ(golden.back().lines.size(), 103u);
}

TEST(AccessRecoveryTextForm, AbcEnvelopeAndTypingVariants) {
  ByteVector envelope;
  // The envelope for "abc" is built directly with the packing and alignment steps and pinned to
  // its exact ten bytes.
  ASSERT_EQ(detail::PackImpl(nullptr, Make(Bytes{'a', 'b', 'c'}), envelope), 0);
  ASSERT_EQ(detail::AlignImpl(nullptr, envelope), 0);
  EXPECT_EQ(ToBytes(envelope), Hex("806C616263FFFEFDFCFB"));

  // Lower case, '8' typed for 'B', and mixed case all decode to the same message.
  for (const std::string typed : {"QBXGCZTD999P49H4Q", "qbxgcztd999p49h4q", "Q8XGCZTD999P49H4Q", "q8xGcZtD999P49h4Q"}) {
    SCOPED_TRACE(typed);
    Bytes message;
    ASSERT_EQ(Decode({typed}, &message), 0);
    EXPECT_EQ(message, (Bytes{'a', 'b', 'c'}));
  }
}

TEST(AccessRecoveryTextForm, MessageSizeLimits) {
  TextLines lines;
  // 1024 bytes are refused while the 1023-byte golden message encodes. None of the four refusals
  // adds a line.
  EXPECT_EQ(MessageConverter::ConvertMessageToText(nullptr, Make(Bytes(1024, 0x5A)), lines), Code(0x80000065));
  EXPECT_EQ(MessageConverter::ConvertMessageToText(nullptr, ByteVector(), lines), Code(0x80000046));
  EXPECT_EQ(MessageConverter::ConvertBinaryToText(nullptr, ByteVector(), lines), Code(0x80000046));
  EXPECT_EQ(MessageConverter::ConvertBinaryToText(nullptr, Make(Bytes(15, 1)), lines), Code(0x8000005c));
  EXPECT_EQ(lines.size(), 0u);
}

// Any one mistyped character is a burst of at most 5 bits, which the line check
// always catches.
TEST(AccessRecoveryTextForm, EverySingleCharacterChangeFailsTheLineCheck) {
  const auto golden = LoadGolden();
  for (std::size_t v = 0; v < 5; ++v) {
    for (const std::string& line : golden[v].lines) {
      for (std::size_t position = 0; position < line.size(); ++position) {
        // Replacements come only from the upper-case alphabet. A lower-case twin or look-alike of
        // the same character decodes to the same value and has to pass.
        for (const char replacement : std::string(TextualEncoderBase::kAlphabet)) {
          if (replacement == line[position]) continue;
          std::string typed = line;
          typed[position] = replacement;
          ASSERT_EQ(MessageConverter::CheckTextLine(nullptr, Line16(typed)), Code(0xa0220021))
              << typed << " from " << line;
        }
      }
    }
  }
}

TEST(AccessRecoveryTextForm, RefusedLines) {
  const std::string valid = "QBXGCZTD999P49H4Q";
  const struct {
    const char* what;
    std::u16string line;
    std::uint32_t code;
  } cases[] = {
      {"16 characters", u"QBXGCZTD999P49H4", 0xa0220020},
      {"18 characters", u"QBXGCZTD999P49H4QA", 0xa0220020},
      {"empty", u"", 0xa0220020},
      {"space", u"QBXGCZTD 99P49H4Q", 0xa0220019},
      {"hyphen", u"QBXGCZTD-99P49H4Q", 0xa0220019},
      {"not ASCII", u"QBXGCZTD\u00e999P49H4Q", 0xa0220019},
      {"unpaired surrogate", u"QBXGCZTD\xd800" u"99P49H4Q", 0x8000004b},
  };
  // A lone surrogate gets 0x8000004b, which differs from the 0xa0220019 given for a well-formed
  // non-ASCII character.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ulo_px::string16_t line;
    for (char16_t unit : c.line) ASSERT_EQ(line.append(unit), 0);
    ByteVector bytes;
    // A refused line leaves bytes empty, and CheckTextLine reports the same code as the conversion
    // for each case.
    EXPECT_EQ(MessageConverter::ConvertTextLine(nullptr, line, bytes), Code(c.code));
    EXPECT_EQ(bytes.size(), 0u);
    EXPECT_EQ(MessageConverter::CheckTextLine(nullptr, line), Code(c.code));
  }
  EXPECT_EQ(MessageConverter::CheckTextLine(nullptr, Line16(valid)), 0);
}

TEST(AccessRecoveryTextForm, RefusedEnvelopes) {
  Bytes abc = Hex("806C616263FFFEFDFCFB");
  Bytes noMarker = abc;
  // Clearing the top bit of the first byte is reported with the payload code 0xa0220023, not the
  // length code.
  noMarker[0] &= 0x7F;
  Bytes badPayload = abc;
  badPayload[3] ^= 0x01;
  Bytes tooLong = abc;
  tooLong[0] = 0x80 | 0x7F;  // claims 1016+ bytes
  Bytes exactlyFull = Hex("8100") ;  // 8 bytes stated, 8 follow
  exactlyFull.resize(10, 0x11);
  const struct {
    const char* what;
    std::vector<std::string> lines;
    std::uint32_t code;
  } cases[] = {
      {"no lines", {}, 0xa0220022},
      {"first bit 0", LinesOf(noMarker), 0xa0220023},
      {"payload check", LinesOf(badPayload), 0xa0220023},
      {"length past the data", LinesOf(tooLong), 0xa0220022},
      {"one bad line among good ones", {LinesOf(abc)[0], "QBXGCZTD999P49H4A"}, 0xa0220021},
  };
  // In the last case, the first line alone holds the whole "abc" envelope, yet the bad second line
  // still fails the message with the line-check code.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ByteVector message;
    ASSERT_EQ(MessageConverter::ConvertTextToMessage(nullptr, Lines16(c.lines), message), Code(c.code));
    // No partial message is left behind on failure.
    EXPECT_EQ(message.size(), 0u);
  }
  // An eight-byte payload that fills its line exactly gets through the length check
  // and fails only on its check value.
  Bytes message;
  EXPECT_EQ(Decode(LinesOf(exactlyFull), &message), Code(0xa0220023));
}

TEST(AccessRecoveryTextForm, LinesAfterTheEnvelopeAreIgnored) {
  Bytes message;
  // The second line passes its own check and is simply not used.
  ASSERT_EQ(Decode({"QBXGCZTD999P49H4Q", "QEGQCAQDAQCQMBZIG"}, &message), 0);
  EXPECT_EQ(message, (Bytes{'a', 'b', 'c'}));
}

}  // namespace
}  // namespace fde::access_recovery
