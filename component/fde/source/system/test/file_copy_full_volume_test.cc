// A copy over an existing boot file on a volume too full for it: the old file stays whole.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/file.h"
#include "platform/volume.h"
#include "storage_machine_fixture.h"
#include "system/file/file_operations.h"
#include "tools/machine_maker/run_tool.h"

namespace fde::system::testing {
namespace {

using ulo::types::wstring_t;

constexpr std::uint32_t kKiB = 1024;

std::vector<std::uint8_t> Pattern(std::size_t size, std::uint8_t seed) {
  std::vector<std::uint8_t> data(size);
  for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<std::uint8_t>(seed + i * 7 + i / 4096);
  return data;
}

std::vector<std::uint8_t> ReadAll(const char16_t* path) {
  ulo::File file;
  if (file.Create(path, ulo::File::kRead | ulo::File::kShareRead, ulo::File::kOpenExisting) < 0) return {};
  std::uint64_t size = 0;
  file.GetSize(&size);
  std::vector<std::uint8_t> data(size);
  std::uint32_t read = 0;
  if (size != 0) file.Read(data.data(), static_cast<std::uint32_t>(size), &read);
  data.resize(read);
  return data;
}

std::uint64_t FreeBytes() {
  std::uint64_t available = 0, total = 0, free = 0;
  EXPECT_TRUE(platform::GetDiskFreeSpaceExW(u"C:\\", &available, &total, &free));
  return free;
}

TEST_F(BiosStorageMachineTest, CopyOntoAFullVolumeKeepsTheOldDestination) {
  const std::vector<std::uint8_t> loader = Pattern(4096 * kKiB, 1);
  const std::vector<std::uint8_t> old_loader = Pattern(256 * kKiB, 99);
  ASSERT_EQ(CreateFileWithData(tracer(), wstring_t(u"C:\\new.efi"), loader, FileWriteMode::WriteThrough), 0);
  ASSERT_EQ(CreateFileWithData(tracer(), wstring_t(u"C:\\boot.efi"), old_loader, FileWriteMode::WriteThrough), 0);

  // Everything but 1 MiB taken by a file whose clusters are allocated and never written.
  {
    ulo::File filler;
    ASSERT_EQ(filler.CreateRaw(u"C:\\filler.bin", platform::GENERIC_WRITE, 0, nullptr, platform::CREATE_NEW, 0), 0);
    const std::uint64_t size = FreeBytes() - 1024 * kKiB;
    ASSERT_TRUE(platform::SetFilePointerEx(filler.handle(), static_cast<std::int64_t>(size), nullptr,
                                           platform::FILE_BEGIN));
    ASSERT_TRUE(platform::SetEndOfFile(filler.handle()));
  }
  const std::uint64_t free_before = FreeBytes();
  ASSERT_LT(free_before, loader.size());
  ClearLines();

  const ulo::ResultCode rc =
      CopyFileGeneric(tracer(), wstring_t(u"C:\\new.efi"), wstring_t(u"C:\\boot.efi"), FileWriteMode::WriteThrough);
  EXPECT_EQ(static_cast<std::uint32_t>(rc), 0x80000062u) << AllBodies();
  EXPECT_TRUE(ReadAll(u"C:\\boot.efi") == old_loader) << "the destination was changed";
  EXPECT_EQ(platform::GetFileAttributesW(u"C:\\boot.efi.copytmp"), platform::INVALID_FILE_ATTRIBUTES);
  // Only the folder may have grown by a cluster for the temporary file's name.
  EXPECT_GE(FreeBytes() + 64 * kKiB, free_before);
  // The failure is the data copy's, traced under its own operation.
  EXPECT_TRUE(HasBody("fde::system::CopyOpenedFileData()\tBEGIN")) << AllBodies();
  EXPECT_TRUE(HasBody("fde::system::CopyOpenedFile() returned 0x80000062 code, message: "
                      "Could not replace file data to 'C:\\boot.efi'"))
      << AllBodies();

  // With room again the copy replaces the file.
  ASSERT_TRUE(platform::DeleteFileW(u"C:\\filler.bin"));
  ASSERT_EQ(CopyFileGeneric(tracer(), wstring_t(u"C:\\new.efi"), wstring_t(u"C:\\boot.efi"),
                            FileWriteMode::WriteThrough),
            0)
      << AllBodies();
  EXPECT_TRUE(ReadAll(u"C:\\boot.efi") == loader);
  EXPECT_EQ(platform::GetFileAttributesW(u"C:\\boot.efi.copytmp"), platform::INVALID_FILE_ATTRIBUTES);
}

}  // namespace
}  // namespace fde::system::testing
