/*
 * Tests the framework's exception classes. ResultCodeException describes its code in its message,
 * and every class can be caught through its bases. GetResultCode reads "ulo.result" and falls back
 * to "os.result". The tests also cover property-bag keys, copying and moving PropertyValue, and
 * copies sharing one reference-counted data block. what() builds its description once from the
 * file and line, the properties and the call-stack frames.
 */
#include <gtest/gtest.h>

#include <new>
#include <regex>
#include <string>

#include "component/ulo/exception/exception.h"

namespace ulo {
namespace {

std::u16string Text(const types::basic_string_t<char16_t>& s) { return {s.data(), s.size()}; }

// Gives nullopt when the property is absent; a present property must carry tag 20 before its code
// is read.
std::optional<ResultCode> ResultProperty(const exception& e) {
  const detail::PropertyValue* value = e.data()->FindProperty("ulo.result");
  if (value == nullptr) return std::nullopt;
  EXPECT_EQ(value->tag(), 20u);
  return value->AsResultCode();
}

TEST(ResultCodeException, CarriesCodeAndDescribesItInItsMessage) {
  ResultCodeException e(ulo::result::kInvalidArgument, "dir\\source.cc", 12);
  EXPECT_EQ(ResultProperty(e), ulo::result::kInvalidArgument);
  EXPECT_EQ(exception::GetResultCode(e), ulo::result::kInvalidArgument);
  // With nothing appended, the message is "0x", 8 lowercase hex digits, then the code's text in
  // parentheses.
  EXPECT_EQ(Text(e.GetMessage()), u"0x80000046 (Invalid argument)");

  e.message().append(u"abc", 3);
  // Appended text goes in front, separated by ": ".
  EXPECT_EQ(Text(e.GetMessage()), u"abc: 0x80000046 (Invalid argument)");

  const ResultCodeException lettered(ulo::result::kUnspecifiedError, "f", 1);
  // Hex letters are printed lowercase.
  EXPECT_EQ(Text(lettered.GetMessage()), u"0x8000004b (Unspecified error)");
  // Leading zeros are kept; a code without a text says so.
  const ResultCodeException small(1, "f", 1);
  EXPECT_EQ(Text(small.GetMessage()), u"0x00000001 (False)");
  const ResultCodeException foreign(static_cast<ResultCode>(0xA0220007u), "f", 1);
  EXPECT_EQ(Text(foreign.GetMessage()), u"0xa0220007 (Unknown result code)");
}

// Each throw is caught through a base class, not its own type.
TEST(Exception, EachClassIsCaughtByItsBases) {
  try {
    throw CheckResultFailedException("f", 1, ulo::result::kOutOfMemory);
  } catch (const ResultCodeException& e) {
    EXPECT_EQ(exception::GetResultCode(e), ulo::result::kOutOfMemory);
  }
  try {
    throw SystemException(ulo::result::kFileNotFound, u"no file", "f", 2);
  } catch (const Exception& e) {
    // Like ResultCodeException, the given text comes first, then ": " and the described code.
    EXPECT_EQ(Text(e.GetMessage()), u"no file: 0x80010102 (File not found)");
    // The block was created only for the property: no text and no call stack.
    EXPECT_TRUE(e.data()->text.empty());
    EXPECT_TRUE(e.data()->callStack.frames.empty());
  }
  try {
    throw datetime::TimeSystemError(ulo::result::kInvalidArgument, u"t", "f", 3);
  } catch (const SystemException& e) {
    EXPECT_EQ(exception::GetResultCode(e), ulo::result::kInvalidArgument);
  }
  try {
    throw BadQueryInterfaceException(0x966e24b7u, "query_interface_cast", 20);
  } catch (const std::exception& e) {
    // The iid property is printed as "0x" with 8 lowercase hex digits.
    EXPECT_NE(std::string(e.what()).find("Can't query interface. Properties:\nulo.iid=0x966e24b7\n"),
              std::string::npos);
  }
  try {
    throw RuntimeError("f", 4);
  } catch (const Exception& e) {
    // RuntimeError carries no code, so GetResultCode reports kExceptionHasNoResultCode.
    EXPECT_EQ(exception::GetResultCode(e), ulo::result::kExceptionHasNoResultCode);
  }
}

TEST(Exception, WithoutDataBlock) {
  // This class creates no data block, so what() falls back to "Unknown exception" and the message
  // is only the appended text.
  CheckFailedException e("f", 7);
  e.message().append(u"check", 5);
  EXPECT_EQ(e.data(), nullptr);
  EXPECT_STREQ(e.what(), "Unknown exception");
  EXPECT_EQ(exception::GetResultCode(e), ulo::result::kExceptionHasNoResultCode);
  EXPECT_EQ(Text(e.GetMessage()), u"check");
}

TEST(Exception, ResultCodeFallsBackToOsResult) {
  BadQueryInterfaceException e(1, "f", 1);
  EXPECT_EQ(exception::GetResultCode(e), ulo::result::kExceptionHasNoResultCode);
  // "ulo.result" holding the wrong type is ignored; "os.result" is a Win32 error.
  e.data()->SetUint32("ulo.result", 5);
  e.data()->SetUint32("os.result", 5);
  // Win32 error 5 in "os.result" comes back as kAccessDenied.
  EXPECT_EQ(exception::GetResultCode(e), ulo::result::kAccessDenied);
  e.data()->SetResultCode("ulo.result", 0);
  // Once "ulo.result" holds a real result code it takes precedence over "os.result", even when
  // that code is 0.
  EXPECT_EQ(exception::GetResultCode(e), 0);
}

TEST(PropertyBag, SetReplacesAndKeysAreLimitedTo31Bytes) {
  ResultCodeException e(1, "f", 1);
  // The constructor already stored "ulo.result"; setting it again replaces the entry instead of
  // adding one.
  e.data()->SetResultCode("ulo.result", ulo::result::kUnexpected);
  ASSERT_EQ(e.data()->properties.size(), 1u);
  EXPECT_EQ(ResultProperty(e), ulo::result::kUnexpected);

  const std::string key31(31, 'k');
  e.data()->SetUint32(key31, 7);
  ASSERT_NE(e.data()->FindProperty(key31), nullptr);
  EXPECT_EQ(e.data()->FindProperty(key31)->AsUint32(), 7u);
  EXPECT_EQ(e.data()->FindProperty(key31)->AsResultCode(), std::nullopt);
  // Keys are compared whole, so a 30-byte suffix of the key finds nothing.
  EXPECT_EQ(e.data()->FindProperty(key31.substr(1)), nullptr);
  // A 32-byte key throws and adds nothing, which is why the bag still holds two entries.
  EXPECT_THROW(e.data()->SetUint32(std::string(32, 'k'), 7), std::bad_alloc);
  EXPECT_EQ(e.data()->properties.size(), 2u);
}

TEST(PropertyValue, CopyMoveAndMovedFromState) {
  detail::PropertyValue value = detail::PropertyValue::FromUint32(0xABCDu);
  EXPECT_EQ(value.storage_size(), 4u);
  EXPECT_EQ(value.traits(), 0x1E);
  detail::PropertyValue copy(value);
  // A copy gets storage of its own rather than sharing the source's.
  EXPECT_NE(copy.storage(), value.storage());
  EXPECT_EQ(copy.AsUint32(), 0xABCDu);
  // The move takes the source's storage, leaving tag 0 and null storage behind.
  detail::PropertyValue moved(std::move(value));
  EXPECT_EQ(moved.AsUint32(), 0xABCDu);
  EXPECT_EQ(value.tag(), 0u);  // NOLINT: the moved-from state is defined
  EXPECT_EQ(value.storage(), nullptr);
}

TEST(Exception, CopiesShareTheBlockAndItsDescription) {
  // Built on the heap so the original can be destroyed while its copy lives on.
  auto* first = new GetInterfaceException(0x6ef3329bu, 0, ulo::result::kSettingsNotFound,
                                          "objclient", 103);
  GetInterfaceException copy(*first);
  EXPECT_EQ(copy.data(), first->data());
  // The copy shares the block instead of duplicating it, so the block has two owners.
  EXPECT_EQ(copy.data()->referenceCount.load(), 2);
  const std::string description = first->what();
  delete first;
  // Deleting the original drops the count to one, and the block outlives it.
  EXPECT_EQ(copy.data()->referenceCount.load(), 1);
  // The description the original built lives in the shared block, so the copy returns the same
  // text.
  EXPECT_EQ(copy.what(), description);
  // rfind with position 0 tests for a prefix: "file(line): text. Properties:", one "key=value"
  // line per property, then the call stack.
  EXPECT_EQ(description.rfind(
                "objclient(103): Can't get interface. Properties:\nulo.iid=0x6ef3329b\n"
                "ulo.serviceKey=0x00000000\nulo.result=0x80000105\nCall stack:\n",
                0),
            0u);
}

TEST(Exception, WhatIsBuiltOnceAndListsFrames) {
  ResultCodeException e(ulo::result::kUnspecifiedError, "src\\check.cc", -5);
  const char* first = e.what();
  // Properties added later are not reflected: the description is kept.
  e.data()->SetUint32("later", 1);
  // Pointer equality shows the cached text is returned and not rebuilt.
  EXPECT_EQ(e.what(), first);

  const std::string description = first;
  const std::string head =
      "src\\check.cc(-5): Expression failed. Properties:\nulo.result=0x8000004b\nCall stack:\n";
  ASSERT_EQ(description.rfind(head, 0), 0u) << description;
  ASSERT_FALSE(e.data()->callStack.frames.empty());

  // A two-column index (space-padded below 10), then either module!debugId!offset or a bare hex
  // address.
  const std::regex frame(R"([ 1-9][0-9]# ([^!\n]+![0-9A-F-]*(,0)?![0-9a-f]+|[0-9a-f]+))");
  std::size_t lineStart = head.size();
  int index = 0;
  while (lineStart < description.size()) {
    const std::size_t lineEnd = description.find('\n', lineStart);
    ASSERT_NE(lineEnd, std::string::npos);
    const std::string line = description.substr(lineStart, lineEnd - lineStart);
    EXPECT_TRUE(std::regex_match(line, frame)) << line;
    // Indices run from 0 with no gaps.
    EXPECT_EQ(std::stoi(line.substr(0, 2)), index++);
    lineStart = lineEnd + 1;
  }
  // Exactly one line per captured frame.
  EXPECT_EQ(index, static_cast<int>(e.data()->callStack.frames.size()));
  // The test program's own frames name it and its build identity.
  EXPECT_NE(description.find("ulo_test!"), std::string::npos) << description;
}

TEST(Exception, WithoutPropertiesOneSpaceBeforeCallStack) {
  struct Plain : exception {
    Plain() : exception("Plain text", "p.cc", 3) {}
  };
  const Plain e;
  // With no properties, one space separates the text's period from "Call stack:".
  EXPECT_EQ(std::string(e.what()).rfind("p.cc(3): Plain text. Call stack:\n", 0), 0u);
}

}  // namespace
}  // namespace ulo
