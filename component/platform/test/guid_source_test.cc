// New identifiers: well-formed version-4 values, a fixed sequence under a seed that starts
// over with each load of the machine, and a refused seed that is no number.

#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "platform/guid_source.h"
#include "sim_machine_fixture.h"

namespace platform {
namespace {

using sim::testing::TempMachine;

// Makes count identifiers with one CoCreateGuid call each. A call that does not return S_OK fails
// the test, but the loop goes on, so the result still has count entries.
std::vector<GUID> Draw(int count) {
  std::vector<GUID> guids(count);
  for (auto& guid : guids) EXPECT_EQ(CoCreateGuid(&guid), S_OK);
  return guids;
}

// The top four bits of Data3 hold the version and the top two bits of Data4[0] hold the variant,
// which must be binary 10. For example, Data3 0x4A1F shifts down to 4, and Data4[0] 0xB3 & 0xC0
// gives 0x80.
bool IsVersion4(const GUID& guid) { return (guid.Data3 >> 12) == 4 && (guid.Data4[0] & 0xC0) == 0x80; }

TEST(GuidSource, RandomIdentifiersAreVersion4AndDistinct) {
  const TempMachine machine;
  std::set<std::vector<std::uint8_t>> seen;
  for (const GUID& guid : Draw(64)) {
    EXPECT_TRUE(IsVersion4(guid));
    // Identifiers are compared as raw bytes, so 64 set entries means no two draws were equal byte
    // for byte.
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(&guid);
    seen.emplace(bytes, bytes + sizeof guid);
  }
  EXPECT_EQ(seen.size(), 64u);
  // A null output pointer is refused with E_INVALIDARG.
  EXPECT_EQ(CoCreateGuid(nullptr), E_INVALIDARG);
}

TEST(GuidSource, SeedFixesTheSequenceFromEachLoad) {
  const TempMachine machine(sim::Profile::Windows10x64Uefi,
                            [](sim::Description& d) { d.put("guids.seed", 42); });
  const auto first = Draw(3);
  EXPECT_NE(first[0], first[1]);
  for (const GUID& guid : first) EXPECT_TRUE(IsVersion4(guid));
  // Reloading starts the seeded sequence over, so the next three draws must repeat the first three
  // exactly.
  machine.Reload();
  EXPECT_EQ(Draw(3), first);

  // A different seed on a second machine must give a different first identifier.
  const TempMachine other(sim::Profile::Windows10x64Uefi, [](sim::Description& d) { d.put("guids.seed", 43); });
  EXPECT_NE(Draw(1)[0], first[0]);
}

TEST(GuidSource, SeedThatIsNoNumberIsRefusedAtLoad) {
  // The process id in the folder name keeps concurrent runs of this test apart.
  const auto folder = std::filesystem::temp_directory_path() / ("guid_seed_" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  sim::Description description;
  sim::WriteDefaultSystemDescription(description, sim::Profile::Windows10x64Uefi);
  description.put("guids.seed", "many");
  // An empty string from WriteDescription is success here; the seed's type is only checked by
  // LoadMachine, which reports the error as text.
  ASSERT_EQ(sim::WriteDescription(folder, description), "");
  EXPECT_EQ(sim::LoadMachine(folder), "guids.seed: expected an unsigned number");
  sim::UnloadMachine();
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace platform
