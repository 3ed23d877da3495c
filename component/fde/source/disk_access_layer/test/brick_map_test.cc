/*
 * Tests the brick parameters and the two in-memory brick maps, which keep their bits in place in
 * an aligned buffer supplied by the caller. After the first 512 bytes, one bit per brick gives its
 * state, and V2 adds a second bitmap for a specific state that V1 does not store. MakeMap creates
 * the buffer with CreateAlignedBuffer and passes it to Initialize, and can hand the buffer back so
 * a test can check raw bytes after each call. Most cases use kExample, whose last brick runs past
 * the end of the disk, to check clipping, padding bits and buffer sizes.
 */
#include <cstring>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "component/ulo/util/trace/operation.h"
#include "disk_access_layer/brick_map_v1.h"
#include "disk_access_layer/brick_map_v2.h"
#include "streams/test_support/capturing_tracer.h"

namespace fde::disk_access_layer {
namespace {

// 1,000,000,000 / 32768 = 30517.58, so there are 30518 bricks. The last starts at 999,981,056, and
// only 18,944 of its bytes lie on the disk.
constexpr BrickMapParams kExample{1000000000, 32768, 512};  // 30518 bricks, the last one partly past the disk
constexpr std::uint64_t kLastBrickStart = 30517ull * 32768;

template <class Map>
std::unique_ptr<Map> MakeMap(const BrickMapParams& params, std::shared_ptr<streams::IAlignedBuffer>* keep = nullptr) {
  std::shared_ptr<streams::IAlignedBuffer> buffer;
  EXPECT_EQ(Map::CreateAlignedBuffer(params, buffer), 0);
  auto map = std::make_unique<Map>();
  EXPECT_EQ(map->Initialize(params, buffer), 0);
  if (keep != nullptr) *keep = buffer;
  return map;
}

std::vector<std::uint8_t> Bytes(const streams::IAlignedBuffer& buffer) {
  return std::vector<std::uint8_t>(buffer.data(), buffer.data() + buffer.size());
}

TEST(BrickMapParamsTest, ValidityAndCount) {
  // Brick and sector sizes must be powers of two, and the brick must be at least one sector. The
  // brick count, rounded up, must stay below 2^32. A disk size of 0 is valid and yields no bricks.
  const struct {
    BrickMapParams params;
    bool valid;
  } cases[] = {
      {kExample, true},
      {{1000, 3, 1}, false},                    // not a power of two
      {{1000, 0, 512}, false},                  // no brick
      {{1000, 256, 512}, false},                // brick smaller than a sector
      {{1000, 4096, 0}, false},                 // no sector size (would divide by zero)
      {{1000, 4096, 384}, false},               // sector size not a power of two
      {{512ull << 32, 512, 512}, false},        // 2^32 bricks
      {{(512ull << 32) - 512, 512, 512}, true}, // 2^32 - 1 bricks
      {{(512ull << 32) - 1, 512, 512}, false},  // a partial brick makes 2^32
      {{~0ull, 1u << 31, 512}, false},          // count computed without overflow
      {{0, 4096, 512}, true},                   // no bricks at all
  };
  for (const auto& c : cases) EXPECT_EQ(c.params.IsValid(), c.valid) << c.params.diskSize << "/" << c.params.brickSize;
  EXPECT_EQ(kExample.GetBrickCount(), 30518u);
}

TEST(BrickMapParamsTest, BrickSizeRule) {
  // The expected sizes agree with the smallest power of two whose square reaches the disk size,
  // held between 2 and 2^31. For example, 2^40 + 1 needs 2^21, while ~0 would need 2^32 and is
  // held at 2^31.
  const struct {
    std::uint64_t disk;
    std::uint32_t brick;
  } cases[] = {{1, 2}, {2, 2}, {1ull << 30, 1u << 15}, {1ull << 40, 1u << 20}, {(1ull << 40) + 1, 1u << 21},
               {(1ull << 39) + 1, 1u << 20}, {~0ull, 1u << 31}};
  for (const auto& c : cases) EXPECT_EQ(CalculateBrickSize(c.disk, 512), c.brick) << c.disk;
}

TEST(BrickMapParamsTest, Printer) {
  streams::test::CapturingTracer tracer;
  {
    const ulo::trace::Function fn("Test");
    auto line = fn.Note();
    PrintBrickMapParams(line.record(), BrickMapParams{1048576, 1024, 512});
  }
  // The params print as disk size in bytes, then brick size, then sector size in bytes per sector,
  // inside braces.
  EXPECT_TRUE(tracer.Contains("): BrickMapParams{1048576 bytes,1024,512 bytes/sector}"));
}

TEST(BrickMapTest, WorkedExampleLayout) {
  std::shared_ptr<streams::IAlignedBuffer> v2_buffer, v1_buffer;
  auto v2 = MakeMap<BrickMapV2>(kExample, &v2_buffer);
  auto v1 = MakeMap<BrickMapV1>(kExample, &v1_buffer);
  // 3815 bytes hold 30518 bits. V2's two bitmaps give 512 + 3815 + 3815 = 8142, rounded up to
  // 8192, the next multiple of 512. V1's single bitmap gives 512 + 3815 = 4327, rounded up to
  // 4608.
  EXPECT_EQ(BrickMapV2::BufferSize(kExample), 8192u);
  EXPECT_EQ(BrickMapV1::BufferSize(kExample), 4608u);
  EXPECT_EQ(v2->GetBrickCount(), 30518u);
  // The map works on the buffer it was given, so its changes show up in v2_buffer.
  EXPECT_EQ(v2->GetDataBuffer(), v2_buffer.get());

  // Brick 0 is bit 0 of the byte at 512; brick 9 bit 1 of the next; the mask starts at
  // 512 + 3815 = 4327.
  v2->SetBrickState(0, 1);
  v2->SetBrickState(9, 1);
  // Specific state 0 is stored as a set mask bit, so brick 0 shows up as bit 0 of byte 4327.
  v2->SetExtentSpecificState(Extent{0, 32768}, 0);
  const std::uint8_t* data = v2_buffer->data();
  EXPECT_EQ(data[511], 0);
  EXPECT_EQ(data[512], 0x01);
  EXPECT_EQ(data[513], 0x02);
  EXPECT_EQ(data[4326], 0);
  EXPECT_EQ(data[4327], 0x01);
  v1->SetBrickState(30517, 1);
  EXPECT_EQ(v1_buffer->data()[512 + 3814], 0x20);  // brick 30517 is bit 5 of the last byte
}

TEST(BrickMapTest, AlignsExtentsToBricksAndClipsTheLast) {
  auto map = MakeMap<BrickMapV2>(kExample);
  const struct {
    Extent in, out;
  } cases[] = {
      {{kLastBrickStart + 100, 10}, {kLastBrickStart, 1000000000 - kLastBrickStart}},
      {{32767, 2}, {0, 65536}},
      {{0, 0}, {0, 0}},
      {{100, 0}, {0, 32768}},  // inside a brick a zero-length extent names that brick
      {{65536, 0}, {65536, 0}},
  };
  // Alignment widens each extent to the bricks it touches and clips it at the disk end. The first
  // case becomes the whole last brick, 1,000,000,000 − 999,981,056 = 18,944 bytes, and a
  // zero-length extent on a brick boundary stays empty.
  for (const auto& c : cases) EXPECT_EQ(map->AlignExtentToBricks(c.in), c.out) << c.in.offset << "+" << c.in.length;
}

TEST(BrickMapTest, ExtentStateTouchesEveryBrickOfTheExtent) {
  auto map = MakeMap<BrickMapV2>(kExample);
  const Extent straddle{32767, 2};
  // Bytes 32767 and 32768 lie in bricks 0 and 1, so both bricks are set and brick 2 is not.
  map->SetExtentState(straddle, 1);
  EXPECT_EQ(map->GetBrickState(0), 1u);
  EXPECT_EQ(map->GetBrickState(1), 1u);
  EXPECT_EQ(map->GetBrickState(2), 0u);
  EXPECT_TRUE(map->IsExtentEncrypted(straddle));
  // An extent that mixes states counts as neither encrypted nor not encrypted.
  EXPECT_FALSE(map->IsExtentNotEncrypted(Extent{0, 3 * 32768}));
  EXPECT_FALSE(map->IsExtentEncrypted(Extent{0, 3 * 32768}));
  map->SetExtentState(straddle, 2);  // any state but 1 clears
  EXPECT_TRUE(map->IsExtentNotEncrypted(Extent{0, 3 * 32768}));

  // Whole bytes inside a long range, bits at both ends.
  map->SetExtentState(Extent{3 * 32768, 40 * 32768}, 1);
  EXPECT_EQ(map->GetBrickState(2), 0u);
  EXPECT_EQ(map->GetBrickState(3), 1u);
  EXPECT_EQ(map->GetBrickState(42), 1u);
  // 40 bricks starting at brick 3 end at brick 42.
  EXPECT_EQ(map->GetBrickState(43), 0u);
  EXPECT_TRUE(map->IsExtentEncrypted(Extent{3 * 32768, 40 * 32768}));
  EXPECT_TRUE(map->IsExtentEncrypted(Extent{3 * 32768, 0}));  // an empty range passes
}

TEST(BrickMapTest, EncryptedSizeDropsTheTailPastTheDisk) {
  auto map = MakeMap<BrickMapV2>(kExample);
  EXPECT_EQ(map->GetEncryptedSize(), 0u);
  // A fresh map reports the whole disk size as not encrypted.
  EXPECT_EQ(map->GetNotEncryptedSize(), 1000000000u);
  map->SetBrickState(0, 1);
  EXPECT_EQ(map->GetEncryptedSize(), 32768u);
  map->SetExtentState(Extent{0, 1000000000}, 1);
  // With every brick set, the size is the disk size, not 30518 × 32768, because the part of the
  // last brick past the disk is dropped.
  EXPECT_EQ(map->GetEncryptedSize(), 1000000000u);
  EXPECT_EQ(map->GetNotEncryptedSize(), 0u);

  // Exactly n bits count, whatever n mod 32; the bits past the last brick are ignored.
  for (std::uint32_t bricks : {8u, 16u, 24u, 40u, 33u}) {
    std::shared_ptr<streams::IAlignedBuffer> buffer;
    auto exact = MakeMap<BrickMapV1>(BrickMapParams{bricks * 4096ull, 4096, 512}, &buffer);
    // Fills every bitmap byte after the header, including the padding bits past the last brick.
    std::memset(buffer->data() + 512, 0xFF, buffer->size() - 512);
    EXPECT_EQ(exact->GetEncryptedSize(), bricks * 4096ull) << bricks;
  }
  // A disk of size 0 has no bricks and nothing encrypted.
  auto empty = MakeMap<BrickMapV2>(BrickMapParams{0, 4096, 512});
  EXPECT_EQ(empty->GetEncryptedSize(), 0u);
}

TEST(BrickMapTest, SpecificStateOnlyOnWholeBricks) {
  auto map = MakeMap<BrickMapV2>(kExample);
  // The range [32767, 65537) touches bricks 0, 1 and 2 but covers only brick 1 whole.
  const Extent covers_brick_1{32767, 32768 + 2};
  EXPECT_TRUE(map->IsExtentSpecificStateClear(covers_brick_1));
  // Setting specific state 0 acts only on bricks covered whole, so only brick 1 changes.
  map->SetExtentSpecificState(covers_brick_1, 0);
  EXPECT_EQ(map->GetBrickSpecificState(0), 1u);
  EXPECT_EQ(map->GetBrickSpecificState(1), 0u);
  EXPECT_EQ(map->GetBrickSpecificState(2), 1u);
  // "Set" here means specific state 0 on every brick of the extent.
  EXPECT_TRUE(map->IsExtentSpecificStateSet(Extent{32768, 32768}));
  EXPECT_FALSE(map->IsExtentSpecificStateSet(covers_brick_1));
  // Puts bricks 0 to 2 in state 0 first, so the next call can be seen to clear the partly covered
  // bricks too.
  map->SetExtentSpecificState(Extent{0, 3 * 32768}, 0);
  map->SetExtentSpecificState(covers_brick_1, 1);  // clears bricks 0, 1 and 2
  EXPECT_TRUE(map->IsExtentSpecificStateClear(Extent{0, 3 * 32768}));
}

TEST(BrickMapTest, StateRunsStopAtEitherBit) {
  auto map = MakeMap<BrickMapV2>(kExample);
  std::uint32_t state = 9, specific = 9;
  // A run is the bricks from the start that share both the state and the specific state, and the
  // pointers receive those two values. On a fresh map the run is the whole map, with state 0 and
  // specific state 1.
  EXPECT_EQ(map->GetStateRun(0, &state, &specific), (BrickRun{0, 30518}));
  EXPECT_EQ(state, 0u);
  EXPECT_EQ(specific, 1u);
  map->SetBrickState(5, 1);
  EXPECT_EQ(map->GetStateRun(0, &state, &specific), (BrickRun{0, 5}));
  EXPECT_EQ(map->GetStateRun(5, &state, &specific), (BrickRun{5, 1}));
  EXPECT_EQ(state, 1u);
  map->SetExtentSpecificState(Extent{20 * 32768ull, 32768}, 0);
  // From brick 6 the run stops before brick 20, whose specific state is 0, which makes 14 bricks.
  EXPECT_EQ(map->GetStateRun(6, &state, &specific), (BrickRun{6, 14}));
  EXPECT_EQ(map->GetStateRun(20, &state, &specific), (BrickRun{20, 1}));
  EXPECT_EQ(specific, 0u);
  // Starting at the brick count gives an empty run.
  EXPECT_EQ(map->GetStateRun(30518, &state, &specific).length, 0u);

  auto v1 = MakeMap<BrickMapV1>(kExample);
  v1->SetBrickState(30000, 1);
  // V1's specific state is always 1, so only the state bit at brick 30000 ends the run: 30000 − 17
  // = 29983 bricks.
  EXPECT_EQ(v1->GetStateRun(17, &state, &specific), (BrickRun{17, 29983}));
  EXPECT_EQ(specific, 1u);
}

TEST(BrickMapTest, V1HasNoSpecificState) {
  std::shared_ptr<streams::IAlignedBuffer> buffer;
  auto map = MakeMap<BrickMapV1>(kExample, &buffer);
  const auto before = Bytes(*buffer);
  // On V1, setting a specific state leaves every buffer byte as it was.
  map->SetExtentSpecificState(Extent{0, 1000000000}, 0);
  EXPECT_EQ(Bytes(*buffer), before);
  EXPECT_TRUE(map->IsExtentSpecificStateClear(Extent{0, 65536}));
  EXPECT_FALSE(map->IsExtentSpecificStateSet(Extent{0, 65536}));
  EXPECT_EQ(map->GetBrickSpecificState(7), 1u);

  streams::test::CapturingTracer tracer;
  auto v2 = MakeMap<BrickMapV2>(kExample);
  // Copying specific states into a V1 map is refused with kNotImplemented and traced with the
  // function name.
  EXPECT_EQ(map->CopySpecificStatesFrom(*v2, 1), ulo::result::kNotImplemented);
  EXPECT_TRUE(tracer.Contains("fde::disk_access_layer::BrickMapV1::CopySpecificStatesFrom("));
  EXPECT_TRUE(tracer.Contains("returned 0x80000043 code, message: should not be called for V1!"));
}

TEST(BrickMapTest, InitializeRefusesSecondCallWrongBufferAndBadParams) {
  streams::test::CapturingTracer tracer;
  std::shared_ptr<streams::IAlignedBuffer> buffer;
  ASSERT_EQ(BrickMapV2::CreateAlignedBuffer(kExample, buffer), 0);
  BrickMapV2 map;
  EXPECT_FALSE(map.IsInitialized());

  auto short_buffer = std::make_shared<streams::AlignedBuffer>();
  ASSERT_EQ(short_buffer->Allocate(0, 8191), 0);
  // A buffer one byte short of BufferSize is refused, and the map stays uninitialized with no data
  // buffer.
  EXPECT_EQ(map.Initialize(kExample, short_buffer), ulo::result::kInvalidArgument);
  EXPECT_TRUE(tracer.Contains("incorrect buffer size: 8191, expected 8192"));
  EXPECT_FALSE(map.IsInitialized());
  EXPECT_EQ(map.GetDataBuffer(), nullptr);

  EXPECT_EQ(map.Initialize(BrickMapParams{1000, 256, 512}, buffer), ulo::result::kInvalidArgument);
  EXPECT_TRUE(tracer.Contains("invalid brick map params: BrickMapParams{1000 bytes,256,512 bytes/sector}"));
  std::shared_ptr<streams::IAlignedBuffer> none;
  // CreateAlignedBuffer refuses invalid params and leaves its output null.
  EXPECT_EQ(BrickMapV1::CreateAlignedBuffer(BrickMapParams{1000, 0, 512}, none), ulo::result::kInvalidArgument);
  EXPECT_EQ(none, nullptr);

  ASSERT_EQ(map.Initialize(kExample, buffer), 0);
  EXPECT_TRUE(map.IsInitialized());
  // A second Initialize is refused with kAlreadyDone, even with the same arguments.
  EXPECT_EQ(map.Initialize(kExample, buffer), ulo::result::kAlreadyDone);
  EXPECT_TRUE(tracer.Contains(
      "fde::disk_access_layer::InMemoryBrickMapBase<class fde::disk_access_layer::BrickMapV2,class "
      "fde::disk_access_layer::IBrickMap>::Initialize("));
  EXPECT_TRUE(tracer.Contains("brick map already initialized"));
}

TEST(BrickMapTest, CopyDataInAndOutMovesTheWholeBuffer) {
  streams::test::CapturingTracer tracer;
  std::shared_ptr<streams::IAlignedBuffer> buffer;
  auto map = MakeMap<BrickMapV1>(kExample, &buffer);

  BrickMapV1 empty;
  streams::AlignedBuffer target;
  ASSERT_EQ(target.Allocate(0, 4608), 0);
  std::uint32_t size = 0;
  // An uninitialized map refuses both copies with kNotInitialized.
  EXPECT_EQ(empty.CopyDataTo(target, &size), ulo::result::kNotInitialized);
  EXPECT_EQ(empty.CopyDataFrom(streams::GetBufferRange(target)), ulo::result::kNotInitialized);
  EXPECT_TRUE(tracer.Contains("brick map is not initialized"));

  std::vector<std::uint8_t> source(5000);
  for (std::size_t i = 0; i < source.size(); ++i) source[i] = static_cast<std::uint8_t>(i * 7);
  // CopyDataFrom needs at least the full buffer size. From the 5000-byte source it takes the first
  // 4608 bytes, header area included.
  EXPECT_EQ(map->CopyDataFrom({source.data(), source.data() + 4607}), ulo::result::kBufferTooSmall);
  EXPECT_TRUE(tracer.Contains("expected size: 4608, got: 4607"));
  EXPECT_EQ(map->CopyDataFrom({source.data(), source.data() + source.size()}), 0);
  EXPECT_EQ(std::memcmp(buffer->data(), source.data(), 4608), 0);  // the header area too

  streams::AlignedBuffer small;
  ASSERT_EQ(small.Allocate(0, 4607), 0);
  // CopyDataTo into a target that is too small fails but still reports the size it needs.
  EXPECT_EQ(map->CopyDataTo(small, &size), ulo::result::kBufferTooSmall);
  EXPECT_EQ(size, 4608u);
  streams::AlignedBuffer large;
  ASSERT_EQ(large.Allocate(0, 6000), 0);
  std::memset(large.data(), 0xEE, large.size());
  size = 0;
  EXPECT_EQ(map->CopyDataTo(large, &size), 0);
  EXPECT_EQ(size, 4608u);
  EXPECT_EQ(std::memcmp(large.data(), source.data(), 4608), 0);
  // Only the 4608 bytes of the map's buffer are written; the bytes after them keep their 0xEE
  // fill.
  EXPECT_EQ(large.data()[4608], 0xEE);
  EXPECT_EQ(large.data()[5999], 0xEE);
}

TEST(BrickMapTest, CopySpecificStatesFromAnotherMap) {
  streams::test::CapturingTracer tracer;
  auto v2 = MakeMap<BrickMapV2>(kExample);
  // The extent ends at the end of brick 30517, so every brick is covered whole and gets specific
  // state 0.
  v2->SetExtentSpecificState(Extent{0, 30518ull * 32768}, 0);
  EXPECT_TRUE(v2->IsExtentSpecificStateSet(Extent{0, 1000000000}));
  auto v1 = MakeMap<BrickMapV1>(kExample);
  EXPECT_EQ(v2->CopySpecificStatesFrom(*v1, 0), 0);  // a V1 map has no brick in state 0
  EXPECT_TRUE(v2->IsExtentSpecificStateSet(Extent{0, 1000000000}));
  // Copying with state 1 gives specific state 1 to each brick whose source state is 1. Every V1
  // brick qualifies, so every brick of v2 clears.
  EXPECT_EQ(v2->CopySpecificStatesFrom(*v1, 1), 0);
  EXPECT_TRUE(v2->IsExtentSpecificStateClear(Extent{0, 1000000000}));

  auto other = MakeMap<BrickMapV2>(kExample);
  other->SetExtentSpecificState(Extent{10 * 32768ull, 2 * 32768}, 0);
  // Only bricks 10 and 11 have state 0 in the source, so they get state 0 while bricks 9 and 12
  // keep state 1.
  EXPECT_EQ(v2->CopySpecificStatesFrom(*other, 0), 0);
  EXPECT_EQ(v2->GetBrickSpecificState(9), 1u);
  EXPECT_EQ(v2->GetBrickSpecificState(10), 0u);
  EXPECT_EQ(v2->GetBrickSpecificState(11), 0u);
  EXPECT_EQ(v2->GetBrickSpecificState(12), 1u);

  auto other_sector = MakeMap<BrickMapV2>(BrickMapParams{1000000000, 32768, 4096});
  // Maps that differ in sector size are refused, and both sets of params are traced.
  EXPECT_EQ(v2->CopySpecificStatesFrom(*other_sector, 1), ulo::result::kInvalidArgument);
  EXPECT_TRUE(tracer.Contains(
      "inconsistent map params, other: BrickMapParams{1000000000 bytes,32768,4096 bytes/sector}, this: "
      "BrickMapParams{1000000000 bytes,32768,512 bytes/sector}"));
  BrickMapV2 empty;
  // An uninitialized target map refuses the copy with kInvalidArgument.
  EXPECT_EQ(empty.CopySpecificStatesFrom(*v1, 1), ulo::result::kInvalidArgument);
}

}  // namespace
}  // namespace fde::disk_access_layer
