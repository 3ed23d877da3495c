/*
 * Tests the hardware log writers: the CPU section through a pluggable CPUID source and through the
 * real instruction, and the TPM, keyboard, network and USB sections against the fixture's
 * simulated machine description. CpuSection feeds LogCpuFeatures from a map of leaves and answers
 * all-zero registers for any leaf the map lacks, then narrows the wide text for comparison.
 * HardwareLogTest initialises COM in SetUp, before any WMI-backed writer runs, and edits the
 * simulated description tree in place so a test can remove values, namespaces or instances and
 * check how each section degrades.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "system/com_initialization_guard.h"
#include "system/hardware/cpu_features.h"
#include "system/hardware/device_log.h"
#include "system_test_fixture.h"

namespace fde::system {
namespace {

// Keeps only the low byte of each unit, which suffices for the ASCII text the expectations compare
// against.
std::string Narrow(const std::u16string& text) {
  std::string out;
  for (char16_t c : text) out.push_back(static_cast<char>(c));
  return out;
}

// Packs four characters with the first in the lowest byte, the order CPUID returns text in; for
// example "Genu" becomes 0x756e6547, the EBX value in the dump below.
std::uint32_t Chars(const char (&four)[5]) {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(four[0])) |
         static_cast<std::uint32_t>(static_cast<unsigned char>(four[1])) << 8 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(four[2])) << 16 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(four[3])) << 24;
}

std::string CpuSection(const std::map<std::uint32_t, CpuidRegisters>& leaves) {
  WideTextStream stream;
  // A leaf absent from the map reads as all-zero registers, so feature bits and brand text for it
  // are simply absent.
  detail::LogCpuFeatures(stream, [&](std::uint32_t leaf) {
    const auto it = leaves.find(leaf);
    return it == leaves.end() ? CpuidRegisters{} : it->second;
  });
  return Narrow(stream.str());
}

TEST(CpuFeatures, FeaturesBrandAndDumps) {
  std::map<std::uint32_t, CpuidRegisters> leaves;
  // Registers are listed EAX, EBX, ECX, EDX; the vendor text joins EBX, EDX, ECX, which is why ECX
  // holds its last four letters. EAX = 1 limits the standard dump to leaves 0 and 1.
  leaves[0] = {1, Chars("Genu"), Chars("ntel"), Chars("ineI")};
  // ECX bits 0 and 25 and EDX bit 26 are the three flags set.
  leaves[1] = {0x000906ea, 0, 0x02000001, 0x04000000};  // AES, SSE3, SSE2
  // An extended maximum of 0x80000004 lets the NX leaf and all three brand leaves be read and
  // dumped.
  leaves[0x80000000u] = {0x80000004u, 0, 0, 0};
  leaves[0x80000001u] = {0, 0, 0, 0x00100000};  // NX
  // The brand text is the 48 bytes of leaves 0x80000002 to 0x80000004; the zero leaves end it, and
  // the leading spaces are kept in the output.
  leaves[0x80000002u] = {Chars("  Si"), Chars("m CP"), Chars("U @ "), Chars("2GHz")};
  leaves[0x80000003u] = {0, 0, 0, 0};
  leaves[0x80000004u] = {0, 0, 0, 0};
  EXPECT_EQ(CpuSection(leaves),
            "[CPU features]\r\n\r\n"
            "CPUID/Vendor = GenuineIntel\r\n"
            "CPUID/SSE2 = 1\r\n"
            "CPUID/SSE3 = 1\r\n"
            "CPUID/AES = 1\r\n"
            "CPUID/NX = 1\r\n"
            "CPUID/Brand =   Sim CPU @ 2GHz\r\n"
            "\r\nCPUID binary:\r\n"
            "\t[0]\tEAX: 0x00000001,\tEBX: 0x756e6547,\tECX: 0x6c65746e,\tEDX: 0x49656e69\r\n"
            "\t[1]\tEAX: 0x000906ea,\tEBX: 0x00000000,\tECX: 0x02000001,\tEDX: 0x04000000\r\n"
            "\r\nCPUID extended binary:\r\n"
            "\t[0x80000000]\tEAX: 0x80000004,\tEBX: 0x00000000,\tECX: 0x00000000,\tEDX: 0x00000000\r\n"
            "\t[0x80000001]\tEAX: 0x00000000,\tEBX: 0x00000000,\tECX: 0x00000000,\tEDX: 0x00100000\r\n"
            "\t[0x80000002]\tEAX: 0x69532020,\tEBX: 0x5043206d,\tECX: 0x20402055,\tEDX: 0x7a484732\r\n"
            "\t[0x80000003]\tEAX: 0x00000000,\tEBX: 0x00000000,\tECX: 0x00000000,\tEDX: 0x00000000\r\n"
            "\t[0x80000004]\tEAX: 0x00000000,\tEBX: 0x00000000,\tECX: 0x00000000,\tEDX: 0x00000000\r\n"
            "\r\n");
}

TEST(CpuFeatures, SmallestProcessorGetsOnlyWhatItsLeavesAllow) {
  std::map<std::uint32_t, CpuidRegisters> leaves;
  leaves[0] = {0, Chars("Auth"), Chars("cAMD"), Chars("enti")};
  leaves[0x80000000u] = {0x00000005, 0, 0, 0};  // below the extended range
  // With both maxima too low only leaves 0 and 0x80000000 are dumped, and no feature or brand line
  // appears.
  EXPECT_EQ(CpuSection(leaves),
            "[CPU features]\r\n\r\n"
            "CPUID/Vendor = AuthenticAMD\r\n"
            "\r\nCPUID binary:\r\n"
            "\t[0]\tEAX: 0x00000000,\tEBX: 0x68747541,\tECX: 0x444d4163,\tEDX: 0x69746e65\r\n"
            "\r\nCPUID extended binary:\r\n"
            "\t[0x80000000]\tEAX: 0x00000005,\tEBX: 0x00000000,\tECX: 0x00000000,\tEDX: 0x00000000\r\n"
            "\r\n");
}

TEST(CpuFeatures, RealProcessorWritesTheSectionShape) {
  WideTextStream stream;
  LogCpuFeatures(stream);
  const std::string text = Narrow(stream.str());
  // Values differ between machines, so only the section's fixed text and the start of each dump
  // are checked.
  EXPECT_EQ(text.rfind("[CPU features]\r\n\r\nCPUID/Vendor = ", 0), 0u) << text;
  EXPECT_NE(text.find("\r\nCPUID binary:\r\n\t[0]\tEAX: 0x"), std::string::npos) << text;
  EXPECT_NE(text.find("\r\nCPUID extended binary:\r\n\t[0x80000000]\tEAX: 0x"), std::string::npos) << text;
}

class HardwareLogTest : public testing::SystemTest {
 protected:
  // The base SetUp runs first so the simulated machine exists before COM starts; a failed start
  // ends the test here.
  void SetUp() override {
    SystemTest::SetUp();
    ASSERT_EQ(InitializeCom(tracer(), com_), 0);
  }

  // Returns the first class with this name across all namespaces, by reference, so edits change
  // what the writers later read; an absent class throws and fails the test.
  platform::sim::Description& Class(const std::string& name) {
    for (auto& [k, ns] : Tree().get_child("wmi.namespaces")) {
      for (auto& [k2, cls] : ns.get_child("classes")) {
        if (cls.get<std::string>("name") == name) return cls;
      }
    }
    throw std::runtime_error("no class " + name);
  }
  // The property `name` of the class's first instance.
  platform::sim::Description& FirstInstanceProperty(const std::string& cls, const std::string& name) {
    // Only the class's first instance is searched.
    for (auto& [k, p] : Class(cls).get_child("instances").front().second.get_child("properties")) {
      if (p.get<std::string>("name") == name) return p;
    }
    throw std::runtime_error("no property " + name);
  }

  // Held for the whole test; the TPM and USB writers take the object behind it.
  ComGuardPtr com_;
};

TEST_F(HardwareLogTest, DefaultMachineSections) {
  WideTextStream stream;
  // Sections appear in the stream in call order, each after its own header.
  LogTpmInfo(tracer(), *com_, stream);
  LogKeyboards(tracer(), stream);
  LogNetworkAdapters(tracer(), stream);
  LogUsbDevices(tracer(), *com_, stream);
  EXPECT_EQ(Narrow(stream.str()),
            "[TPM devices]\r\n\r\n"
            "Win32_Tpm\r\n"
            "  IsActivated = true\r\n"
            "  IsEnabled = true\r\n"
            "  IsOwned = true\r\n"
            "  SpecVersion = 2.0, 0, 1.38\r\n"
            "  ManufacturerVersion = 7.85.4555.0\r\n"
            "  ManufacturerVersionInfo = SLB9670\r\n"
            "  ManufacturerId = 0x49465800 (IFX)\r\n"
            "\r\n"
            "[Keyboards]\r\n\r\n"
            "Win32_Keyboard\r\n"
            "  Description = Standard PS/2 Keyboard\r\n"
            "  PnPDeviceID = ACPI\\PNP0303\\4&1D401FB5&0\r\n"
            "\r\n"
            "[Network adapters]\r\n\r\n"
            "Win32_NetworkAdapter\r\n"
            "  ProductName = Intel(R) Ethernet Connection I219-V\r\n"
            "  PnPDeviceID = PCI\\VEN_8086&DEV_15BC&SUBSYS_86721043&REV_10\\3&11583659&0&FE\r\n"
            "\r\n"
            "[USB devices]\r\n\r\n"
            "Win32_USBController\r\n"
            "  Caption = Intel(R) USB 3.1 eXtensible Host Controller - 1.10 (Microsoft)\r\n"
            "  PnPDeviceID = PCI\\VEN_8086&DEV_A36D&SUBSYS_86941043&REV_10\\3&11583659&0&A0\r\n"
            "  USB device\r\n"
            "    Caption = USB Root Hub (USB 3.0)\r\n"
            "    PnPDeviceID = USB\\ROOT_HUB30\\4&2F8E5EAA&0&0\r\n"
            "  USB device\r\n"
            "    Caption = USB Input Device\r\n"
            "    PnPDeviceID = USB\\VID_046D&PID_C31C\\5&1A2B3C4D&0&4\r\n"
            "\r\n")
      << AllBodies();
  const std::vector<std::string> bodies = Bodies();
  for (const char* name : {"LogTpmInfo", "LogKeyboards", "LogNetworkAdapters", "LogUsbDevices"}) {
    EXPECT_TRUE(HasBody(std::string("fde::system::") + name + "()\tEND: 0x00000000")) << name << AllBodies();
  }
}

TEST_F(HardwareLogTest, PerObjectFailuresSkipTheObject) {
  // An unreadable (null) TPM manufacturer id; a null PhysicalAdapter.
  FirstInstanceProperty("Win32_Tpm", "ManufacturerId").erase("value");
  FirstInstanceProperty("Win32_NetworkAdapter", "PhysicalAdapter").erase("value");
  WideTextStream stream;
  LogTpmInfo(tracer(), *com_, stream);
  LogNetworkAdapters(tracer(), stream);
  EXPECT_EQ(Narrow(stream.str()),
            "[TPM devices]\r\n\r\n"
            "Win32_Tpm\r\n"
            "  IsActivated = true\r\n"
            "  IsEnabled = true\r\n"
            "  IsOwned = true\r\n"
            "  SpecVersion = 2.0, 0, 1.38\r\n"
            "  ManufacturerVersion = 7.85.4555.0\r\n"
            "  ManufacturerVersionInfo = SLB9670\r\n"
            "[Network adapters]\r\n\r\n");
  EXPECT_TRUE(HasBody("fde::system::LogTpmInfo(), result code is 0x8000005D Could not get ManufacturerId property"))
      << AllBodies();
  EXPECT_TRUE(HasBody("fde::system::LogNetworkAdapters(), result code is 0x8000005D "
                      "Could not get PhysicalAdapter property"))
      << AllBodies();
}

TEST_F(HardwareLogTest, MissingNamespaceEndsTheSectionAfterItsHeader) {
  auto& namespaces = Tree().get_child("wmi.namespaces");
  // Erasing through the returned iterator keeps the loop valid while removing the TPM namespace.
  for (auto it = namespaces.begin(); it != namespaces.end();) {
    it = it->second.get<std::string>("name") == "ROOT\\CIMV2\\Security\\MicrosoftTpm" ? namespaces.erase(it)
                                                                                       : std::next(it);
  }
  // No TPM namespace fails that writer after its header, with no END body, while a controller
  // class with no instances gives a header only and still ends successfully.
  Class("Win32_USBController").get_child("instances").clear();
  WideTextStream stream;
  LogTpmInfo(tracer(), *com_, stream);
  LogUsbDevices(tracer(), *com_, stream);
  EXPECT_EQ(Narrow(stream.str()), "[TPM devices]\r\n\r\n[USB devices]\r\n\r\n");
  EXPECT_TRUE(HasBody("fde::system::LogTpmInfo() returned 0x8000004C code, message: ConnectToWmiNamespace failed"))
      << AllBodies();
  EXPECT_FALSE(HasBody("fde::system::LogTpmInfo()\tEND: 0x00000000")) << AllBodies();
  EXPECT_TRUE(HasBody("fde::system::LogUsbDevices()\tEND: 0x00000000")) << AllBodies();
}

}  // namespace
}  // namespace fde::system
