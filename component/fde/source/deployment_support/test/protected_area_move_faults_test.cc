// What one move of a protected area leaves when one or two of its opens, moves or deletions
// fail: the area's first file is never lost while the area is in use, the area either has
// exactly one file, under its own name, or is of no further use and its release takes
// everything of it away, and the move reports its own failure before a failed deletion.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "component/ulo/result/win32_mapping.h"
#include "deployment_fixture.h"
#include "deployment_support/protected_area.h"
#include "platform/error.h"
#include "platform/file.h"
#include "platform/file_fault.h"

namespace fde::deployment_support {
namespace {

using platform::sim::FileOperation;
using testing::kDataFolder;
using testing::Utf8;

struct FaultKind {
  FileOperation operation;
  const char* name;
  platform::Win32Error error;
  // Deletions come after the move's own steps: of the file the move made after a failure,
  // or of the one it replaced after success.
  bool deletion;
};
// Deletions fail with another error than the move's own steps, so that the code a move
// returns tells whose failure it reports.
constexpr std::array<FaultKind, 3> kKinds = {{
    {FileOperation::kOpen, "open", platform::ERROR_ACCESS_DENIED, false},
    {FileOperation::kMove, "move", platform::ERROR_ACCESS_DENIED, false},
    {FileOperation::kDelete, "delete", platform::ERROR_SHARING_VIOLATION, true},
}};
constexpr std::uint64_t kAreaSize = 0x40000;
// The first bytes of the first file, so that it can be told from the zero-filled copy.
constexpr char kMarker[] = "first file of the area";

struct Fault {
  std::size_t kind;  // into kKinds
  std::uint64_t index;
  auto operator<=>(const Fault&) const = default;
};

std::string Describe(const std::vector<Fault>& faults) {
  std::ostringstream text;
  text << "failing:";
  for (const Fault& fault : faults) text << " " << kKinds[fault.kind].name << " #" << fault.index;
  return text.str();
}

using Calls = std::array<std::uint64_t, kKinds.size()>;

struct Outcome {
  ulo::ResultCode code = 0;
  Calls calls{};  // of each kind, made by the move
};

// Whether `a` strikes before `b` for sure. Calls of one kind come in the order of their
// indices; a call that the move without faults does not make comes after the divergence the
// other fault caused; and a move's deletions come after all of its own steps.
bool StrikesFirst(const Fault& a, const Fault& b, const Calls& clean) {
  if (a.kind == b.kind) return a.index < b.index;
  if (b.index >= clean[b.kind]) return true;
  if (a.index >= clean[a.kind]) return false;
  return kKinds[b.kind].deletion && !kKinds[a.kind].deletion;
}

// The code a move returns with the two faults of `pair`, from what each returns alone: the
// code of the one that strikes first when that fails the move, whatever the other does after
// it; the failed deletion's own when the first was borne and the move went through. Nothing
// when the order is not certain, or when a borne fault changed which call the other strikes.
std::optional<ulo::ResultCode> ExpectedCode(const std::vector<Fault>& pair, const std::map<Fault, Outcome>& alone,
                                            const Calls& clean) {
  const bool inOrder = StrikesFirst(pair[0], pair[1], clean);
  if (!inOrder && !StrikesFirst(pair[1], pair[0], clean)) return std::nullopt;
  const Fault& first = inOrder ? pair[0] : pair[1];
  const Fault& second = inOrder ? pair[1] : pair[0];
  const ulo::ResultCode firstAlone = alone.at(first).code;
  if (firstAlone < 0) return firstAlone;
  if (kKinds[second.kind].deletion) return ulo::ResultFromWin32Error(kKinds[second.kind].error);
  return std::nullopt;
}

class ProtectedAreaMoveFaultsTest : public testing::DeploymentMachineTest {
 protected:
  // Makes an area, moves it with `faults` planned, checks what the move, the spreading's
  // verification and the release leave, and the code the move returns when `expected` says
  // it; returns that code and the calls of each kind the move made.
  Outcome MoveWithFaults(const std::vector<Fault>& faults, std::optional<ulo::ResultCode> expected = std::nullopt) {
    SCOPED_TRACE(Describe(faults));
    Calls calls{};
    auto area = std::make_shared<ProtectedArea>(volume_, String(kDataFolder), String(u"11.18.0.1"), String(u"META1"));
    EXPECT_EQ(area->Create(kAreaSize, 0), 0) << AllBodies();
    WriteMarker(*area);
    const std::string defaultName = NameOf(area->GetPath());
    ulo::ResultCode moved = 0;
    {
      platform::sim::ScopedFileFaults hook;
      for (const Fault& fault : faults) hook.Fail(kKinds[fault.kind].operation, fault.index, kKinds[fault.kind].error);
      moved = area->Move(Target());
      for (std::size_t kind = 0; kind < kKinds.size(); ++kind) calls[kind] = hook.Calls(kKinds[kind].operation);
    }
    if (expected) {
      EXPECT_EQ(moved, *expected) << AllBodies();
    }
    // The spreading's verdict on the area, and what the attempt then asks of it, through
    // the area's handle (the look at the volume below detaches the storage).
    bool fit = false;
    const bool usable = area->Verify(fit, 0) >= 0 && fit;
    fde::Extent extent{};
    const ulo::ResultCode located = area->GetDiskExtent(extent);
    const bool underItsName = area->file().GetPath() == area->GetPath();

    const std::set<std::string> files = AreaFiles();
    if (moved < 0) {
      // The first file is still there, wherever the failure left it.
      EXPECT_TRUE(std::any_of(files.begin(), files.end(), [&](const std::string& name) { return HoldsMarker(name); }))
          << ListDataFolder();
    }
    if (usable) {
      EXPECT_EQ(files, std::set<std::string>{defaultName}) << ListDataFolder();
      EXPECT_TRUE(underItsName);
      EXPECT_EQ(HoldsMarker(defaultName), moved < 0);
      EXPECT_EQ(located, 0);
      if (moved >= 0) {
        EXPECT_GE(extent.offset, Target());
      }
    } else {
      EXPECT_LT(moved, 0) << "a move that succeeded left an area of no use";
      EXPECT_LT(located, 0);
    }
    // The take-back of a failed spreading, and the end of every area: nothing of it is left.
    area.reset();
    const std::set<std::string> left = AreaFiles();
    EXPECT_EQ(left, std::set<std::string>{}) << ListDataFolder();
    // So that the next case starts from an empty folder all the same.
    for (const std::string& name : left) {
      const std::u16string path = std::u16string(kDataFolder) + u"\\" + std::u16string(name.begin(), name.end());
      platform::DeleteFileW(path.data());
    }
    return {moved, calls};
  }

