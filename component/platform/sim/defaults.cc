// Defaults of a Windows 10 x64 workstation for a simulated machine.

#include "platform/machine.h"
#include "sim/registry_store.h"
#include "sim/text.h"

#include <chrono>
#include <ctime>
#include <initializer_list>
#include <string>
#include <vector>

namespace platform::sim {
namespace {

// Written as the guid of every firmware variable that Variable builds.
constexpr const char* kEfiGlobalVariable = "{8BE4DF61-93CA-11D2-AA0D-00E098032B8C}";
// Prefix of the machine-wide registry paths that Registry writes.
constexpr const char* kHklm = "HKEY_LOCAL_MACHINE";

// The credential providers that ship with Windows 10.
constexpr const char* kInboxCredentialProviders[] = {
    "{1b283861-754f-4022-ad47-a5eaaa618894}", "{1ee7337f-85ac-45e2-a23c-37c753209769}",
    "{2135f72a-90b5-4ed3-a7f1-8bb705ac276a}", "{25cbb996-92ed-457e-b28c-4774084bd562}",
    "{3dd6bec0-8193-4ffe-ae25-e08e39ea4063}", "{600e7adb-da3e-41a4-9225-3c0399e88c0c}",
    "{60b78e88-ead8-445c-9cfd-0b87f74ea6cd}", "{48b4e58d-2791-456c-9091-d524c6c706f2}",
    "{8fd7e19c-3bf7-489b-a72c-846ab3678c96}", "{94596c7e-3744-41ce-893e-bbf09122f76a}",
    "{bec09223-b018-416d-a0ac-523971b639f5}", "{c5d7540a-cd51-453b-b22b-05305ba03f07}",
    "{cb82ea12-9f71-446d-89e1-8d0924e1256e}", "{d6886603-9d2f-4eb2-b667-1971041fa96b}",
    "{e74e57b0-6c6d-44d5-9cda-fb2df5ed7435}", "{f8a0b131-5f68-486c-8040-7e8fc3c85bb6}",
    "{f8a1793b-7873-4046-b2a7-1f318747f427}", "{01a30791-40ae-4653-ab2e-fd210019ae88}",
    "{27fbdb57-b613-4af2-9d7e-4fa7a66c21ad}"};

// A leaf node whose only content is its data text.
Tree Text(const std::string& text) {
  Tree node;
  node.data() = text;
  return node;
}

// Builds a list of unnamed text children in the given order through PushBack.
Tree Array(std::initializer_list<std::string> items) {
  Tree array;
  for (const auto& item : items) PushBack(array, Text(item));
  return array;
}

// Erasing first removes every child already under key, so a repeated call replaces the list
// instead of adding a second one. Building the path with '\0' as separator keeps the whole key as
// one element, so a key containing dots is not split.
void PutArray(Tree& node, const std::string& key, const Tree& array) {
  node.erase(key);
  node.add_child(Tree::path_type(key, '\0'), array);
}

// A WMI property record holding name, type and value as text.
Tree Property(const std::string& name, const std::string& type, const std::string& value) {
  Tree p;
  PutText(p, "name", name);
  PutText(p, "type", type);
  PutText(p, "value", value);
  return p;
}

// Like Property but without a value child. It describes parameters in method signatures, and it
// differs from a property whose value is the empty string, such as PersistentVolumeID.
Tree NullProperty(const std::string& name, const std::string& type) {
  Tree p;
  PutText(p, "name", name);
  PutText(p, "type", type);
  return p;
}

Tree Instance(std::initializer_list<Tree> properties) {
  Tree instance;
  Tree list;
  for (const auto& p : properties) PushBack(list, p);
  PutArray(instance, "properties", list);
  return instance;
}

// The key is stored only when it is non-empty; Win32_USBControllerDevice and Win32_Tpm are built
// without one.
Tree Class(const std::string& name, const std::string& key, std::initializer_list<Tree> instances) {
  Tree cls;
  PutText(cls, "name", name);
  if (!key.empty()) PutText(cls, "key", key);
  Tree list;
  for (const auto& i : instances) PushBack(list, i);
  PutArray(cls, "instances", list);
  return cls;
}

// Namespaces hold classes, which hold instances, which hold properties. boot.cc finds ROOT\CIMV2
// through FindNamed by this name.
Tree Namespace(const std::string& name, std::initializer_list<Tree> classes) {
  Tree ns;
  PutText(ns, "name", name);
  Tree list;
  for (const auto& c : classes) PushBack(list, c);
  PutArray(ns, "classes", list);
  return ns;
}

// Same layout as the CimNow in boot.cc. LastBootUpTime starts at the moment the description is
// written, and boot.cc stamps it again on each boot.
std::string CimNow() {
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  char text[32];
  std::strftime(text, sizeof(text), "%Y%m%d%H%M%S.000000+000", &utc);
  return text;
}

// Builds a WMI object path with the value quoted and with backslashes and quotes escaped. Example:
// class Win32_PnPEntity, key DeviceID and value USB\ROOT_HUB30\4&2F8E5EAA&0&0 give
// Win32_PnPEntity.DeviceID="USB\\ROOT_HUB30\\4&2F8E5EAA&0&0".
std::string Reference(const std::string& cls, const std::string& key, const std::string& value) {
  std::string quoted;
  for (char c : value) {
    if (c == '\\' || c == '"') quoted += '\\';
    quoted += c;
  }
  return cls + "." + key + "=\"" + quoted + "\"";
}

// The profile does not change anything in this namespace.
Tree CimV2(Profile profile) {
  (void)profile;
  // These three device IDs are shared by the association and by the device classes below. That way
  // each reference in Win32_USBControllerDevice names the DeviceID of an instance that exists, and
  // changing an ID here keeps both sides matching.
  const std::string xhci = "PCI\\VEN_8086&DEV_A36D&SUBSYS_86941043&REV_10\\3&11583659&0&A0";
  const std::string root_hub = "USB\\ROOT_HUB30\\4&2F8E5EAA&0&0";
  const std::string usb_keyboard = "USB\\VID_046D&PID_C31C\\5&1A2B3C4D&0&4";
  // A keyless association class whose two instances link the controller to the root hub and to the
  // keyboard.
  Tree assoc_class = Class("Win32_USBControllerDevice", "",
                           {Instance({Property("Antecedent", "reference", Reference("Win32_USBController", "DeviceID", xhci)),
                                      Property("Dependent", "reference", Reference("Win32_PnPEntity", "DeviceID", root_hub))}),
                            Instance({Property("Antecedent", "reference", Reference("Win32_USBController", "DeviceID", xhci)),
                                      Property("Dependent", "reference", Reference("Win32_PnPEntity", "DeviceID", usb_keyboard))})});
  // TotalPhysicalMemory matches totalPhys in System: 17179869184 = 16 × 1073741824 bytes.
  return Namespace(
      "ROOT\\CIMV2",
      {Class("Win32_ComputerSystem", "Name",
             {Instance({Property("Name", "string", "DESKTOP-SIM01"),
                        Property("Manufacturer", "string", "Simulated Systems Inc."),
                        Property("Model", "string", "SimBook 14"),
                        Property("SystemType", "string", "x64-based PC"),
                        Property("TotalPhysicalMemory", "uint64", "17179869184"),
                        Property("PartOfDomain", "boolean", "false")})}),
       Class("Win32_BaseBoard", "Tag",
             {Instance({Property("Tag", "string", "Base Board"),
                        Property("Manufacturer", "string", "Simulated Systems Inc."),
                        Property("Product", "string", "SB14-MB"), Property("Version", "string", "1.0")})}),
       Class("Win32_BIOS", "Name",
             {Instance({Property("Name", "string", "SimBIOS 1.07"),
                        Property("Manufacturer", "string", "Simulated Firmware Ltd."),
                        Property("SMBIOSBIOSVersion", "string", "1.07"),
                        Property("ReleaseDate", "datetime", "20240115000000.000000+000")})}),
       Class("Win32_OperatingSystem", "Name",
             {Instance({Property("Name", "string", "Microsoft Windows 10 Pro|C:\\Windows|\\Device\\Harddisk0\\Partition3"),
                        Property("Caption", "string", "Microsoft Windows 10 Pro"),
                        Property("Version", "string", "10.0.19045"),
                        Property("BuildNumber", "string", "19045"),
                        Property("OSArchitecture", "string", "64-bit"),
                        Property("LastBootUpTime", "datetime", CimNow())})}),
       Class("Win32_Processor", "DeviceID",
             {Instance({Property("DeviceID", "string", "CPU0"),
                        Property("Name", "string", "Simulated x86-64 Processor @ 2.40GHz"),
                        Property("Manufacturer", "string", "GenuineIntel"),
                        Property("NumberOfCores", "uint32", "4"),
                        Property("NumberOfLogicalProcessors", "uint32", "4"),
                        Property("Architecture", "uint16", "9")})}),
       Class("Win32_Keyboard", "DeviceID",
             {Instance({Property("DeviceID", "string", "ACPI\\PNP0303\\4&1D401FB5&0"),
                        Property("Description", "string", "Standard PS/2 Keyboard"),
                        Property("PnPDeviceID", "string", "ACPI\\PNP0303\\4&1D401FB5&0")})}),
       Class("Win32_NetworkAdapter", "DeviceID",
             {Instance({Property("DeviceID", "string", "1"),
                        Property("ProductName", "string", "Intel(R) Ethernet Connection I219-V"),
                        Property("PnPDeviceID", "string", "PCI\\VEN_8086&DEV_15BC&SUBSYS_86721043&REV_10\\3&11583659&0&FE"),
                        Property("PhysicalAdapter", "boolean", "true")}),
              Instance({Property("DeviceID", "string", "2"),
                        Property("ProductName", "string", "WAN Miniport (IP)"),
                        Property("PnPDeviceID", "string", "SWD\\MSRRAS\\MS_NDISWANIP"),
                        Property("PhysicalAdapter", "boolean", "false")})}),
       Class("Win32_USBController", "DeviceID",
             {Instance({Property("DeviceID", "string", xhci),
                        Property("Caption", "string", "Intel(R) USB 3.1 eXtensible Host Controller - 1.10 (Microsoft)"),
                        Property("PnPDeviceID", "string", xhci)})}),
       Class("Win32_PnPEntity", "DeviceID",
             {Instance({Property("DeviceID", "string", root_hub), Property("Caption", "string", "USB Root Hub (USB 3.0)"),
                        Property("PnPDeviceID", "string", root_hub)}),
              Instance({Property("DeviceID", "string", usb_keyboard), Property("Caption", "string", "USB Input Device"),
                        Property("PnPDeviceID", "string", usb_keyboard)})}),
       assoc_class,
       Class("Win32_DiskDrive", "DeviceID",
             {Instance({Property("DeviceID", "string", "\\\\.\\PHYSICALDRIVE0"),
                        Property("Index", "uint32", "0"),
                        Property("Model", "string", "SIM SSD 256GB"),
                        Property("InterfaceType", "string", "SCSI"),
                        Property("MediaType", "string", "Fixed hard disk media"),
                        Property("PNPDeviceID", "string", "SCSI\\DISK&VEN_SIM&PROD_SSD\\4&2B3A4C5D&0&000000")})})});
}

// A namespace with one volume whose class also carries methods; each method lists its parameters
// and a single canned result.
Tree BitLocker() {
  Tree cls = Class("Win32_EncryptableVolume", "DeviceID",
                   {Instance({Property("DeviceID", "string", "\\\\?\\Volume{3f1a9c52-0000-0000-0000-100000000000}\\"),
                              Property("DriveLetter", "string", "C:"),
                              Property("ProtectionStatus", "uint32", "0"),
                              Property("PersistentVolumeID", "string", "")})});
  // Methods with the outputs of a volume that BitLocker does not protect.
  auto method = [](const std::string& name, std::initializer_list<Tree> in,
                   std::initializer_list<Tree> out, Tree result) {
    // Builds one method from its name, an in list only when there are inputs, the out signature
    // and a results list holding exactly one result.
    Tree m;
    PutText(m, "name", name);
    Tree ins, outs, results;
    for (const auto& p : in) PushBack(ins, p);
    for (const auto& p : out) PushBack(outs, p);
    PushBack(results, result);
    if (!ins.empty()) PutArray(m, "in", ins);
    PutArray(m, "out", outs);
    PutArray(m, "results", results);
    return m;
  };
  // A result is nothing more than an out list of property values.
  auto result = [](std::initializer_list<Tree> out) {
    Tree r, list;
    for (const auto& p : out) PushBack(list, p);
    PutArray(r, "out", list);
    return r;
  };
  Tree methods;
  PushBack(methods, method("GetConversionStatus", {NullProperty("PrecisionFactor", "uint32")},
                           {NullProperty("ConversionStatus", "uint32"), NullProperty("EncryptionPercentage", "uint32"),
                            NullProperty("ReturnValue", "uint32")},
                           result({Property("ConversionStatus", "uint32", "0"),
                                   Property("EncryptionPercentage", "uint32", "0"),
                                   Property("ReturnValue", "uint32", "0")})));
  // Built by hand because Property holds only scalar text. VolumeKeyProtectorID is added as a
  // string[] whose value is an empty array, so the call reports no protectors.
  Tree no_protectors = result({Property("ReturnValue", "uint32", "0")});
  {
    Tree ids;
    PutText(ids, "name", "VolumeKeyProtectorID");
    PutText(ids, "type", "string[]");
    PutArray(ids, "value", Tree());
    // Fetches the out list that result created, using the same single-element path form as
    // PutArray.
    Tree& out = no_protectors.get_child(Tree::path_type("out", '\0'));
    PushBack(out, ids);
  }
  PushBack(methods, method("GetKeyProtectors", {NullProperty("KeyProtectorType", "uint32")},
                           {NullProperty("VolumeKeyProtectorID", "string[]"), NullProperty("ReturnValue", "uint32")},
                           no_protectors));
  PushBack(methods, method("GetKeyProtectorType", {NullProperty("VolumeKeyProtectorID", "string")},
                           {NullProperty("KeyProtectorType", "uint32"), NullProperty("ReturnValue", "uint32")},
                           result({Property("ReturnValue", "uint32", "2150694920")})));
  PutArray(cls, "methods", methods);
  // Created with no classes; the PutArray below replaces that empty list with the one class.
  Tree ns = Namespace("ROOT\\CIMV2\\Security\\MicrosoftVolumeEncryption", {});
  Tree classes;
  PushBack(classes, cls);
  PutArray(ns, "classes", classes);
  return ns;
}

// A TPM namespace with one keyless instance of fixed values.
Tree Tpm() {
  return Namespace("ROOT\\CIMV2\\Security\\MicrosoftTpm",
                   {Class("Win32_Tpm", "",
                          {Instance({Property("IsActivated_InitialValue", "boolean", "true"),
                                     Property("IsEnabled_InitialValue", "boolean", "true"),
                                     Property("IsOwned_InitialValue", "boolean", "true"),
                                     Property("SpecVersion", "string", "2.0, 0, 1.38"),
                                     Property("ManufacturerVersion", "string", "7.85.4555.0"),
                                     Property("ManufacturerVersionInfo", "string", "SLB9670"),
                                     Property("ManufacturerId", "uint32", "1229346816")})})});
}

// A storage namespace with a single physical disk whose FriendlyName matches the Win32_DiskDrive
// Model in CimV2.
Tree Storage() {
  return Namespace("ROOT\\Microsoft\\Windows\\Storage",
                   {Class("MSFT_PhysicalDisk", "ObjectId",
                          {Instance({Property("ObjectId", "string", "{1}\\\\DESKTOP-SIM01\\root/Microsoft/Windows/Storage/Providers_v2\\SPACES_PhysicalDisk.ObjectId=\"{0}\""),
                                     Property("DeviceId", "string", "0"),
                                     Property("Description", "string", ""),
                                     Property("FriendlyName", "string", "SIM SSD 256GB"),
                                     Property("MediaType", "uint16", "4"),
                                     Property("BusType", "uint16", "11")})})});
}

// One EFI load option: attributes, device path length, description, device path.
std::vector<std::uint8_t> LoadOption(const std::u16string& description, const std::u16string& file) {
  // The helper lambdas write every multi-byte field little-endian.
  std::vector<std::uint8_t> out;
  auto u16 = [&](std::uint16_t v) { out.push_back(v & 0xFF); out.push_back(v >> 8); };
  auto u32 = [&](std::uint32_t v) { for (int i = 0; i < 4; ++i) out.push_back((v >> (8 * i)) & 0xFF); };
  auto u64 = [&](std::uint64_t v) { for (int i = 0; i < 8; ++i) out.push_back((v >> (8 * i)) & 0xFF); };
  // The file path node is a 4-byte header plus the path in UTF-16 with its NUL. For
  // \EFI\Microsoft\Boot\bootmgfw.efi, which has 32 characters, that is 4 + 33 × 2 = 70 bytes.
  const std::uint16_t file_node = static_cast<std::uint16_t>(4 + (file.size() + 1) * 2);
  // The device path length counts only the nodes: the 42-byte hard drive node, the file node and
  // the 4-byte end node, giving 116 for the example above. The description lies outside this
  // count.
  const std::uint16_t path_length = static_cast<std::uint16_t>(42 + file_node + 4);
  u32(1);  // LOAD_OPTION_ACTIVE
  u16(path_length);
  // The description is UTF-16 followed by a NUL.
  for (char16_t c : description) u16(c);
  u16(0);
  // Hard drive media node: partition 1 of a GPT disk.
  out.push_back(4), out.push_back(1), u16(42);
  // The node totals 42 bytes: a 4-byte header, then 4 + 8 + 8 bytes for the partition number,
  // start and size, 16 signature bytes A0 to AF, and two closing bytes.
  u32(1), u64(2048), u64(204800);
  for (int i = 0; i < 16; ++i) out.push_back(static_cast<std::uint8_t>(0xA0 + i));
  out.push_back(2), out.push_back(2);
  // File path node.
  out.push_back(4), out.push_back(4), u16(file_node);
  for (char16_t c : file) u16(c);
  u16(0);
  // End of the device path.
  out.push_back(0x7F), out.push_back(0xFF), u16(4);
  return out;
}

// Each variable is filed under kEfiGlobalVariable, with its attributes in decimal and its data as
// hex text from HexEncode.
Tree Variable(const std::string& name, std::uint32_t attributes, const std::vector<std::uint8_t>& data) {
  Tree v;
  PutText(v, "name", name);
  PutText(v, "guid", kEfiGlobalVariable);
  PutText(v, "attributes", std::to_string(attributes));
  PutText(v, "data", HexEncode(data.data(), data.size()));
  return v;
}

// The BIOS profile gets only its type and no variables; every other profile is UEFI.
Tree Firmware(Profile profile) {
  Tree firmware;
  if (profile == Profile::Windows10x64Bios) {
    PutText(firmware, "type", "bios");
    return firmware;
  }
  PutText(firmware, "type", "uefi");
  Tree variables;
  // BootOrder holds the little-endian 16-bit numbers 0x0000 then 0x0001, naming Boot0000 and
  // Boot0001 in that order. The two zero bytes of BootCurrent name Boot0000.
  PushBack(variables, Variable("BootOrder", 7, {0x00, 0x00, 0x01, 0x00}));
  PushBack(variables, Variable("Boot0000", 7, LoadOption(u"Windows Boot Manager", u"\\EFI\\Microsoft\\Boot\\bootmgfw.efi")));
  PushBack(variables, Variable("Boot0001", 7, LoadOption(u"UEFI Shell", u"\\EFI\\Boot\\shellx64.efi")));
  PushBack(variables, Variable("BootCurrent", 6, {0x00, 0x00}));
  PushBack(variables, Variable("SecureBoot", 6, {0x01}));
  PushBack(variables, Variable("SetupMode", 6, {0x00}));
  PutArray(firmware, "variables", variables);
  return firmware;
}

// Service type, error control and account are fixed. Start and state are stored as the caller's
// numbers in decimal, and dependencies as a text list.
Tree Service(const std::string& name, const std::string& display, unsigned start, unsigned state,
             const std::string& binary, std::initializer_list<std::string> dependencies) {
  Tree s;
  PutText(s, "name", name);
  PutText(s, "displayName", display);
  PutText(s, "type", "32");
  PutText(s, "startType", std::to_string(start));
  PutText(s, "errorControl", "1");
  PutText(s, "state", std::to_string(state));
  PutText(s, "binaryPath", binary);
  PutText(s, "startName", "LocalSystem");
  PutArray(s, "dependencies", Array(dependencies));
  return s;
}

// Writes registry keys and values into the description. The three values written with the extra
// argument 2 are exactly the ones whose text holds %NAME% references.
void Registry(Tree& d) {
  const std::string nt = std::string(kHklm) + "\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";
  PutRegistryString(d, nt, "EditionID", "Professional");
  PutRegistryString(d, nt, "ProductName", "Windows 10 Pro");
  PutRegistryString(d, nt, "CurrentBuild", "19045");
  PutRegistryString(d, nt, "DisplayVersion", "22H2");
  PutRegistryString(d, nt, "InstallationType", "Client");
  PutRegistryString(d, nt, "SystemRoot", "C:\\Windows");
  PutRegistryString(d, std::string(kHklm) + "\\SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Environment",
                    "PROCESSOR_ARCHITECTURE", "AMD64");
  PutRegistryString(d, std::string(kHklm) + "\\SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Environment",
                    "windir", "%SystemRoot%", 2);
  const std::string providers =
      std::string(kHklm) + "\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Authentication\\Credential Providers";
  // Each inbox provider gets an empty key. {60b78e88-ead8-445c-9cfd-0b87f74ea6cd} also gets a
  // default value, appears in upper case as LastLoggedOnProvider, and has an InprocServer32 entry
  // under HKEY_CLASSES_ROOT.
  for (const char* guid : kInboxCredentialProviders) PutRegistryKey(d, providers + "\\" + guid);
  PutRegistryString(d, providers + "\\{60b78e88-ead8-445c-9cfd-0b87f74ea6cd}", "", "PasswordProvider");
  PutRegistryString(d, std::string(kHklm) + "\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Authentication\\LogonUI",
                    "LastLoggedOnProvider", "{60B78E88-EAD8-445C-9CFD-0B87F74EA6CD}");
  PutRegistryString(d, "HKEY_CLASSES_ROOT\\CLSID\\{60b78e88-ead8-445c-9cfd-0b87f74ea6cd}\\InprocServer32", "",
                    "%SystemRoot%\\system32\\credprovs.dll", 2);
  // These are the same two paths as kRunOnceKeys in boot.cc, which BootMachine enumerates; both
  // start empty.
  PutRegistryKey(d, std::string(kHklm) + "\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\RunOnce");
  PutRegistryKey(d, std::string(kHklm) + "\\SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\RunOnce");
  PutRegistryDword(d, std::string(kHklm) + "\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Policies\\Explorer",
                   "NoDriveTypeAutoRun", 0x91);
  PutRegistryString(d, "HKEY_CURRENT_USER\\Environment", "TEMP", "%USERPROFILE%\\AppData\\Local\\Temp", 2);
}

// ChildOrCreate keeps whatever else is already under system, while each PutText or PutArray here
// overwrites only its own entry.
void System(Tree& d) {
  Tree& s = ChildOrCreate(d, "system");
  PutText(s, "computerName", "DESKTOP-SIM01");
  PutText(s, "domain", "");
  PutText(s, "userName", "Administrator");
  // wow64Process matches the environment below, where PROCESSOR_ARCHITECTURE is x86 and
  // PROCESSOR_ARCHITEW6432 is AMD64. The registry's Session Manager environment, by contrast, says
  // AMD64.
  PutText(s, "wow64Process", "true");
  PutText(s, "windowsDirectory", "C:\\Windows");
  Tree& os = ChildOrCreate(s, "os");
  for (auto [k, v] : {std::pair{"major", "10"}, {"minor", "0"}, {"build", "19045"}, {"platformId", "2"},
                      {"servicePackMajor", "0"}, {"servicePackMinor", "0"}, {"suiteMask", "256"},
                      {"productType", "1"}}) {
    PutText(os, k, v);
  }
  PutText(os, "servicePack", "");
  Tree& cpu = ChildOrCreate(s, "processor");
  PutText(cpu, "architecture", "9");
  PutText(cpu, "count", "4");
  PutText(cpu, "level", "6");
  PutText(cpu, "revision", "40458");
  PutArray(cpu, "features", Array({"2", "3", "6", "7", "8", "9", "10", "12", "13", "17", "20", "23"}));
  Tree& memory = ChildOrCreate(s, "memory");
  // 16 × 1073741824 bytes, the same as TotalPhysicalMemory in CimV2; availPhys is 10 × 1073741824.
  PutText(memory, "totalPhys", "17179869184");
  PutText(memory, "availPhys", "10737418240");
  Tree metrics;
  // Each metric is stored as an index and value pair in decimal text.
  for (auto [index, value] : {std::pair{0, 1920}, {1, 1080}, {80, 1}}) {
    Tree m;
    PutText(m, "index", std::to_string(index));
    PutText(m, "value", std::to_string(value));
    PushBack(metrics, m);
  }
  PutArray(s, "systemMetrics", metrics);
  Tree& zone = ChildOrCreate(s, "timeZone");
  PutText(zone, "keyName", "UTC");
  PutText(zone, "standardName", "Coordinated Universal Time");
  PutText(zone, "daylightName", "Coordinated Universal Time");
  PutText(zone, "bias", "0");
  PutText(zone, "standardBias", "0");
  PutText(zone, "daylightBias", "0");
  Tree folders, folder;
  PutText(folder, "id", "{62AB5D82-FDC1-4DC3-A9DD-070D1D495D97}");
  PutText(folder, "path", "C:\\ProgramData");
  PushBack(folders, folder);
  PutArray(s, "knownFolders", folders);
  PutArray(s, "searchPath", Array({"C:\\Windows\\system32", "C:\\Windows\\system", "C:\\Windows",
                                   "C:\\Windows\\System32\\Wbem"}));
  // Includes the credprovs.dll that the InprocServer32 value in Registry names, with SystemRoot
  // being C:\Windows.
  PutArray(s, "files", Array({"C:\\Windows\\system32\\credprovs.dll", "C:\\Windows\\system32\\authui.dll",
                              "C:\\Windows\\system32\\SmartcardCredentialProvider.dll",
                              "C:\\Windows\\system32\\BioCredProv.dll", "C:\\Windows\\system32\\ngccredprov.dll",
                              "C:\\Windows\\system32\\kernel32.dll", "C:\\Windows\\system32\\ntdll.dll",
                              "C:\\Windows\\explorer.exe", "C:\\Windows\\notepad.exe"}));
  Tree& environment = ChildOrCreate(s, "environment");
  for (auto [k, v] : {std::pair{"SystemRoot", "C:\\Windows"}, {"windir", "C:\\Windows"},
                      {"SystemDrive", "C:"}, {"ProgramData", "C:\\ProgramData"},
                      {"ProgramFiles", "C:\\Program Files"}, {"ProgramFiles(x86)", "C:\\Program Files (x86)"},
                      {"USERPROFILE", "C:\\Users\\Administrator"}, {"TEMP", "C:\\Users\\Administrator\\AppData\\Local\\Temp"},
                      {"PROCESSOR_ARCHITECTURE", "x86"}, {"PROCESSOR_ARCHITEW6432", "AMD64"}}) {
    PutText(environment, k, v);
  }
}

// Marks the account as administrator and elevated, and lists each privilege with an enabled flag.
// Only SeChangeNotifyPrivilege, SeImpersonatePrivilege and SeCreateGlobalPrivilege are true.
void Security(Tree& d) {
  Tree& security = ChildOrCreate(d, "security");
  PutText(security, "administrator", "true");
  PutText(security, "elevated", "true");
  Tree privileges;
  for (auto [name, enabled] :
       {std::pair{"SeIncreaseQuotaPrivilege", false}, {"SeSecurityPrivilege", false},
        {"SeTakeOwnershipPrivilege", false}, {"SeLoadDriverPrivilege", false},
        {"SeSystemProfilePrivilege", false}, {"SeSystemtimePrivilege", false},
        {"SeProfileSingleProcessPrivilege", false}, {"SeIncreaseBasePriorityPrivilege", false},
        {"SeCreatePagefilePrivilege", false}, {"SeBackupPrivilege", false},
        {"SeRestorePrivilege", false}, {"SeShutdownPrivilege", false}, {"SeDebugPrivilege", false},
        {"SeSystemEnvironmentPrivilege", false}, {"SeChangeNotifyPrivilege", true},
        {"SeRemoteShutdownPrivilege", false}, {"SeUndockPrivilege", false},
        {"SeManageVolumePrivilege", false}, {"SeImpersonatePrivilege", true},
        {"SeCreateGlobalPrivilege", true}, {"SeIncreaseWorkingSetPrivilege", false},
        {"SeTimeZonePrivilege", false}, {"SeCreateSymbolicLinkPrivilege", false},
        {"SeDelegateSessionUserImpersonatePrivilege", false}}) {
    Tree p;
    PutText(p, "name", name);
    PutText(p, "enabled", enabled ? "true" : "false");
    PushBack(privileges, p);
  }
  PutArray(security, "privileges", privileges);
}

}  // namespace

// Fills a description in a fixed order. system, security, ui and power are merged through
// ChildOrCreate, while services, wmi and firmware are replaced whole, so any earlier contents of
// those three are lost.
void WriteDefaultSystemDescription(Description& description, Profile profile) {
  System(description);
  Registry(description);
  Tree services;
  PushBack(services, Service("defragsvc", "Optimize drives", 3, 1,
                             "C:\\Windows\\system32\\svchost.exe -k defragsvc", {"RPCSS"}));
  PushBack(services, Service("Winmgmt", "Windows Management Instrumentation", 2, 4,
                             "C:\\Windows\\system32\\svchost.exe -k netsvcs -p", {"RPCSS"}));
  PushBack(services, Service("EventLog", "Windows Event Log", 2, 4,
                             "C:\\Windows\\System32\\svchost.exe -k LocalServiceNetworkRestricted -p", {}));
  PutArray(description, "services", services);
  Tree wmi, namespaces;
  PushBack(namespaces, CimV2(profile));
  // CIMV2 is pushed first, but boot.cc looks it up by name, not by position.
  PushBack(namespaces, BitLocker());
  PushBack(namespaces, Tpm());
  PushBack(namespaces, Namespace("ROOT\\WMI", {}));
  PushBack(namespaces, Storage());
  PutArray(wmi, "namespaces", namespaces);
  // Erased first so the description ends with exactly one wmi child, and the same goes for
  // firmware below.
  description.erase("wmi");
  description.add_child(Tree::path_type("wmi", '\0'), wmi);
  description.erase("firmware");
  description.add_child(Tree::path_type("firmware", '\0'), Firmware(profile));
  Security(description);
  Tree& ui = ChildOrCreate(description, "ui");
  // Any stored answers are dropped.
  ui.erase("answers");
  Tree& power = ChildOrCreate(description, "power");
  // The machine starts with no reboot pending; ClearRebootRequest in boot.cc reads and resets this
  // same flag.
  PutText(power, "rebootRequested", "false");
}

}  // namespace platform::sim
