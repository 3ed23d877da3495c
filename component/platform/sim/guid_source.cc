// Identifiers come from the host's random source unless the loaded machine's description
// carries "guids.seed": then the n-th identifier since the description was loaded is a
// function of the seed and n alone. The running count lives in the loaded description
// ("guids.next") and is never written back on purpose: a new process over the same
// machine starts the sequence over, like a test that loads its machine afresh.

#include "platform/guid_source.h"

#include <cstdint>
#include <optional>
#include <random>

#include "platform/machine.h"
#include "sim/text.h"

namespace platform {
namespace {

std::uint64_t SplitMix64(std::uint64_t& state) {
  std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

// Two 64-bit halves: seeded from the machine, or from the host's random source.
void DrawHalves(std::uint64_t& high, std::uint64_t& low) {
  if (auto machine = sim::AcquireMachine(); machine) {
    auto& tree = machine->Tree();
    if (auto* guids = sim::Child(tree, "guids"); guids != nullptr && guids->find("seed") != guids->not_found()) {
      const std::uint64_t seed = sim::GetUnsigned(*guids, "seed", 0);
      const std::uint64_t next = sim::GetUnsigned(*guids, "next", 0);
      guids->put("next", next + 1);
      std::uint64_t state = seed ^ (next * 0xD1B54A32D192ED03ull);
      high = SplitMix64(state);
      low = SplitMix64(state);
      return;
    }
  }
  std::random_device device;
  high = (std::uint64_t{device()} << 32) | device();
  low = (std::uint64_t{device()} << 32) | device();
}

// A seed that does not read as a number is refused when the machine is loaded.
const bool kSeedChecked = [] {
  sim::RegisterSectionValidator("guids", [](const sim::Description& description) -> std::string {
    const auto* guids = sim::Child(description, "guids");
    if (guids == nullptr) return {};
    const auto seed = guids->find("seed");
    if (seed == guids->not_found()) return {};
    if (!sim::ParseUnsigned(seed->second.data())) return "guids.seed: expected an unsigned number";
    return {};
  });
  return true;
}();

}  // namespace

HResult CoCreateGuid(GUID* guid) {
  if (guid == nullptr) return E_INVALIDARG;
  std::uint64_t high = 0;
  std::uint64_t low = 0;
  DrawHalves(high, low);
  guid->Data1 = static_cast<std::uint32_t>(high >> 32);
  guid->Data2 = static_cast<std::uint16_t>(high >> 16);
  guid->Data3 = static_cast<std::uint16_t>((high & 0x0FFFu) | 0x4000u);
  for (int i = 0; i < 8; ++i) guid->Data4[i] = static_cast<std::uint8_t>(low >> (56 - 8 * i));
  guid->Data4[0] = static_cast<std::uint8_t>((guid->Data4[0] & 0x3Fu) | 0x80u);
  return S_OK;
}

}  // namespace platform