  std::uint64_t Target() const { return volumeOffset_ + (40ull << 20); }

  void WriteMarker(ProtectedArea& area) {
    // The file is unbuffered: whole sectors from an aligned buffer.
    alignas(4096) static std::array<std::uint8_t, 4096> sector{};
    std::copy(std::begin(kMarker), std::end(kMarker), sector.begin());
    const platform::HANDLE handle = area.file().file().handle();
    ASSERT_TRUE(platform::SetFilePointerEx(handle, 0, nullptr, platform::FILE_BEGIN));
    std::uint32_t written = 0;
    ASSERT_TRUE(platform::WriteFile(handle, sector.data(), sector.size(), &written, nullptr));
    ASSERT_EQ(written, sector.size());
  }
  static std::string NameOf(const String& path) {
    const std::string text = Utf8(path);
    return text.substr(text.rfind('\\') + 1);
  }
  // The long names of the area's files in the data folder, as the volume holds them.
  std::set<std::string> AreaFiles() {
    std::set<std::string> names;
    std::istringstream listing(ListDataFolder());
    for (std::string line; std::getline(listing, line);) {
      const std::size_t at = line.find("QVFDE.{");
      if (at != std::string::npos && line.find(".META1.bin", at) != std::string::npos) names.insert(line.substr(at));
    }
    return names;
  }
  bool HoldsMarker(const std::string& name) {
    const auto typed = OnVolume("mtype", "'::/ProgramData/Precheck/" + name + "'");
    return typed.exitCode == 0 && typed.output.rfind(kMarker, 0) == 0;
  }
};

// Every open, move and deletion one move makes is failed alone, then together with each
// other one that the move makes while the first fails.
TEST_F(ProtectedAreaMoveFaultsTest, OneOrTwoFailedFileOperations) {
  const Calls clean = MoveWithFaults({}, 0).calls;
  ASSERT_FALSE(HasFailure());
  // Opens of the copy, the volume and the renamed files; the two renames; the deletion of
  // the replaced file.
  ASSERT_GE(clean[0], 3u);
  ASSERT_EQ(clean[1], 2u);
  ASSERT_EQ(clean[2], 1u);

  std::map<Fault, Outcome> alone;
  for (std::size_t kind = 0; kind < kKinds.size(); ++kind) {
    for (std::uint64_t index = 0; index < clean[kind]; ++index) {
      const Fault fault{kind, index};
      // A deletion comes only after a move that went through.
      std::optional<ulo::ResultCode> expected;
      if (kKinds[kind].deletion) expected = ulo::ResultFromWin32Error(kKinds[kind].error);
      alone.emplace(fault, MoveWithFaults({fault}, expected));
    }
  }
  std::set<std::vector<Fault>> tried;
  std::size_t cases = alone.size();
  for (const auto& [first, outcome] : alone) {
    for (std::size_t other = 0; other < kKinds.size(); ++other) {
      for (std::uint64_t at = 0; at < outcome.calls[other]; ++at) {
        const Fault second{other, at};
        if (second == first) continue;
        std::vector<Fault> pair{std::min(first, second), std::max(first, second)};
        if (!tried.insert(pair).second) continue;
        MoveWithFaults(pair, ExpectedCode(pair, alone, clean));
        ++cases;
      }
    }
  }
  RecordProperty("cases", static_cast<int>(cases));
  const auto fsck = CheckVolume();
  EXPECT_EQ(fsck.exitCode, 0) << fsck.output;
}

}  // namespace
}  // namespace fde::deployment_support
