/*
 * Tests for reading encrypted-volume state from the simulated WMI and for the text section built
 * from it. GetEncryptableVolumes returns one EncryptableVolume for each Win32_EncryptableVolume
 * instance, with properties, conversion status and key protectors taken from the method results.
 * LogBitLockerInfo formats those into a "[BitLocker volumes]" section on the COM guard that SetUp
 * opens. Each test either keeps the default machine or rewrites that class's instances, or its
 * namespace, in the loaded description before calling either function, so the two calls see the
 * same data.
 */
#include <gtest/gtest.h>

#include <boost/property_tree/json_parser.hpp>
#include <sstream>
#include <string>

#include "system/bitlocker/encryptable_volumes.h"
#include "system/com_initialization_guard.h"
#include "system_test_fixture.h"

namespace fde::system::bitlocker {
namespace {

using testing::U16;

// Keeps the low byte of each UTF-16 code unit so the wide section can be compared with narrow
// literals; the expected text here is all ASCII.
std::string Narrow(const std::u16string& text) {
  std::string out;
  for (char16_t c : text) out.push_back(static_cast<char>(c));
  return out;
}

// Two volumes: C: encrypted and protected by a TPM and a recovery password (and a protector
// of a type newer than the table), and a letterless volume in the middle of encryption with no
// protectors.
constexpr const char* kVolumes = R"({"instances": [
 {"properties": [{"name": "DeviceID", "type": "string", "value": "\\\\?\\Volume{aaaa}\\"},
                 {"name": "DriveLetter", "type": "string", "value": "C:"},
                 {"name": "ProtectionStatus", "type": "uint32", "value": "1"}],
  "methods": [
   {"name": "GetConversionStatus", "results": [{"out": [{"name": "ConversionStatus", "value": "1"}]}]},
   {"name": "GetKeyProtectors", "results": [{"out": [{"name": "VolumeKeyProtectorID",
                                                      "value": ["{P-TPM}", "{P-PWD}", "{P-NEW}"]}]}]},
   {"name": "GetKeyProtectorType", "results": [
     {"when": [{"name": "VolumeKeyProtectorID", "value": "{P-TPM}"}], "out": [{"name": "KeyProtectorType", "value": "1"}]},
     {"when": [{"name": "VolumeKeyProtectorID", "value": "{P-PWD}"}], "out": [{"name": "KeyProtectorType", "value": "3"}]},
     {"when": [{"name": "VolumeKeyProtectorID", "value": "{P-NEW}"}], "out": [{"name": "KeyProtectorType", "value": "11"}]}]}]},
 {"properties": [{"name": "DeviceID", "type": "string", "value": "\\\\?\\Volume{bbbb}\\"},
                 {"name": "DriveLetter", "type": "string"},
                 {"name": "ProtectionStatus", "type": "uint32", "value": "0"}],
  "methods": [
   {"name": "GetConversionStatus", "results": [{"out": [{"name": "ConversionStatus", "value": "2"}]}]}]}
]})";

// Each test starts from the fixture's loaded machine description; changes made through Tree()
// alter what the simulated WMI returns for the rest of that test.
class BitLockerTest : public testing::SystemTest {
 protected:
  void SetUp() override {
    SystemTest::SetUp();
    // LogBitLockerInfo takes an open COM guard, so one is held for the whole test and released
    // with the fixture.
    ASSERT_EQ(InitializeCom(tracer(), com_), 0);
  }

  // Searches every namespace under wmi.namespaces and returns the node itself, not a copy, so
  // writes to it change the served class; nullptr when no namespace defines the class.
  platform::sim::Description* VolumeClass() {
    for (auto& [k, ns] : Tree().get_child("wmi.namespaces")) {
      for (auto& [k2, cls] : ns.get_child("classes")) {
        if (cls.get<std::string>("name") == "Win32_EncryptableVolume") return &cls;
      }
    }
    return nullptr;
  }

  // Parses the JSON and swaps in its "instances" child whole, replacing every existing instance of
  // the class. A failed ASSERT here ends only this helper, not the calling test.
  void SetInstances(const char* json) {
    platform::sim::Description parsed;
    std::istringstream in(json);
    boost::property_tree::read_json(in, parsed);
    platform::sim::Description* cls = VolumeClass();
    ASSERT_NE(cls, nullptr);
    cls->put_child("instances", parsed.get_child("instances"));
  }

  // Formats into a fresh stream on each call, so a failed LogBitLockerInfo shows up as an empty
  // string.
  std::string Section() {
    WideTextStream stream;
    LogBitLockerInfo(tracer(), *com_, stream);
    return Narrow(stream.str());
  }

  ComGuardPtr com_;
};

// The default description has one C: volume with status 0 and no protectors. The section is a
// header and blank line, then per volume the class name, two-space indented properties, an
// always-present KeyProtectors heading and a closing blank line.
TEST_F(BitLockerTest, DefaultMachineHasOneUnprotectedVolume) {
  ulo::types::vector_t<EncryptableVolume> volumes;
  ASSERT_EQ(GetEncryptableVolumes(tracer(), volumes), 0) << AllBodies();
  ASSERT_EQ(volumes.size(), 1u);
  EXPECT_EQ(U16(volumes[0].driveLetter), u"C:");
  EXPECT_EQ(volumes[0].conversionStatus, 0u);
  EXPECT_EQ(volumes[0].protectionStatus, 0u);
  EXPECT_EQ(volumes[0].keyProtectors.size(), 0u);
  EXPECT_EQ(Section(),
            "[BitLocker volumes]\r\n\r\n"
            "Win32_EncryptableVolume\r\n"
            "  DeviceID = \\\\?\\Volume{3f1a9c52-0000-0000-0000-100000000000}\\\r\n"
            "  DriveLetter = C:\r\n"
            "  ProtectionStatus = 0 (Off)\r\n"
            "  ConversionStatus = 0 (Decrypted)\r\n"
            "  KeyProtectors\r\n"
            "\r\n");
}

