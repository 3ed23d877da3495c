#pragma once
// The pre-check's memory across its reboots: one JSON file, "compat_probe.state", in the
// program's folder. Every change is written at once and safely: the new content goes to
// "<file>.bak" first, which then replaces the file; a reader that finds no file but a
// ".bak" takes the ".bak". So at every moment one of the two holds a complete state.

#include <cstdint>
#include <functional>
#include <optional>

#include "compat_probe/source/report.h"
#include "compat_probe/source/state_json.h"
#include "component/ulo/result/result_code.h"
#include "component/ulo/types/string.h"

// The file layer, under the names its trace records carry.

// The tree of `path`, or of "<path>.bak" when `path` does not exist, or an empty tree when
// neither does. A file that exists but cannot be read or parsed is an error, whatever the
// ".bak" holds.
ulo::ResultCode LoadStateTreeSafe(const ulo::types::wstring_t& path, compat_probe::StateTree& tree);
// Reads and parses one file; 0x8000004B when it cannot be opened.
ulo::ResultCode LoadStateTree(const ulo::types::wstring_t& path, compat_probe::StateTree& tree);

// The points of a safe save after which a crash can happen; for tests that stop there.
enum class StateSaveStep {
  kBackupWritten,  // "<path>.bak" complete, the old file untouched
  kOldRemoved,     // the old file removed, only the ".bak" left
  kRenamed,        // the ".bak" has become the file
};
// Called after each step; returning false stops the save there, as a crash would.
using StateSaveStepHook = std::function<bool(StateSaveStep)>;
inline constexpr ulo::ResultCode kStateSaveStopped = ulo::result::kOperationCancelled;

// Writes `tree` to "<path>.bak" (flushed), removes `path`, renames the ".bak" to `path`.
ulo::ResultCode SaveStateTreeSafe(const ulo::types::wstring_t& path, const compat_probe::StateTree& tree,
                                  const StateSaveStepHook& hook = {});

// The phase of the three-run pre-check.
enum PrebootTestsState : std::int32_t {
  kNotDeployed = 0,   // a fresh pre-check
  kDeploying = 1,     // deployment started and did not finish: the run before crashed
  kDeployed = 2,      // the pre-boot test is on the disk
  kLogsCollected = 3  // results collected, everything removed, the report waits here
};

class State {
 public:
  explicit State(ulo::types::wstring_t file_path) : path(std::move(file_path)) {}

  // Fills the object from the file (an empty state when there is none). Refuses a phase
  // outside 0-3 with 0x8000006A ("Invalid preboot state"), and a report element without a
  // readable level, result or description with the code of that failure. On failure the
  // object keeps what it held; the file is never touched.
  ulo::ResultCode Load();
  // Writes the object to the file.
  ulo::ResultCode Save();
  // Sets the data folder and saves.
  ulo::ResultCode SavePrecheckDataLocation(const ulo::types::wstring_t& folder);

  ulo::types::wstring_t path;
  // The defragmenter's start type before the pre-check disabled it.
  std::optional<std::int32_t> defragStartType;
  // The report collected so far.
  Report report;
  std::int32_t prebootTestsState = kNotDeployed;
  // The data folder of the pre-check's drivers facade.
  std::optional<ulo::types::wstring_t> precheckDataLocation;

  // Tests only: stops a save after a step.
  StateSaveStepHook saveStepHook;
};
