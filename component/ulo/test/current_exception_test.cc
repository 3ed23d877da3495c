/*
 * Tests ResultFromCurrentException, which turns the exception in flight into a result code and
 * writes one ERR record, "prefix text", through a tracer. The CaptureTracerTest fixture captures
 * the records, and Lines() reads them back. The cases cover standard exceptions, no exception at
 * all, framework exceptions with and without codes, nested chains, a missing tracer or prefix, a
 * level that is filtered out, and long texts.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <exception>
#include <new>
#include <stdexcept>
#include <string>
#include <typeinfo>

#include "component/ulo/exception/exception.h"
#include "component/ulo/result/current_exception.h"
#include "component/ulo/result/result_text.h"
#include "trace_capture.h"

namespace ulo {
namespace {

class CurrentExceptionTest : public testing::CaptureTracerTest {
 protected:
  // Throws what `thrower` throws and runs the catch-all on it.
  template <class Thrower>
  ResultCode Catch(Thrower thrower, ITracer* tracer, const char* prefix = "pre") {
    // The catch-all must run inside the handler, because it reads the exception that is currently
    // in flight.
    try {
      thrower();
    } catch (...) {
      return ResultFromCurrentException(tracer, prefix);
    }
    // Reached only when the thrower returned normally.
    ADD_FAILURE() << "nothing thrown";
    return 0;
  }

  // The one record written, as its body; the level must be "ERR".
  std::string OnlyBody() {
    const auto lines = Lines();
    // Returns a marker that shows the record count, so a wrong count fails the comparison visibly.
    if (lines.size() != 1) return "<" + std::to_string(lines.size()) + " records>";
    EXPECT_EQ(testing::LevelOf(lines[0]), "ERR");
    return testing::BodyOf(lines[0]);
  }
};

// Expected text of a described code: the message, "0x" with 8 lowercase hex digits, the code's
// text in parentheses, then ". At file(line) " with a trailing space.
std::string Described(const char* message, ResultCode code, const char* file, int line) {
  char hex[16];
  std::snprintf(hex, sizeof hex, "%08x", static_cast<unsigned>(code));
  return std::string(message) + "0x" + hex + " (" + std::string(GetResultCodeText(code)) + "). At " + file +
         "(" + std::to_string(line) + ") ";
}

TEST_F(CurrentExceptionTest, StandardExceptionsInClassificationOrder) {
  struct Case {
    void (*thrower)();
    std::uint32_t code;
    const char* text;
  };
  // bad_cast's text comes from the library's own what(), since that text is
  // implementation-defined. A thrown int falls through to "unknown exception".
  const Case cases[] = {
      {[] { throw std::bad_alloc(); }, 0x80000041u, "bad allocation"},
      {[] { throw std::bad_cast(); }, 0x80000047u, std::bad_cast().what()},
      {[] { throw std::length_error("too long"); }, 0x8000005Cu, "too long"},
      {[] { throw std::out_of_range("past the end"); }, 0x8000005Eu, "past the end"},
      {[] { throw std::invalid_argument("bad value"); }, 0x80000046u, "bad value"},
      {[] { throw std::runtime_error("other"); }, 0x80000151u, "other"},
      {[] { throw 42; }, 0x80000072u, "unknown exception"},
  };
  std::size_t records = 0;
  for (const Case& c : cases) {
    EXPECT_EQ(static_cast<std::uint32_t>(Catch(c.thrower, tracer_.get())), c.code) << c.text;
    const auto lines = Lines();
    // Each catch adds exactly one record, so the count grows by one per case.
    ASSERT_EQ(lines.size(), ++records);
    EXPECT_EQ(testing::LevelOf(lines.back()), "ERR");
    // The body is the prefix, one space, then the exception's text.
    EXPECT_EQ(testing::BodyOf(lines.back()), std::string("pre ") + c.text);
  }
}

TEST_F(CurrentExceptionTest, NoExceptionInFlight) {
  // Called outside any handler: a distinct failure code comes back, and the body is only the
  // prefix and its space.
  EXPECT_EQ(static_cast<std::uint32_t>(ResultFromCurrentException(tracer_.get(), "pre")), 0x80000150u);
  EXPECT_EQ(OnlyBody(), "pre ");
}

TEST_F(CurrentExceptionTest, FrameworkExceptions) {
  // A failed check: the short description with the code and its text.
  EXPECT_EQ(static_cast<std::uint32_t>(
                Catch([] { throw CheckResultFailedException("dir\\check.cc", 12, result::kNotFound); },
                      tracer_.get())),
            0x8000004Cu);
  // back() is the newest record; the body holds the short description built from the code, file
  // and line.
  EXPECT_EQ(testing::BodyOf(Lines().back()), "pre " + Described("", result::kNotFound, "dir\\check.cc", 12));

  // An exception that carries a success code still yields a failure.
  EXPECT_EQ(static_cast<std::uint32_t>(
                Catch([] { throw ResultCodeException(0, "a.cc", 1); }, tracer_.get())),
            0x80000152u);
  // A zero result passed to GetInterfaceException maps to the same failure code as a zero
  // ResultCodeException.
  EXPECT_EQ(static_cast<std::uint32_t>(
                Catch([] { throw GetInterfaceException(0x6ef3329b, 0, 0, "b.cc", 2); }, tracer_.get())),
            0x80000152u);

  // A framework exception below ulo::Exception: its what() and its code.
  CreateInstanceException create(0xbce4edbf, result::kOutOfMemory, "c.cc", 3);
  // The code the exception carries comes back unchanged.
  EXPECT_EQ(static_cast<std::uint32_t>(Catch([&] { throw create; }, tracer_.get())), 0x80000041u);
  EXPECT_EQ(testing::BodyOf(Lines().back()), std::string("pre ") + create.what());

  // ulo::Exception without a code: its message, and a negative line keeps its sign.
  EXPECT_EQ(static_cast<std::uint32_t>(Catch(
                [] {
                  RuntimeError error("d.cc", -3);
                  // The UTF-16 text is logged as UTF-8, so U+00E9 becomes the bytes C3 A9.
                  error.message().append(u"broken \u00e9");
                  throw error;
                },
                tracer_.get())),
            0x80000151u);
  EXPECT_EQ(testing::BodyOf(Lines().back()), "pre broken \xc3\xa9. At d.cc(-3) ");
  // Five catches in this test, one record each.
  EXPECT_EQ(Lines().size(), 5u);
}

TEST_F(CurrentExceptionTest, NestedChainInOneRecordWithTheOuterCode) {
  auto thrower = [] {
    try {
      throw ResultCodeException(result::kAccessDenied, "inner.cc", 7);
    } catch (...) {
      // The outer out_of_range carries the ResultCodeException as its nested exception.
      std::throw_with_nested(std::out_of_range("outer"));
    }
  };
  // The outer exception decides the code, not the nested one.
  EXPECT_EQ(static_cast<std::uint32_t>(Catch(thrower, tracer_.get())), 0x8000005Eu);
  // The chain fits in a single record: the outer text followed directly, with no separator, by the
  // inner description.
  EXPECT_EQ(OnlyBody(), "pre outer" + Described("", result::kAccessDenied, "inner.cc", 7));
}

TEST_F(CurrentExceptionTest, WithoutTracerOrPrefix) {
  // With a null tracer the code is still returned and nothing is written.
  EXPECT_EQ(static_cast<std::uint32_t>(Catch([] { throw std::bad_alloc(); }, nullptr)), 0x80000041u);
  EXPECT_EQ(static_cast<std::uint32_t>(
                Catch([] { throw ResultCodeException(result::kNotFound, "e.cc", 1); }, nullptr)),
            0x8000004Cu);
  EXPECT_TRUE(Lines().empty());

  // A level the tracer does not let through: the code all the same, nothing written.
  SetLevel(200);
  // The ERR record falls below level 200's threshold, so the unknown-exception code comes back but
  // no record appears.
  EXPECT_EQ(static_cast<std::uint32_t>(Catch([] { throw 1; }, tracer_.get())), 0x80000072u);
  EXPECT_TRUE(Lines().empty());

  // Level 800 lets ERR through again. A null prefix then drops both the prefix and its space.
  SetLevel(800);
  EXPECT_EQ(static_cast<std::uint32_t>(Catch([] { throw std::invalid_argument("x"); }, tracer_.get(), nullptr)),
            0x80000046u);
  EXPECT_EQ(OnlyBody(), "x");
}

TEST_F(CurrentExceptionTest, LongTextsGrowTheRecord) {
  // The 2000-character text must arrive whole, not cut off.
  const std::string long_text(2000, 'y');
  EXPECT_EQ(static_cast<std::uint32_t>(Catch([&] { throw std::length_error(long_text); }, tracer_.get())),
            0x8000005Cu);
  EXPECT_EQ(testing::BodyOf(Lines().back()), "pre " + long_text);
}

}  // namespace
}  // namespace ulo
