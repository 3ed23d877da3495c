/*
 * Builds throwaway simulated machines whose disks are real image files, so tests can compare what
 * the simulated Windows calls report with the raw bytes. Run executes an external tool by argument
 * vector and returns its exit status and combined output. StorageMachine turns a list of DiskPlans
 * into a temp folder: it sizes each image, writes its table with sfdisk, formats the partitions
 * that ask for FAT with mkfs.fat, and writes a description whose disks array mirrors the plans. It
 * then loads that description unless told not to; destruction unloads the machine and deletes the
 * folder. ReadImage and CheckVolume read the images back, StandardDisks gives the common two-disk
 * layout, and Handle closes simulated handles on scope exit.
 */
#pragma once
// A simulated machine with real disk images for the storage tests: partition tables from
// sfdisk, FAT volumes from mkfs.fat, checked afterwards with fsck.fat.

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <boost/property_tree/json_parser.hpp>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/disk.h"
#include "platform/file.h"
#include "platform/machine.h"

namespace platform::storage_testing {

// status is the tool's exit code, or -1 when the pipes could not be made or the child did not exit
// normally; output interleaves stdout and stderr as they arrive.
struct CommandResult {
  int status = -1;
  std::string output;
};

// Runs a tool with an argument vector (no shell), feeding `input` and collecting its output.
inline CommandResult Run(const std::vector<std::string>& arguments, const std::string& input = "") {
  // The first of these directories holding an executable of that name wins; otherwise the bare
  // name reaches execv, which does not search PATH.
  std::string program = arguments.front();
  for (const char* dir : {"/usr/sbin/", "/sbin/", "/usr/bin/", "/bin/"})
    if (::access((dir + arguments.front()).c_str(), X_OK) == 0) {
      program = dir + arguments.front();
      break;
    }
  // in_pipe feeds the child's stdin, and out_pipe carries both its stdout and its stderr back to
  // the parent.
  int in_pipe[2], out_pipe[2];
  if (::pipe(in_pipe) != 0 || ::pipe(out_pipe) != 0) return {};
  const pid_t child = ::fork();
  // In the child, the pipe ends are moved onto fds 0, 1 and 2 and the unused ends are closed
  // before the exec.
  if (child == 0) {
    ::dup2(in_pipe[0], 0);
    ::dup2(out_pipe[1], 1);
    ::dup2(out_pipe[1], 2);
    ::close(in_pipe[1]);
    ::close(out_pipe[0]);
    // execv needs a null-terminated char* array; the pointers refer to the strings in `arguments`,
    // which stay alive until the exec.
    std::vector<char*> argv;
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    ::setenv("MTOOLS_SKIP_CHECK", "1", 1);
    ::execv(program.c_str(), argv.data());
    ::_exit(127);
  }
  ::close(in_pipe[0]);
  ::close(out_pipe[1]);
  // All input is written before any output is read, and the write end is then closed so the tool
  // sees end of input.
  if (!input.empty()) (void)!::write(in_pipe[1], input.data(), input.size());
  ::close(in_pipe[1]);
  CommandResult result;
  // Output is read until EOF, that is until the child and everything sharing its pipe have closed
  // it, and only then is the child reaped.
  char buffer[4096];
  ssize_t n;
  while ((n = ::read(out_pipe[0], buffer, sizeof(buffer))) > 0) result.output.append(buffer, static_cast<std::size_t>(n));
  ::close(out_pipe[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  // A failed execv ends the child with _exit(127), so a tool that was not found shows up as status
  // 127.
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

// Offsets and sizes are whole MiB; the constructor turns them into 512-byte sectors by multiplying
// by 2048, so a start of 41 MiB becomes sector 83968.
struct PartitionPlan {
  std::uint64_t start_mib;
  std::uint64_t size_mib;
  std::string type;      // sfdisk type: "c" / "6" for MBR, a GUID or alias for GPT
  std::string fat;       // "32", "16" or "" (no file system)
  std::string letter;    // "C:\\" or ""
};

// adjust receives the finished disk entry, volumes included, just before it is appended, so it can
// add or replace any field.
struct DiskPlan {
  bool gpt = false;
  std::uint64_t size_mib = 96;
  std::vector<PartitionPlan> partitions;
  std::function<void(boost::property_tree::ptree&)> adjust;  // extra description fields
};

// Each char becomes one char16_t unit unchanged.
inline std::u16string U(const std::string& text) { return std::u16string(text.begin(), text.end()); }

// A machine folder with the given disks, loaded and attached; removed at destruction.
class StorageMachine {
 public:
  // Each step below fails the test through EXPECT_EQ rather than throwing, so a broken tool still
  // leaves an object that the destructor can clean up.
  explicit StorageMachine(std::vector<DiskPlan> disks, bool attach = true) : plans_(std::move(disks)) {
    // The pid separates concurrent test processes, and the counter separates machines within one
    // process, so no two machines share a folder.
    static std::atomic<int> counter{0};
    folder_ = std::filesystem::temp_directory_path() /
              ("sim_storage_" + std::to_string(::getpid()) + "_" + std::to_string(counter++));
    std::filesystem::create_directories(folder_ / "disks");
    sim::Description description;
    sim::WriteDefaultSystemDescription(description, sim::Profile::Windows10x64Uefi);
    boost::property_tree::ptree disks_node;
    for (std::size_t d = 0; d < plans_.size(); ++d) {
      const DiskPlan& plan = plans_[d];
      const std::string image = ImagePath(d);
      // The file is created empty and then sized to size_mib MiB, 96 << 20 = 100663296 bytes for
      // the default plan.
      std::filesystem::resize_file(CreateEmpty(image), plan.size_mib << 20);
      // The MBR label id is fixed so that names derived from the MBR signature come out the same
      // on every run.
      std::string script = plan.gpt ? "label: gpt\n" : "label: dos\nlabel-id: 0x3f1a9c52\n";
      // One sfdisk line per partition, for example "start=2048, size=81920, type=c" for C: of
      // StandardDisks.
      for (const PartitionPlan& p : plan.partitions)
        script += "start=" + std::to_string(p.start_mib * 2048) + ", size=" + std::to_string(p.size_mib * 2048) +
                  ", type=" + p.type + "\n";
      auto sfdisk = Run({"sfdisk", "--no-reread", "--no-tell-kernel", image}, script);
      EXPECT_EQ(sfdisk.status, 0) << sfdisk.output;
      boost::property_tree::ptree disk;
      disk.put("image", "disks/disk" + std::to_string(d) + ".img");
      disk.put("vendor", "SIM");
      disk.put("product", "SSD " + std::to_string(d));
      disk.put("serial", "SN000" + std::to_string(d));
      boost::property_tree::ptree volumes;
      for (std::size_t i = 0; i < plan.partitions.size(); ++i) {
        const PartitionPlan& p = plan.partitions[i];
        if (!p.fat.empty()) {
          // Clusters are one 512-byte sector (-s 1, -S 512), which the placement and free-space
          // tests rely on; --offset and -h give the partition start in sectors, and the last
          // argument is its size in 1 KiB blocks, 40 MiB → 40960.
          std::vector<std::string> args = {"mkfs.fat", "-F", p.fat, "-s", "1", "-S", "512",
                                           "--offset=" + std::to_string(p.start_mib * 2048),
                                           "-h", std::to_string(p.start_mib * 2048), image,
                                           std::to_string(p.size_mib * 1024)};
          auto mkfs = Run(args);
          EXPECT_EQ(mkfs.status, 0) << mkfs.output;
        }
        // Only lettered partitions get a volume entry, so a volume's position in this array can
        // differ from its partition number; partition holds the 1-based index.
        if (!p.letter.empty()) {
          boost::property_tree::ptree volume, points, point;
          volume.put("partition", i + 1);
          point.put_value(p.letter);
          points.push_back({"", point});
          volume.add_child("mount_points", points);
          volumes.push_back({"", volume});
        }
      }
      disk.add_child("volumes", volumes);
      // adjust runs after the volumes child is attached, so it can reach and edit the volume
      // entries.
      if (plan.adjust) plan.adjust(disk);
      disks_node.push_back({"", disk});
    }
    description.add_child(sim::kDisksSection, disks_node);
    // WriteDescription and LoadMachine report problems as a message and return an empty string on
    // success.
    EXPECT_EQ(sim::WriteDescription(folder_, description), "");
    // Passing attach = false lets a test change the images first or call LoadMachine itself to see
    // its error message.
    if (attach) Load();
  }
  // The machine is unloaded before its folder is removed, and the error_code overload keeps a
  // failed removal from throwing out of the destructor.
  ~StorageMachine() {
    sim::UnloadMachine();
    std::error_code ec;
    std::filesystem::remove_all(folder_, ec);
  }
  StorageMachine(const StorageMachine&) = delete;
  StorageMachine& operator=(const StorageMachine&) = delete;

  // Loading the machine puts its disks behind the seam; unloading takes them away.
  void Load() { ASSERT_EQ(sim::LoadMachine(folder_), ""); }
  void Unload() { sim::UnloadMachine(); }

  const std::filesystem::path& Folder() const { return folder_; }
  // Gives the same file that the description's relative "image" field names for that disk.
  std::string ImagePath(std::size_t disk) const {
    return (folder_ / "disks" / ("disk" + std::to_string(disk) + ".img")).string();
  }

  // The vector starts zeroed, so bytes past the end of the image stay zero rather than failing.
  std::vector<std::uint8_t> ReadImage(std::size_t disk, std::uint64_t offset, std::size_t size) const {
    std::vector<std::uint8_t> bytes(size);
    std::ifstream in(ImagePath(disk), std::ios::binary);
    in.seekg(static_cast<std::streamoff>(offset));
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(size));
    return bytes;
  }

  // fsck.fat -n over a copy of one partition's bytes (fsck.fat has no offset option).
  CommandResult CheckVolume(std::size_t disk, std::size_t partition_index) const {
    // partition_index counts every partition of the plan, lettered or not; the copy is written to
    // one fixed name in the folder and removed after the check.
    const PartitionPlan& p = plans_[disk].partitions[partition_index];
    const std::string copy = (folder_ / "fsck.img").string();
    {
      std::ifstream in(ImagePath(disk), std::ios::binary);
      std::ofstream out(copy, std::ios::binary | std::ios::trunc);
      in.seekg(static_cast<std::streamoff>(p.start_mib << 20));
      std::vector<char> chunk(1 << 20);
      // One 1 MiB chunk per MiB of the partition; gcount keeps a short last read from writing
      // stale buffer bytes.
      for (std::uint64_t left = p.size_mib; left > 0; --left) {
        in.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
        out.write(chunk.data(), in.gcount());
      }
    }
    CommandResult result = Run({"fsck.fat", "-n", copy});
    std::filesystem::remove(copy);
    return result;
  }

 private:
  // The temporary stream creates or truncates the file and closes it at once; the path is returned
  // so the call can be nested in resize_file.
  static std::string CreateEmpty(const std::string& path) {
    std::ofstream(path, std::ios::binary | std::ios::trunc);
    return path;
  }
  std::vector<DiskPlan> plans_;
  std::filesystem::path folder_;
};

// The usual test machine: an MBR disk with C: (FAT32, 40 MiB) and D: (FAT16, 16 MiB) and
// free space after them, and a GPT disk with an EFI system partition, a reserved partition
// and a data volume E:.
inline std::vector<DiskPlan> StandardDisks() {
  DiskPlan mbr;
  mbr.size_mib = 96;
  // Both MBR partitions are formatted and lettered; D: starts at 41 MiB, right after C: ends, and
  // 39 MiB of the 96 MiB disk stay unallocated.
  mbr.partitions = {{1, 40, "c", "32", "C:\\"}, {41, 16, "6", "16", "D:\\"}};
  DiskPlan gpt;
  gpt.gpt = true;
  gpt.size_mib = 96;
  // Only the third GPT partition is lettered, so this disk's volumes array holds a single entry
  // with partition 3.
  gpt.partitions = {{1, 40, "C12A7328-F81F-11D2-BA4B-00A0C93EC93B", "32", ""},
                    {41, 8, "E3C9E316-0B5C-4DB8-817D-F92DF00215AE", "", ""},
                    {49, 40, "EBD0A0A2-B9E5-4433-87C0-68B6B72699C7", "32", "E:\\"}};
  return {mbr, gpt};
}

// RAII handle for tests.
class Handle {
 public:
  // Owns one handle; INVALID_HANDLE_VALUE means empty.
  explicit Handle(HANDLE handle = INVALID_HANDLE_VALUE) : handle_(handle) {}
  ~Handle() {
    if (valid()) CloseHandle(handle_);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  HANDLE get() const { return handle_; }
  // Both INVALID_HANDLE_VALUE and nullptr count as no handle, so neither is ever passed to
  // CloseHandle.
  bool valid() const { return handle_ != INVALID_HANDLE_VALUE && handle_ != nullptr; }
  // Closes the held handle before taking the new one; reset() with no argument just closes.
  void reset(HANDLE handle = INVALID_HANDLE_VALUE) {
    if (valid()) CloseHandle(handle_);
    handle_ = handle;
  }

 private:
  HANDLE handle_;
};

}  // namespace platform::storage_testing
