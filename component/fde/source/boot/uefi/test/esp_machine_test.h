#pragma once
// Test support: a machine made by the machine maker (GPT boot disk with its EFI system
// partition) in a temporary host root, the stand-in pre-boot components beside a program
// folder, a capturing global tracer, and the Debian tools' verdict on the disk image.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "component/ulo/types/string.h"
#include "platform/disk.h"
#include "platform/file.h"
#include "platform/machine.h"
#include "platform/path_resolver.h"
#include "platform/security.h"
#include "streams/test_support/capturing_tracer.h"
#include "tools/machine_maker/made_once.h"
#include "tools/machine_maker/maker.h"
#include "tools/machine_maker/pba_components.h"
#include "tools/machine_maker/run_tool.h"

namespace fde::boot::test {

inline constexpr std::uint64_t kEspOffset = 2048ull * 512;  // where the maker puts the ESP
inline constexpr std::uint64_t kEspBytes = 100ull << 20;

inline ulo::types::wstring_t W(const std::u16string& text) { return ulo::types::wstring_t(text.c_str()); }

class EspMachineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "fde-boot-esp-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    std::filesystem::path source;
    ASSERT_EQ(tools::machine_maker::MadeOnce(tools::machine_maker::Profile::kUefiGpt, 200ull << 20, source), "");
    ASSERT_EQ(tools::machine_maker::CopyMachine(source, root_ / "machine"), "");
    ASSERT_EQ(tools::machine_maker::MakePbaComponents(root_ / "prog" / "pba"), "");
    ASSERT_TRUE(platform::SetHostRoot(root_.string()));
    ASSERT_EQ(platform::sim::LoadMachine(root_ / "machine"), "");
    platform::sim::ResetProcessToken();
    Attach();
    // The program's folder is the current directory: the crypto modules are found from it.
    ASSERT_TRUE(platform::SetCurrentDirectoryW(u"\\prog"));
    tracer_ = std::make_unique<streams::test::CapturingTracer>();
  }

  void TearDown() override {
    tracer_.reset();
    platform::sim::DetachStorage();
    platform::sim::ResetProcessToken();
    platform::sim::ResetMachineSelection();
    platform::SetHostRoot("/");
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }

  void Attach() {
    auto machine = platform::sim::AcquireMachine();
    ASSERT_TRUE(machine);
    ASSERT_EQ(platform::sim::AttachStorage(*machine), "");
  }

  const streams::test::CapturingTracer& tracer() const { return *tracer_; }
  void ClearTrace() { tracer_->Clear(); }

  // "\prog\pba\", as the boot subsystem holds it.
  static ulo::types::wstring_t Components() { return ulo::types::wstring_t(u"\\prog\\pba\\"); }
  std::filesystem::path ComponentsHost() const { return root_ / "prog" / "pba"; }
  // The ESP of disk 0 as the seam names it.
  static ulo::types::wstring_t Esp(const char16_t* relative = u"") {
    ulo::types::wstring_t path(u"\\\\.\\Harddisk0Partition1\\");
    path.append(relative);
    return path;
  }
  std::string Image() const { return (root_ / "machine" / "disks" / "disk0.img").string(); }

  // Runs a tool on the image with storage detached, so that what it reads is what the
  // machine left on its disk.
  tools::machine_maker::ToolResult Tool(const std::vector<std::string>& arguments) {
    platform::sim::DetachStorage();
    auto result = tools::machine_maker::RunTool(arguments);
    Attach();
    return result;
  }
  tools::machine_maker::ToolResult Mtool(const std::string& tool, std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), {"env", "MTOOLS_SKIP_CHECK=1", "MTOOLSRC=/dev/null", tool, "-i",
                                         Image() + "@@" + std::to_string(kEspOffset)});
    return Tool(arguments);
  }
  // "" when the ESP passes fsck.fat -n and the disk passes sgdisk -v; else their output.
  std::string JudgeDisk() {
    platform::sim::DetachStorage();
    std::string verdict;
    {
      std::ifstream in(Image(), std::ios::binary);
      in.seekg(static_cast<std::streamoff>(kEspOffset));
      std::vector<char> bytes(kEspBytes);
      in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
      std::ofstream(root_ / "esp.img", std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    const auto fsck = tools::machine_maker::RunTool({"fsck.fat", "-n", (root_ / "esp.img").string()});
    if (fsck.exit_code != 0) verdict += "fsck.fat: " + fsck.output;
    std::filesystem::remove(root_ / "esp.img");
    const auto sgdisk = tools::machine_maker::RunTool({"sgdisk", "-v", Image()});
    if (sgdisk.exit_code != 0 || sgdisk.output.find("No problems found") == std::string::npos)
      verdict += "sgdisk: " + sgdisk.output;
    Attach();
    return verdict;
  }
  // The bytes of an ESP file as mcopy extracts it, or "<missing>".
  std::string EspFile(const std::string& path) {
    const std::string out = (root_ / "extracted").string();
    std::filesystem::remove(out);
    const auto result = Mtool("mcopy", {"-n", "::/" + path, out});
    if (result.exit_code != 0) return "<missing>";
    return HostFile(out);
  }
  static std::string HostFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return "<missing>";
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  // mdir's short listing of an ESP folder ("" when mdir fails).
  std::string EspListing(const std::string& folder) {
    const auto result = Mtool("mdir", {"-/", "-b", "::/" + folder});
    return result.exit_code == 0 ? result.output : "";
  }

  // Every file and folder of the ESP as mcopy extracts them: path -> bytes, "<dir>" for a folder.
  std::map<std::string, std::string> EspTree() {
    const std::filesystem::path out = root_ / "tree";
    std::filesystem::remove_all(out);
    std::filesystem::create_directories(out);
    const auto result = Mtool("mcopy", {"-s", "-n", "::/", out.string()});
    EXPECT_EQ(result.exit_code, 0) << result.output;
    std::map<std::string, std::string> tree;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(out))
      tree[std::filesystem::relative(entry.path(), out).generic_string()] =
          entry.is_directory() ? "<dir>" : HostFile(entry.path());
    std::filesystem::remove_all(out);
    return tree;
  }

  // "PbeBootDiskData" in the machine's firmware, `size` bytes long.
  void SetBootDiskData(std::size_t size = 8) {
    platform::sim::Description variable;
    variable.put("name", "PbeBootDiskData");
    variable.put("guid", "{8665AD1F-2142-4688-8D51-C5E48CB1D3FA}");
    variable.put("data", std::string(size * 2, '7'));
    auto machine = platform::sim::AcquireMachine();
    auto& firmware = machine->Tree().get_child("firmware");
    if (!firmware.get_child_optional("variables")) firmware.add_child("variables", platform::sim::Description());
    firmware.get_child("variables").push_back({"", variable});
  }
  bool HasBootDiskData() {
    auto machine = platform::sim::AcquireMachine();
    const auto variables = machine->Tree().get_child_optional("firmware.variables");
    if (!variables) return false;
    for (const auto& [unused, v] : *variables)
      if (v.get<std::string>("name", "") == "PbeBootDiskData") return true;
    return false;
  }
  bool EspExists(const char16_t* relative) {
    return platform::GetFileAttributesW(Esp(relative).c_str()) != platform::INVALID_FILE_ATTRIBUTES;
  }
  // A file of the stand-in components folder.
  std::string Component(const std::string& relative) const { return HostFile(ComponentsHost() / relative); }

  std::filesystem::path root_;

 private:
  std::unique_ptr<streams::test::CapturingTracer> tracer_;
};

}  // namespace fde::boot::test
