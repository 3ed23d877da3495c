// The serializer choice: format detection (current format first, 3.3 second), the
// serializer for each version, and the refusals with their codes.

#include "auth/core/common/result_codes.h"
#include "auth/core/serialization/serialization_manager.h"

#include "auth/core/controllers/format_version_recognizer.h"
#include "auth/core/serializer/item/serializable_item.h"
#include "auth/core/serializer/v50/serializer.h"
#include "auth/facade/types/test/failing_heap.h"
#include "core_test_support.h"

namespace fde::auth::core::test {
namespace {


// Builds one saved SerializableItem. A zero byte is appended to the name before Set. Set and Save
// must each return 0, but whatever Save left in `out` is returned even after a failure.
Bytes Item(std::string_view name, const Bytes& data) {
  Bytes zeroed(name.begin(), name.end());
  zeroed.push_back(0);
  SerializableItem item;
  EXPECT_EQ(item.Set(ByteView(zeroed.data(), zeroed.size()), Make<ByteVector>(data)), 0);
  ByteVector out;
  EXPECT_EQ(item.Save(out), 0);
  return ToBytes(out);
}

// The front of a 3.3 blob: enough for its version lookup.
Bytes Blob33(std::uint32_t version) {
  // Splits the version into four bytes, most significant first; for 0x30003 the word is 00 03 00
  // 03.
  const Bytes word{static_cast<std::uint8_t>(version >> 24), static_cast<std::uint8_t>(version >> 16),
                   static_cast<std::uint8_t>(version >> 8), static_cast<std::uint8_t>(version)};
  // Nests the version word three items deep: Data-Format-Version inside [collection] inside
  // [service-data]. The 3.3 rows below expect detection to read the version from that nesting.
  return Item("[service-data]", Item("[collection]", Item("Data-Format-Version", word)));
}

// A 5.0 blob of an empty device: its insensitive save needs no key.
Bytes Blob50() {
  std::shared_ptr<ISerializer> serializer;
  EXPECT_EQ(serializer::v50::Serializer::Create(serializer::BasicContext{0, 0}, serializer), 0);
  ByteVector blob;
  // Saving a default-constructed insensitive::Device gives the 5.0 blob every test here starts
  // from; a nonzero result fails the test but the bytes written are still returned.
  EXPECT_EQ(serializer->Save(insensitive::Device{}, blob), 0);
  return ToBytes(blob);
}

// The returned input points into `bytes`, so the vector must outlive it; each caller passes a
// local blob that lives until its loop ends.
MemoryInput Over(const Bytes& bytes) {
  return MemoryInput{bytes.data(), bytes.data() + bytes.size(), serializer::BasicContext{1, 31}};
}

using SerializationManagerTest = fde::crypto::test::TracedTest;

TEST_F(SerializationManagerTest, DetectsTheFormatVersion) {
  const Bytes blob50 = Blob50();
  // Drops the first 137 bytes of the 5.0 blob, and detection must still report 0x50000 for what
  // remains.
  const Bytes headerless(blob50.begin() + 137, blob50.end());
  const Bytes blob33 = Blob33(0x30003);
  const Bytes blob32 = Blob33(0x30002);
  const Bytes garbage{1, 2, 3, 4};
  // One real byte lets begin and end be the same non-null pointer: a zero-length input, distinct
  // from the null row and traced with its own text.
  const unsigned char byte = 0;
  // Each row names its case for SCOPED_TRACE and gives the input, the expected code and version,
  // and a text the trace must contain.
  const struct {
    const char* what;
    MemoryInput input;
    ulo::ResultCode code;
    std::uint32_t version;
    const char* text;
  } cases[] = {
      {"no input", MemoryInput{nullptr, nullptr, {}}, ulo::result::kInvalidArgument, 0, "Invalid input data"},
      {"no bytes", MemoryInput{&byte, &byte, {}}, ulo::result::kInvalidArgument, 0, "Invalid input data size"},
      {"5.0", Over(blob50), 0, 0x50000, ""},
      {"5.0 without header", Over(headerless), 0, 0x50000, ""},
      {"3.3", Over(blob33), 0, 0x30003, ""},
      {"3.2, reported as it is", Over(blob32), 0, 0x30002, ""},
      {"no known format", Over(garbage), fde::auth::core::result::kUnknownDataFormat, 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Clears the tracer so that a text found comes from this row's call and not from an earlier
    // one.
    tracer_.Clear();
    // Starts at 0, so failing rows also prove the output is left at 0. 3.2 is reported with
    // success: detection returns the version it reads, and the refusal comes from
    // CreateSerializer.
    std::uint32_t version = 0;
    EXPECT_EQ(SerializationManager::GetDataFormatVersion(c.input, version), c.code);
    EXPECT_EQ(version, c.version);
    EXPECT_NE(tracer_.Find(c.text), "");
  }
}

TEST_F(SerializationManagerTest, HandsOutTheSerializerOfEachVersion) {
  // Of these versions only 0x30003, 0x40000 and 0x50000 are accepted. 0x40000 gets the 0x50000
  // serializer, and only the 3.3 serializer refuses writes.
  const struct {
    std::uint32_t version;
    ulo::ResultCode code;
    std::uint32_t serializerVersion;
    bool writes;
  } cases[] = {
      {0x30003, 0, 0x30003, false},    {0x40000, 0, 0x50000, true},
      {0x50000, 0, 0x50000, true},     {0x30002, ulo::result::kInvalidVersion, 0, false},
      {0x40001, ulo::result::kInvalidVersion, 0, false}, {0x60000, ulo::result::kInvalidVersion, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.version);
    tracer_.Clear();
    std::shared_ptr<ISerializer> serializer;
    EXPECT_EQ(SerializationManager::CreateSerializer(serializer::BasicContext{1, 31}, c.version, serializer), c.code);
    // A refused version must leave the pointer null and trace the unsupported-version message; the
    // overload check is skipped for it.
    if (c.code != 0) {
      EXPECT_EQ(serializer, nullptr);
      EXPECT_NE(tracer_.Find("Not supported format version:"), "");
      continue;
    }
    ASSERT_NE(serializer, nullptr);
    EXPECT_EQ(serializer->GetVersion(), c.serializerVersion);
    EXPECT_EQ(serializer->IsWriteSupported(), c.writes);
    // The overload taking major and minor halves must agree: 0x40000 splits into major 4, minor 0
    // and must still give the 0x50000 serializer.
    std::shared_ptr<ISerializer> split;
    ASSERT_EQ(SerializationManager::CreateSerializer(serializer::BasicContext{1, 31},
                                                     static_cast<std::uint16_t>(c.version >> 16), c.version & 0xFFFF,
                                                     split),
              0);
    EXPECT_EQ(split->GetVersion(), c.serializerVersion);
  }
  std::shared_ptr<ISerializer> fallback;
  // The default serializer must be the 5.0 one, the same that 0x40000 and 0x50000 get.
  ASSERT_EQ(SerializationManager::CreateDafaultSerializer(serializer::BasicContext{1, 31}, fallback), 0);
  EXPECT_EQ(fallback->GetVersion(), 0x50000u);
}

// Detection and creation run together here, so the 3.2 blob that detection reports with success is
// now refused with kInvalidVersion.
TEST_F(SerializationManagerTest, DetectedVersionChoosesTheSerializer) {
  const Bytes blob50 = Blob50();
  const Bytes blob33 = Blob33(0x30003);
  const Bytes blob32 = Blob33(0x30002);
  const Bytes garbage{0xAA};
  const struct {
    const char* what;
    // A reference to the local blobs above, which live through the whole loop that reads them.
    const Bytes& blob;
    ulo::ResultCode code;
    std::uint32_t version;
    const char* text;
  } cases[] = {
      {"5.0", blob50, 0, 0x50000, "Detected Data Format Version:5.0"},
      {"3.3", blob33, 0, 0x30003, "Detected Data Format Version:3.3"},
      {"3.2", blob32, ulo::result::kInvalidVersion, 0, "Not supported format version:"},
      {"unknown", garbage, fde::auth::core::result::kUnknownDataFormat, 0, "Failed to detect data format version"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    tracer_.Clear();
    std::shared_ptr<ISerializer> serializer;
    EXPECT_EQ(local::DetectVersionAndCreateAppropriateSerializer(Over(c.blob), serializer), c.code);
    EXPECT_NE(tracer_.Find(c.text), "");
    // Only successful rows check the serializer; failing rows assert nothing about the pointer.
    if (c.code == 0) {
      ASSERT_NE(serializer, nullptr);
      EXPECT_EQ(serializer->GetVersion(), c.version);
    }
  }
}

// A good blob stays good under memory pressure: with any one allocation refused, detection
// either still finds its version or answers 0x80000041, never "no known format" (which the
// recognizers above grade level 0, and a migration refuses as unknown data).
TEST_F(SerializationManagerTest, RefusedAllocationIsNotUnknownData) {
  using fde::auth::facade::test::DisarmFailingHeap;
  using fde::auth::facade::test::FailAllocation;
  // The loop depends on refusing the n-th allocation, which needs the replaceable heap.
  if (!fde::auth::facade::test::FailingHeapAvailable()) GTEST_SKIP() << "the heap cannot be replaced here";
  const Bytes blob50 = Blob50();
  const Bytes blob33 = Blob33(0x30003);
  const struct {
    const char* what;
    const Bytes& blob;
    std::uint32_t version;
  } cases[] = {{"5.0", blob50, 0x50000}, {"3.3", blob33, 0x30003}};
  ulo::test::SetGlobalTracer(nullptr);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    bool ranThrough = false;
    // Refuses allocation 1, then 2, and so on, one per call, until a call ends with its refusal
    // unused. The 2000 bound only stops a runaway loop; reaching it fails the EXPECT_TRUE after
    // the loop.
    for (std::size_t n = 1; n < 2000 && !ranThrough; ++n) {
      std::uint32_t version = 0;
      FailAllocation(n);
      const ulo::ResultCode rc = SerializationManager::GetDataFormatVersion(Over(c.blob), version);
      // A refusal still pending means the call made fewer than n allocations, so every allocation
      // of it has been refused once and the loop stops.
      ranThrough = !DisarmFailingHeap();  // no allocation was left to refuse
      // Both outcomes are allowed per allocation, but success must carry the right version and
      // failure must be kOutOfMemory, never kUnknownDataFormat.
      if (rc == 0) {
        EXPECT_EQ(version, c.version) << "allocation " << n;
      } else {
        EXPECT_EQ(rc, ulo::result::kOutOfMemory) << "allocation " << n;
      }
    }
    EXPECT_TRUE(ranThrough);
  }
}

// The level a migration asks for goes through the recognizer: under memory pressure it either
// grades the good blob current or passes 0x80000041 on, never level 0 with success.
TEST_F(SerializationManagerTest, RefusedAllocationIsNotARecognizedUnknownLevel) {
  using fde::auth::facade::test::DisarmFailingHeap;
  using fde::auth::facade::test::FailAllocation;
  if (!fde::auth::facade::test::FailingHeapAvailable()) GTEST_SKIP() << "the heap cannot be replaced here";
  const Bytes blob = Blob50();
  ulo::test::SetGlobalTracer(nullptr);
  bool ranThrough = false;
  for (std::size_t n = 1; n < 2000 && !ranThrough; ++n) {
    std::uint32_t version = 0;
    // Starts at NotRecognized, so a success that never sets the level fails the Current check.
    FormatVersionLevel level = FormatVersionLevel::NotRecognized;
    FailAllocation(n);
    const ulo::ResultCode rc = CommonFormatVersionRecognizer::Recognize(BlobView{blob.data(), blob.data() + blob.size()}, version, level);
    ranThrough = !DisarmFailingHeap();
    if (rc == 0) {
      EXPECT_EQ(level, FormatVersionLevel::Current) << "allocation " << n;
    } else {
      EXPECT_EQ(rc, ulo::result::kOutOfMemory) << "allocation " << n;
    }
  }
  EXPECT_TRUE(ranThrough);
}

}  // namespace
}  // namespace fde::auth::core::test
