/*
 * Holds the process's single loaded machine: its folder, the description tree read from the
 * folder's description file, the folder lock and attached storage, all in one process-wide state
 * guarded by a recursive mutex. AcquireMachine loads lazily from the environment variable on first
 * use, unless LoadMachine, UnloadMachine or an earlier acquire already made the selection;
 * ResetMachineSelection lets the next acquire consult the environment again. Reading a description
 * checks its size, parses the JSON and runs the built-in and registered section validators before
 * any machine is built. Writing goes through a flushed temporary file renamed over the old one.
 * The MachineRef returned by AcquireMachine carries the mutex lock, so its holder has the machine
 * to itself.
 */
#include "platform/machine.h"

#include "platform/bounded_json.h"
#include "platform/disk.h"
#include "platform/machine_lock.h"

#include "platform/security.h"
#include "sim/driver/encryption_driver.h"
#include "sim/validators.h"

#include <boost/property_tree/json_parser.hpp>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <unistd.h>
#include <utility>
#include <vector>

namespace platform::sim {
namespace {

// The mutex is recursive, so a thread holding a MachineRef can call functions that acquire the
// machine again.
struct MachineState {
  std::recursive_mutex mutex;
  std::unique_ptr<Machine> machine;
  // Held while `machine` is loaded (and while a load is under way).
  std::unique_ptr<MachineFolderLock> folder_lock;
  // False until the environment variable was consulted (or a selection was made by API).
  bool selection_made = false;
  // Run after the built-in checks, in registration order.
  std::vector<std::pair<std::string, SectionValidator>> extra_validators;
};

// A description with a few disks and a registry is a few hundred kilobytes.
constexpr json::JsonLimits kDescriptionLimits{64u << 20};

// A function-local static is built on first use, so a validator registered from another file's
// static initializer finds it already constructed.
MachineState& State() {
  static MachineState state;
  return state;
}

// Returns the first error found; the built-in checks run in this fixed order before any registered
// one.
std::string RunValidators(const Description& description) {
  using Check = std::string (*)(const Description&);
  static const Check kBuiltIn[] = {ValidateDescriptionShape, ValidateSystemSection,   ValidateRegistrySection,
                                   ValidateServicesSection,  ValidateWmiSection,      ValidateFirmwareSection,
                                   ValidateSecuritySection,  ValidateUiSection,
                                   ValidateEncryptionDriverSection};
  for (Check check : kBuiltIn) {
    if (std::string error = check(description); !error.empty()) return error;
  }
  for (const auto& [section, validator] : State().extra_validators) {
    if (std::string error = validator(description); !error.empty()) {
      // A registered validator's error is kept as is when it starts with its section name
      // ("guids.seed: …"); otherwise it is prefixed, so "bad value" becomes "guids: bad value".
      return error.rfind(section, 0) == 0 ? error : section + ": " + error;
    }
  }
  return {};
}

// Writes `text` to a new file and flushes it to the disk.
std::string WriteFileDurably(const std::filesystem::path& file, const std::string& text) {
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return "cannot create " + file.string() + ": " + std::strerror(errno);
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t written = ::write(fd, text.data() + done, text.size() - done);
    // An interrupted write is retried without counting as a failure.
    if (written < 0 && errno == EINTR) continue;
    // A write of zero bytes ends the loop as a failure instead of spinning.
    if (written <= 0) {
      const std::string reason = written < 0 ? std::strerror(errno) : "nothing written";
      ::close(fd);
      return "cannot write " + file.string() + ": " + reason;
    }
    done += static_cast<std::size_t>(written);
  }
  // The data must reach the disk before the rename makes this file the description.
  if (::fsync(fd) != 0) {
    const std::string reason = std::strerror(errno);
    ::close(fd);
    return "cannot flush " + file.string() + ": " + reason;
  }
  // close can report write errors that were deferred until then.
  if (::close(fd) != 0) return "cannot write " + file.string() + ": " + std::strerror(errno);
  return {};
}

// The JSON reader over the text already in memory (the caller has checked its size).
void ParseJsonText(const std::string& text, Description& out) {
  // read_json throws on malformed text; ReadDescription turns that into an error message with a
  // line number.
  std::istringstream in(text);
  boost::property_tree::read_json(in, out);
}

// Flushing the folder makes the rename itself durable, not just the file contents.
std::string SyncFolder(const std::filesystem::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return "cannot open folder " + folder.string() + ": " + std::strerror(errno);
  const bool synced = ::fsync(fd) == 0;
  const std::string reason = synced ? "" : std::strerror(errno);
  ::close(fd);
  if (!synced) return "cannot flush folder " + folder.string() + ": " + reason;
  return {};
}

}  // namespace