TEST_F(BitLockerTest, EncryptedVolumesWithTheirProtectors) {
  SetInstances(kVolumes);
  ulo::types::vector_t<EncryptableVolume> volumes;
  ASSERT_EQ(GetEncryptableVolumes(tracer(), volumes), 0) << AllBodies();
  ASSERT_EQ(volumes.size(), 2u);
  EXPECT_EQ(volumes[0].conversionStatus, 1u);
  EXPECT_EQ(volumes[0].protectionStatus, 1u);
  ASSERT_EQ(volumes[0].keyProtectors.size(), 3u);
  EXPECT_EQ(U16(volumes[0].keyProtectors[1].volumeKeyProtectorId), u"{P-PWD}");
  EXPECT_EQ(volumes[0].keyProtectors[1].keyProtectorType, 3u);
  EXPECT_EQ(volumes[0].keyProtectors[2].keyProtectorType, 11u);  // kept as WMI gave it
  // A DriveLetter property with no value is read as the text "<NULL>" rather than as an error.
  EXPECT_EQ(U16(volumes[1].driveLetter), u"<NULL>");
  EXPECT_EQ(volumes[1].conversionStatus, 2u);

  // Protector types are printed as number and name, and 11, which the name table does not cover,
  // prints as "Unexpected"; the second volume defines no GetKeyProtectors method and still gets an
  // empty KeyProtectors heading.
  EXPECT_EQ(Section(),
            "[BitLocker volumes]\r\n\r\n"
            "Win32_EncryptableVolume\r\n"
            "  DeviceID = \\\\?\\Volume{aaaa}\\\r\n"
            "  DriveLetter = C:\r\n"
            "  ProtectionStatus = 1 (On)\r\n"
            "  ConversionStatus = 1 (Encrypted)\r\n"
            "  KeyProtectors\r\n"
            "    {P-TPM} 1 (TPM)\r\n"
            "    {P-PWD} 3 (Numerical password)\r\n"
            "    {P-NEW} 11 (Unexpected)\r\n"
            "\r\n"
            "Win32_EncryptableVolume\r\n"
            "  DeviceID = \\\\?\\Volume{bbbb}\\\r\n"
            "  DriveLetter = <NULL>\r\n"
            "  ProtectionStatus = 0 (Off)\r\n"
            "  ConversionStatus = 2 (Encryption in progress)\r\n"
            "  KeyProtectors\r\n"
            "\r\n");
}

// An empty instance list is success with no volumes, and the section is only its header.
TEST_F(BitLockerTest, NoVolumesGiveOnlyTheHeader) {
  SetInstances(R"({"instances": []})");
  ulo::types::vector_t<EncryptableVolume> volumes;
  EXPECT_EQ(GetEncryptableVolumes(tracer(), volumes), 0);
  EXPECT_EQ(volumes.size(), 0u);
  EXPECT_EQ(Section(), "[BitLocker volumes]\r\n\r\n");
}

TEST_F(BitLockerTest, FailureAtAVolumeKeepsTheVolumesBefore) {
  // The second volume has a null ProtectionStatus.
  std::string json = kVolumes;
  const std::string marker = R"({"name": "ProtectionStatus", "type": "uint32", "value": "0"})";
  // The marker matches only the second volume, since the first has ProtectionStatus "1", so only
  // that value is removed.
  json.replace(json.find(marker), marker.size(), R"({"name": "ProtectionStatus", "type": "uint32"})");
  SetInstances(json.c_str());
  ulo::types::vector_t<EncryptableVolume> volumes;
  EXPECT_TRUE(ulo::Failed(GetEncryptableVolumes(tracer(), volumes)));
  // The volume read before the failing one stays in the output vector.
  EXPECT_EQ(volumes.size(), 1u);
  const std::string bodies = AllBodies();
  EXPECT_NE(bodies.find("fde::system::bitlocker::GetEncryptableVolumes() returned 0x8000005D code, message: "
                        "Could not get ProtectionStatus property"),
            std::string::npos)
      << bodies;
  // Dropping the first call's trace lines makes the following search see only what
  // LogBitLockerInfo traced.
  ClearLines();
  // On failure nothing is written, not even the header.
  EXPECT_EQ(Section(), "");
  EXPECT_NE(AllBodies().find("fde::system::bitlocker::LogBitLockerInfo() returned 0x8000005D code, message: "
                             "GetEncryptableVolumes failed"),
            std::string::npos);
}

TEST_F(BitLockerTest, EditionWithoutBitLockerFailsToConnect) {
  auto& namespaces = Tree().get_child("wmi.namespaces");
  // erase returns the following element, so the iterator moves on whether or not the current
  // namespace was removed.
  for (auto it = namespaces.begin(); it != namespaces.end();) {
    it = it->second.get<std::string>("name") == "ROOT\\CIMV2\\Security\\MicrosoftVolumeEncryption"
             ? namespaces.erase(it)
             : std::next(it);
  }
  ulo::types::vector_t<EncryptableVolume> volumes;
  // Without the namespace the connection fails and GetEncryptableVolumes returns kNotFound,
  // tracing the connect step.
  EXPECT_EQ(GetEncryptableVolumes(tracer(), volumes), ulo::result::kNotFound);
  EXPECT_TRUE(HasBody("fde::system::bitlocker::GetEncryptableVolumes() returned 0x8000004C code, message: "
                      "ConnectToWmiNamespace failed"))
      << AllBodies();
  EXPECT_EQ(Section(), "");
}

}  // namespace
}  // namespace fde::system::bitlocker
