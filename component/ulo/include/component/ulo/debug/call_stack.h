#pragma once
// The call stack an exception captures when it is built: raw return addresses at once, and
// the modules they lie in (name, debug identity, load range) when it is described, so that
// a logged stack can be matched to symbols later.

#include <cstdint>

#include "component/ulo/result/result_code.h"
#include "component/ulo/types/string.h"
#include "component/ulo/types/vector.h"

namespace ulo::detail {

struct ModuleInfo {
  // The module's file name without its folder.
  types::basic_string_t<char> name;
  // The identity of its debug information as "GUID,age" (8-4-4-4-12 upper-case hexadecimal
  // digits); empty when the module carries none.
  types::basic_string_t<char> debugId;
  std::uint64_t base = 0;
  std::uint64_t size = 0;

  std::uint64_t end() const noexcept { return base + size; }
};

struct CallStack {
  // Return addresses, innermost first.
  types::vector_t<std::uint64_t> frames;
  // Sorted by end address, each module at most once.
  types::vector_t<ModuleInfo> modules;
};

inline constexpr std::uint32_t kFramesSkipped = 5;  // the exception machinery itself
inline constexpr std::uint32_t kMostFramesKept = 62;

// Fills the frames; leaves them empty when no stack walker is available.
void CaptureCallStack(CallStack& stack);

// Builds the module list for the frames; frames whose module cannot be read keep none.
void ResolveModules(CallStack& stack);

// The module that contains the address, or null.
const ModuleInfo* FindModule(const types::vector_t<ModuleInfo>& modules, std::uint64_t address) noexcept;

// Fills one record for the module that contains the address; a failure code when the
// address lies in no module or the module's image cannot be read.
ResultCode ReadModuleInfo(std::uint64_t address, ModuleInfo& record);

}  // namespace ulo::detail
