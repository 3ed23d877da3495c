#pragma once
// The simulated machine that stands behind the seam: a folder holding "machine.json"
// (the description: registry, services, WMI, firmware, identity, security, dialog answers)
// and, beside it, the disk images and the logs the machine keeps ("ui.log").
//
// Exactly one machine is loaded per process. The seam loads the folder named by the
// environment variable COMPAT_PROBE_MACHINE on first use; tests load one explicitly.
// Everything the program changes is written back at once (temp file flushed, then renamed),
// so it survives a simulated reboot, which is a new process over the same folder. While a
// machine is loaded its folder is locked against other processes (machine_lock.h).

#include <boost/property_tree/ptree.hpp>

#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace platform::sim {

using Description = boost::property_tree::ptree;

inline constexpr const char* kMachineEnvironmentVariable = "COMPAT_PROBE_MACHINE";
inline constexpr const char* kDescriptionFileName = "machine.json";
inline constexpr const char* kUiLogFileName = "ui.log";

class Machine {
 public:
  Machine(std::filesystem::path folder, Description description);

  const std::filesystem::path& Folder() const { return folder_; }
  Description& Tree() { return description_; }
  const Description& Tree() const { return description_; }

  // Writes the description back atomically. Returns false (and the reason) on failure.
  bool Save(std::string* error = nullptr) const;
  // Appends one line to a log file of the machine folder (no-op on failure).
  void AppendLog(const std::string& file_name, const std::string& line) const;

 private:
  std::filesystem::path folder_;
  Description description_;
};

// Exclusive access to the loaded machine for the lifetime of the object; empty when no
// machine is loaded (and none can be loaded from the environment).
class MachineRef {
 public:
  MachineRef(std::unique_lock<std::recursive_mutex> lock, Machine* machine)
      : lock_(std::move(lock)), machine_(machine) {}
  explicit operator bool() const { return machine_ != nullptr; }
  Machine* operator->() const { return machine_; }
  Machine& operator*() const { return *machine_; }

 private:
  std::unique_lock<std::recursive_mutex> lock_;
  Machine* machine_;
};

MachineRef AcquireMachine();

// The folder of the machine this process runs on, without loading it: the loaded machine's,
// else the one the environment names while no machine was selected yet; empty when none.
std::filesystem::path MachineFolderInUse();

// Loads the machine folder (reads and validates machine.json). Returns an empty string on
// success, otherwise the reason, naming the offending field; the previous machine stays
// unloaded in that case.
std::string LoadMachine(const std::filesystem::path& folder);
// Forgets the loaded machine; the environment variable is not consulted again until
// LoadMachine or ResetMachineSelection is called.
void UnloadMachine();
// Back to the initial state: the next use loads from COMPAT_PROBE_MACHINE.
void ResetMachineSelection();

// Reads and validates a description file without loading it (used by the loader and tools).
std::string ReadDescription(const std::filesystem::path& file, Description& out);
// Writes a description atomically into folder/machine.json.
std::string WriteDescription(const std::filesystem::path& folder, const Description& description);

// Each facility checks its own section when a machine is loaded. A validator returns an
// empty string or the message naming the field. Further sections (storage) add theirs here.
using SectionValidator = std::function<std::string(const Description&)>;
void RegisterSectionValidator(const std::string& section, SectionValidator validator);

// The machine's environment variables ("system.environment": SystemRoot, ProgramData, ...),
// for the process environment of the seam to start from.
std::vector<std::pair<std::string, std::string>> MachineEnvironmentVariables();

// Sensible defaults for a Windows 10 x64 workstation. The machine maker calls this and
// then adds its disks.
enum class Profile { Windows10x64Uefi, Windows10x64Bios };
void WriteDefaultSystemDescription(Description& description, Profile profile);

// Convenience for tests and tools: a folder with the default description of a profile.
std::string CreateDefaultMachine(const std::filesystem::path& folder, Profile profile);

}  // namespace platform::sim