Machine::Machine(std::filesystem::path folder, Description description)
    : folder_(std::move(folder)), description_(std::move(description)) {}

// Writes the in-memory tree as it stands; on failure the reason goes to stderr and, when `error`
// is given, to the caller.
bool Machine::Save(std::string* error) const {
  std::string failure = WriteDescription(folder_, description_);
  if (!failure.empty()) {
    std::cerr << "simulated machine: " << failure << "\n";
    if (error != nullptr) *error = failure;
    return false;
  }
  return true;
}

// Opens the file in append mode for each line; whether the write succeeded is not reported.
void Machine::AppendLog(const std::string& file_name, const std::string& line) const {
  std::ofstream out(folder_ / file_name, std::ios::app | std::ios::binary);
  out << line << "\n";
}

// Only the first call in a selection consults the environment. A failed load leaves no machine,
// prints the reason, and is not retried until ResetMachineSelection.
MachineRef AcquireMachine() {
  MachineState& state = State();
  std::unique_lock lock(state.mutex);
  if (!state.selection_made) {
    state.selection_made = true;
    if (const char* folder = std::getenv(kMachineEnvironmentVariable);
        folder != nullptr && *folder != 0) {
      std::string error;
      // The folder lock is taken before the description is read and is dropped again on any
      // failure below.
      state.folder_lock = MachineFolderLock::Acquire(folder, error);
      Description description;
      if (error.empty()) error = ReadDescription(std::filesystem::path(folder) / kDescriptionFileName, description);
      if (error.empty()) {
        state.machine = std::make_unique<Machine>(folder, std::move(description));
        error = AttachStorage(*state.machine);
        if (!error.empty()) state.machine.reset();
      }
      if (!error.empty()) {
        state.folder_lock.reset();
        std::cerr << "simulated machine '" << folder << "' not loaded: " << error << "\n";
      }
    }
  }
  Machine* machine = state.machine.get();
  return MachineRef(std::move(lock), machine);
}

// Never loads anything: gives the loaded folder, otherwise the environment's folder while no
// selection has been made, and empty once a selection left no machine.
std::filesystem::path MachineFolderInUse() {
  MachineState& state = State();
  std::lock_guard lock(state.mutex);
  if (state.machine) return state.machine->Folder();
  if (state.selection_made) return {};
  const char* folder = std::getenv(kMachineEnvironmentVariable);
  return (folder != nullptr && *folder != 0) ? std::filesystem::path(folder) : std::filesystem::path();
}

