// The table as the program sees it: loaded by path, its header, its slots,
// and the module-wide entries.
#include <dlfcn.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <set>

#include "test_support.h"

namespace crypto_module::test {
namespace {

TEST(ExportTable, LoadsByPathWithHeaderAndSlotsInPlace) {
  void* module = dlopen(PROGRAM_DIR "/aes256/libtesvor.so", RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(module, nullptr) << dlerror();
  const auto get = reinterpret_cast<CryptoGetExportTableFn>(dlsym(module, kExportTableSymbol));
  ASSERT_NE(get, nullptr);
  const CryptoModuleExportTable* table = get();
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(table->majorVersion, 2);
  EXPECT_EQ(table->minorVersion, 0);
  EXPECT_EQ(table->size, 8 + 62 * sizeof(void*));
  EXPECT_GE(table->size, kMinimumTableSize);

  // Offsets of the 32-bit layout that carry an entry; every other slot is null.
  const std::set<std::uint32_t> supplied = {
      8,   12,  16,  20,  24,  32,  36,  44,  48,  60,  64,  68,  76,  80,  84,  88,  96,
      100, 104, 112, 120, 124, 128, 132, 136, 148, 152, 160, 164, 168, 172, 176, 180, 204,
      212, 216, 220, 224, 228, 232, 240, 244, 248};
  const auto* bytes = reinterpret_cast<const unsigned char*>(table);
  for (std::uint32_t offset = 8; offset <= 252; offset += 4) {
    void* slot = nullptr;
    std::memcpy(&slot, bytes + SlotOffset(offset), sizeof slot);
    EXPECT_EQ(slot != nullptr, supplied.count(offset) == 1) << "offset " << offset;
  }
  EXPECT_EQ(reinterpret_cast<const void*>(table->CmHashUpdate),
            *reinterpret_cast<void* const*>(bytes + SlotOffset(124)));
  dlclose(module);
}

TEST(ExportTable, VersionInitializeAndConfiguration) {
  const auto& t = Table();
  CmVersionInfo info{};
  info.size = sizeof info;
  ASSERT_EQ(t.CmGetVersionInfo(&info), kCmSuccess);
  EXPECT_EQ(info.size, sizeof info);
  ASSERT_NE(info.name, nullptr);
  EXPECT_STRNE(info.name, "");
  std::uint16_t parts[4] = {};
  ASSERT_EQ(t.CmGetVersion(&parts[0], &parts[1], &parts[2], &parts[3]), kCmSuccess);
  EXPECT_EQ(parts[0], info.part1);
  EXPECT_EQ(parts[3], info.part4);
  CmVersionInfo tooSmall{};
  tooSmall.size = 18;
  EXPECT_EQ(t.CmGetVersionInfo(&tooSmall), kCmBufferTooSmall);
  EXPECT_EQ(tooSmall.name, nullptr);

  EXPECT_EQ(t.CmInitialize(), kCmSuccess);
  EXPECT_EQ(t.CmSetConfig(idConfigMemoryAllocation, 1), kCmSuccess);
  EXPECT_EQ(t.CmSetConfig(idConfigMemoryAllocation, 2), kCmBadArgument);
  EXPECT_EQ(t.CmSetConfig(2, 1), kCmUnsupported);
  EXPECT_EQ(t.CmDeinitialize(), kCmSuccess);
}

TEST(ExportTable, ObjectsLiveInTheCallersBufferAndStayInsideIt) {
  const auto& t = Table();
  std::uint32_t needed = 0;
  CmHandle handle = 0;
  ASSERT_EQ(t.CmHashCreate(kHashSha256, 256, nullptr, &needed, &handle), kCmBufferTooSmall);
  ASSERT_GT(needed, 0u);
  // A buffer one byte short is refused untouched; a larger one is used only
  // up to the size the caller gave.
  Bytes buffer(needed + 32, 0xCC);
  std::uint32_t size = needed - 1;
  EXPECT_EQ(t.CmHashCreate(kHashSha256, 256, buffer.data(), &size, &handle), kCmBufferTooSmall);
  EXPECT_EQ(size, needed);
  EXPECT_EQ(buffer, Repeat(0xCC, needed + 32));
  size = needed;
  ASSERT_EQ(t.CmHashCreate(kHashSha256, 256, buffer.data() + 1, &size, &handle), kCmSuccess);
  EXPECT_EQ(buffer[0], 0xCC);
  EXPECT_EQ(Bytes(buffer.begin() + 1 + needed, buffer.end()), Repeat(0xCC, 31));
  // Destroying wipes what the object held and frees the handle.
  ASSERT_EQ(t.CmHashDestroy(handle), kCmSuccess);
  EXPECT_EQ(t.CmHashDestroy(handle), kCmBadArgument);
}

TEST(ExportTable, DestroyWipesKeyMaterialFromTheBuffer) {
  const auto& t = Table();
  const Bytes key = Repeat(0x9B, 32);
  std::uint32_t size = 0;
  CmHandle handle = 0;
  ASSERT_EQ(t.CmSymmetricCreate(kSymmetricAlgorithmAes256, kSymmetricModeCtr, 256, key.data(), 32,
                                nullptr, &size, &handle),
            kCmBufferTooSmall);
  Bytes buffer(size);
  ASSERT_EQ(t.CmSymmetricCreate(kSymmetricAlgorithmAes256, kSymmetricModeCtr, 256, key.data(), 32,
                                buffer.data(), &size, &handle),
            kCmSuccess);
  EXPECT_NE(std::search(buffer.begin(), buffer.end(), key.begin(), key.end()), buffer.end());
  ASSERT_EQ(t.CmSymmetricDestroy(handle), kCmSuccess);
  EXPECT_EQ(std::search(buffer.begin(), buffer.end(), key.begin(), key.end()), buffer.end());
}

// The handle registry lives while a connection does: what the first of two
// connections ends is still there for the second; when the last one ends the
// registry is freed, so a handle left behind names nothing, and connecting again
// starts an empty one.
TEST(ExportTable, RegistryEndsWithTheLastConnection) {
  const auto& t = Table();
  const Bytes key = Repeat(0x5A, 32);
  const auto create = [&](Bytes& buffer, CmHandle& handle) {
    std::uint32_t size = static_cast<std::uint32_t>(buffer.size());
    return t.CmSymmetricCreate(kSymmetricAlgorithmAes256, kSymmetricModeEcb, 256, key.data(), 32,
                               buffer.data(), &size, &handle);
  };
  std::uint32_t property = 0;
  const auto alive = [&](CmHandle handle) {
    return t.CmSymmetricGetProperty(handle, kSymmetricPropertyMode, &property) == kCmSuccess;
  };
  Bytes first(256), second(256);
  CmHandle kept = 0, fresh = 0;

  ASSERT_EQ(t.CmInitialize(), kCmSuccess);
  ASSERT_EQ(t.CmInitialize(), kCmSuccess);
  ASSERT_EQ(create(first, kept), kCmSuccess);
  ASSERT_EQ(t.CmDeinitialize(), kCmSuccess);
  EXPECT_TRUE(alive(kept));
  // The object holds no allocation of its own, so forgetting it leaks nothing.
  ASSERT_EQ(t.CmDeinitialize(), kCmSuccess);
  EXPECT_FALSE(alive(kept));
  EXPECT_EQ(t.CmSymmetricDestroy(kept), kCmBadArgument);

  ASSERT_EQ(t.CmInitialize(), kCmSuccess);
  ASSERT_EQ(create(second, fresh), kCmSuccess);
  EXPECT_TRUE(alive(fresh));
  EXPECT_EQ(t.CmSymmetricDestroy(fresh), kCmSuccess);
  EXPECT_EQ(t.CmDeinitialize(), kCmSuccess);
  // A deinitialise without a connection is harmless.
  EXPECT_EQ(t.CmDeinitialize(), kCmSuccess);
}

// A caller may keep a handle past the end of its connection. Whatever the later
// connections make, that handle must never name one of their objects: handles
// stay unique for the life of the process, not only of one registry.
TEST(ExportTable, AHandleLeftBehindNeverNamesAnObjectOfALaterConnection) {
  const auto& t = Table();
  const Bytes key = Repeat(0x3C, 32);
  std::uint32_t property = 0;
  const auto alive = [&](CmHandle handle) {
    return t.CmSymmetricGetProperty(handle, kSymmetricPropertyMode, &property) == kCmSuccess;
  };
  // A full connection first, so that the registry starts from nothing here
  // whatever the tests before left.
  ASSERT_EQ(t.CmInitialize(), kCmSuccess);
  ASSERT_EQ(t.CmDeinitialize(), kCmSuccess);

  std::vector<Bytes> buffers(4, Bytes(256));
  std::set<CmHandle> leftBehind;
  for (Bytes& buffer : buffers) {
    ASSERT_EQ(t.CmInitialize(), kCmSuccess);
    std::uint32_t size = static_cast<std::uint32_t>(buffer.size());
    CmHandle handle = 0;
    ASSERT_EQ(t.CmSymmetricCreate(kSymmetricAlgorithmAes256, kSymmetricModeEcb, 256, key.data(), 32,
                                  buffer.data(), &size, &handle),
              kCmSuccess);
    EXPECT_EQ(leftBehind.count(handle), 0u) << "handle " << handle << " was handed out before";
    for (CmHandle stale : leftBehind) {
      EXPECT_FALSE(alive(stale)) << "stale handle " << stale << " names the new object";
      EXPECT_EQ(t.CmSymmetricDestroy(stale), kCmBadArgument) << stale;
    }
    EXPECT_TRUE(alive(handle));
    leftBehind.insert(handle);
    // The object is left to the registry, as by a caller that forgot it.
    ASSERT_EQ(t.CmDeinitialize(), kCmSuccess);
  }
}

}  // namespace
}  // namespace crypto_module::test
