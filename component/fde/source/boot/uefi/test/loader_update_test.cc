// An update of the loader files on the ESP: begin beside the other versions, commit and
// rollback, and what they must never touch.

#include <gtest/gtest.h>

#include "boot/platform.h"
#include "boot/uefi/loader_deployment.h"
#include "boot/uefi/loader_update.h"
#include "boot/uefi/test/esp_machine_test.h"
#include "platform/file.h"

namespace fde::boot::uefi {
namespace {

const std::vector<std::uint8_t> kMbr(512, 0x6B);

class LoaderUpdateTest : public test::EspMachineTest {
 protected:
  void SetUp() override {
    test::EspMachineTest::SetUp();
    if (HasFatalFailure()) return;
    ulo::File a, b;
    ASSERT_EQ(StartDeploy(0, Components(), kMbr, a, b, false), 0);
    ASSERT_EQ(FinishDeploy(0, a, b), 0);
    // An older version's folder, as an earlier product left it.
    ASSERT_TRUE(platform::CreateDirectoryW(Esp(u"EFI\\Quintavel\\FDE\\1.0.0.7").c_str(), nullptr));
    current_ = JoinPath(Esp(kFdeFolder), ProductVersionText().c_str());
  }
  bool Exists(const ulo::types::wstring_t& path) {
    return platform::GetFileAttributesW(path.c_str()) != platform::INVALID_FILE_ATTRIBUTES;
  }
  bool Exists(const char16_t* relative) { return Exists(Esp(relative)); }

  ulo::types::wstring_t current_;
};

TEST_F(LoaderUpdateTest, CommitKeepsOnlyTheCurrentVersion) {
  ASSERT_EQ(BeginUpdate(0, Components(), Efi64, kMbr, true), 0);
  EXPECT_TRUE(Exists(JoinPath(current_, u"fde_ld2.efi"))) << "staged afresh, with the proxy this time";
  ASSERT_EQ(CommitUpdate(0, Efi64), 0);
  EXPECT_TRUE(Exists(current_));
  EXPECT_FALSE(Exists(u"EFI\\Quintavel\\FDE\\1.0.0.7"));
  EXPECT_TRUE(Exists(u"EFI\\Quintavel\\FDE\\winboot\\bootmgfw.efi"));
  EXPECT_TRUE(Exists(u"EFI\\Quintavel\\FDE\\fde_boot.efi"));
  EXPECT_TRUE(tracer().Contains("Ignore folder: winboot"));
  EXPECT_TRUE(tracer().Contains("Ignore file: fde_boot.efi"));
  EXPECT_EQ(JudgeDisk(), "");
}

TEST_F(LoaderUpdateTest, RollbackDropsOnlyTheCurrentVersion) {
  ASSERT_EQ(BeginUpdate(0, Components(), Efi64, kMbr, false), 0);
  ASSERT_EQ(RollbackUpdate(0, Efi64), 0);
  EXPECT_FALSE(Exists(current_)) << "an update to the same version leaves none";
  EXPECT_TRUE(Exists(u"EFI\\Quintavel\\FDE\\1.0.0.7"));
  EXPECT_TRUE(Exists(u"EFI\\Quintavel\\FDE\\winboot"));
  EXPECT_TRUE(Exists(u"EFI\\Quintavel\\FDE\\fde_boot.efi"));
  EXPECT_EQ(JudgeDisk(), "");
}

TEST_F(LoaderUpdateTest, RefusalsAndAMissingFolder) {
  EXPECT_EQ(BeginUpdate(0, Components(), LegacyBios, kMbr, false), ulo::result::kInvalidArgument);
  EXPECT_TRUE(tracer().Contains("Invalid platform type, should be EFI flavor"));
  EXPECT_EQ(CommitUpdate(0, LegacyBios), ulo::result::kInvalidArgument);
  EXPECT_EQ(BeginUpdate(0, ulo::types::wstring_t(), Efi64, kMbr, false), ulo::result::kInvalidArgument);

  ASSERT_EQ(CleanupFull(Esp(kFdeFolder), false), 0);
  EXPECT_EQ(RollbackUpdate(0, Efi64), static_cast<ulo::ResultCode>(0x80010103u));
  EXPECT_TRUE(tracer().Contains("Failed to enumerate directory"));
}

TEST(FoldersSelectorTest, SelectsByExactName) {
  const ulo::types::wstring_t current(u"2.1.0.5");
  struct Entry {
    const char16_t* name;
    std::uint32_t attributes;
  };
  const Entry entries[] = {{u".", 0x10},       {u"..", 0x10},          {u"winboot", 0x10}, {u"WINBOOT", 0x10},
                           {u"2.1.0.5", 0x10}, {u"2.1.0.50", 0x10},     {u"1.0.0.0", 0x10}, {u"fde_boot.efi", 0x20}};
  for (const bool keepCurrent : {true, false}) {
    FoldersSelector selector(&current, keepCurrent);
    for (const Entry& e : entries) {
      platform::WIN32_FIND_DATAW data;
      data.dwFileAttributes = e.attributes;
      std::u16string(e.name).copy(data.cFileName, 259);
      EXPECT_EQ(selector(data), 0);
    }
    std::vector<std::u16string> names;
    for (const auto& name : selector.selected()) names.emplace_back(name.c_str());
    if (keepCurrent) {
      EXPECT_EQ(names, (std::vector<std::u16string>{u"WINBOOT", u"2.1.0.50", u"1.0.0.0"}));
    } else {
      EXPECT_EQ(names, (std::vector<std::u16string>{u"2.1.0.5"}));
    }
  }
}

}  // namespace
}  // namespace fde::boot::uefi