// Parses into a local tree, so `out` is left untouched on every error.
std::string ReadDescription(const std::filesystem::path& file, Description& out) {
  Description description;
  try {
    std::ifstream in(file, std::ios::binary);
    if (!in) return "cannot open " + file.string();
    std::error_code size_error;
    // The size is checked against the limits before anything is allocated or read, so an oversized
    // file is refused unread.
    const std::uintmax_t size = std::filesystem::file_size(file, size_error);
    if (size_error) return "cannot read " + file.string();
    if (std::string too_big = json::FindJsonSizeViolation(size, kDescriptionLimits); !too_big.empty()) {
      return file.string() + ": " + too_big;
    }
    std::string text(static_cast<std::size_t>(size), '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    // Trims to what was actually read, in case the file shrank after its size was taken.
    text.resize(static_cast<std::size_t>(in.gcount()));
    json::CheckJsonLimits(text, kDescriptionLimits, file.string());
    ParseJsonText(text, description);
  } catch (const boost::property_tree::json_parser_error& e) {
    return file.string() + ": line " + std::to_string(e.line()) + ": " + e.message();
  } catch (const std::exception& e) {
    return file.string() + ": " + e.what();
  }
  if (std::string error = RunValidators(description); !error.empty()) return error;
  // Disk entries are checked against the description file's own folder.
  if (std::string error = ValidateDisksSection(description, file.parent_path()); !error.empty()) return error;
  out = std::move(description);
  return {};
}

std::string WriteDescription(const std::filesystem::path& folder,
                             const Description& description) {
  const std::filesystem::path target = folder / kDescriptionFileName;
  // The process id in the name keeps another process's leftover temporary file from being the one
  // truncated.
  const std::filesystem::path temp =
      folder / (std::string(kDescriptionFileName) + ".tmp" + std::to_string(::getpid()));
  std::string text;
  try {
    std::ostringstream out;
    boost::property_tree::write_json(out, description, true);
    text = std::move(out).str();
  } catch (const std::exception& e) {
    return std::string("cannot write description: ") + e.what();
  }
  // The new description is on the disk before it replaces the old one, and the rename is on
  // the disk before anyone is told it happened: a crash leaves the old file or the new one.
  if (std::string failure = WriteFileDurably(temp, text); !failure.empty()) {
    std::error_code ec;
    std::filesystem::remove(temp, ec);
    return failure;
  }
  if (::rename(temp.c_str(), target.c_str()) != 0) {
    const std::string reason = std::strerror(errno);
    std::error_code ec;
    std::filesystem::remove(temp, ec);
    return "cannot replace " + target.string() + ": " + reason;
  }
  // A failure here is reported even though the new description has already replaced the old one.
  if (std::string failure = SyncFolder(folder); !failure.empty()) return failure;
  return {};
}

// Drops any loaded machine first and marks the selection as made, so the environment variable is
// not consulted afterwards; on failure no machine is loaded and the folder lock is released.
std::string LoadMachine(const std::filesystem::path& folder) {
  MachineState& state = State();
  std::lock_guard lock(state.mutex);
  state.selection_made = true;
  // Storage is detached while the machine it was attached to still exists.
  DetachStorage();
  state.machine.reset();
  ResetProcessToken();
  // Taken before the old lock goes (assignment), so reloading the same folder never lets it go.
  std::string error;
  state.folder_lock = MachineFolderLock::Acquire(folder, error);
  if (!error.empty()) return error;
  Description description;
  error = ReadDescription(folder / kDescriptionFileName, description);
  if (!error.empty()) {
    state.folder_lock.reset();
    return error;
  }
  state.machine = std::make_unique<Machine>(folder, std::move(description));
  if (std::string attach = AttachStorage(*state.machine); !attach.empty()) {
    state.machine.reset();
    state.folder_lock.reset();
    return attach;
  }
  return {};
}

// Keeps the selection marked as made, so later acquires return no machine instead of reading the
// environment.
void UnloadMachine() {
  MachineState& state = State();
  std::lock_guard lock(state.mutex);
  state.selection_made = true;
  DetachStorage();
  state.machine.reset();
  state.folder_lock.reset();
  ResetProcessToken();
}

// Unlike UnloadMachine, clears the selection, so the next AcquireMachine loads from the
// environment variable again.
void ResetMachineSelection() {
  MachineState& state = State();
  std::lock_guard lock(state.mutex);
  state.selection_made = false;
  DetachStorage();
  state.machine.reset();
  state.folder_lock.reset();
  ResetProcessToken();
}

// Appends without checking for duplicates; a section registered twice is validated twice.
void RegisterSectionValidator(const std::string& section, SectionValidator validator) {
  MachineState& state = State();
  std::lock_guard lock(state.mutex);
  state.extra_validators.emplace_back(section, std::move(validator));
}

// Copies the "system.environment" entries in tree order; the result is empty when no machine is
// loaded or the section is missing.
std::vector<std::pair<std::string, std::string>> MachineEnvironmentVariables() {
  std::vector<std::pair<std::string, std::string>> variables;
  auto machine = AcquireMachine();
  if (!machine) return variables;
  auto system = machine->Tree().find("system");
  if (system == machine->Tree().not_found()) return variables;
  auto environment = system->second.find("environment");
  if (environment == system->second.not_found()) return variables;
  for (const auto& [name, value] : environment->second) variables.emplace_back(name, value.data());
  return variables;
}

// Writes a default description under the folder lock, which is released on return; the new machine
// is not loaded.
std::string CreateDefaultMachine(const std::filesystem::path& folder, Profile profile) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return "cannot create " + folder.string();
  std::string error;
  const auto lock = MachineFolderLock::Acquire(folder, error);
  if (!lock) return error;
  Description description;
  WriteDefaultSystemDescription(description, profile);
  return WriteDescription(folder, description);
}

}  // namespace platform::sim
