/*
 * Checks the simulated COM and WMI layer: per-thread COM initialisation, GUID text, VARIANT
 * conversions, and WMI namespaces, WQL queries, associators and method calls answered from the
 * machine description. The SimWmi fixture builds a TempMachine, then in SetUp initialises COM,
 * creates the locator, connects to ROOT\CIMV2 and sets its proxy blanket; TearDown undoes the COM
 * initialisation. Tests connect further namespaces through Connect and drain queries through Query
 * into object lists, and then read properties or call methods on those objects. The method test
 * without the fixture does its own setup in the same order: machine, COM initialisation, locator,
 * connection.
 */
#include "platform/wmi.h"
#include "sim_machine_fixture.h"

#include <gtest/gtest.h>

#include <thread>

namespace platform::sim {
namespace {

using testing::TempMachine;

TEST(SimCom, InitialisationIsCountedPerThreadWithItsModel) {
  // Runs on a fresh thread so that its COM counts and apartment model start empty and do not
  // affect other tests.
  std::thread([] {
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_FALSE);
    // A call with a different model is refused and not counted: after one CoUninitialize the
    // thread is still initialised, and only the second one clears it.
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), RPC_E_CHANGED_MODE);
    CoUninitialize();
    EXPECT_TRUE(IsComInitializedOnThisThread());
    CoUninitialize();
    EXPECT_FALSE(IsComInitializedOnThisThread());
    // Once the count reaches zero, the thread may choose the other model, which then locks out the
    // first one in the same way.
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), RPC_E_CHANGED_MODE);
    CoUninitialize();
    std::shared_ptr<WbemLocator> locator;
    // After the last CoUninitialize, creating a locator reports CO_E_NOTINITIALIZED.
    EXPECT_EQ(CoCreateWbemLocator(&locator), CO_E_NOTINITIALIZED);
  }).join();
}

TEST(SimCom, GuidTextRoundTrips) {
  GUID guid{};
  ASSERT_TRUE(GuidFromString(u"{8be4df61-93ca-11d2-aa0d-00e098032b8c}", guid));
  char16_t text[64] = {};
  // 39 is the 38 characters of the braced form plus the terminator, and the digits come back in
  // upper case even when parsed from lower case.
  EXPECT_EQ(StringFromGUID2(guid, text, 64), 39);
  EXPECT_EQ(std::u16string(text), u"{8BE4DF61-93CA-11D2-AA0D-00E098032B8C}");
  // A 38-character buffer has no room for the terminator, so nothing is written and 0 is returned.
  EXPECT_EQ(StringFromGUID2(guid, text, 38), 0);
  for (const char16_t* bad : {u"8BE4DF61-93CA-11D2-AA0D-00E098032B8C", u"{8BE4DF61-93CA-11D2-AA0D-00E098032B8G}",
                              u"{8BE4DF61993CA-11D2-AA0D-00E098032B8C}", u""}) {
    EXPECT_FALSE(GuidFromString(bad, guid));
  }
}

TEST(SimCom, VariantConversionsFollowTheWmiDelivery) {
  VARIANT i4;
  i4.vt = VT_I4;
  i4.integer = 42;
  VARIANT out;
  ASSERT_EQ(VariantChangeType(&out, &i4, 0, VT_UINT), S_OK);
  EXPECT_EQ(out.unsigned_integer, 42u);
  i4.integer = -1;
  // A negative value cannot become an unsigned one, so the change fails with DISP_E_OVERFLOW.
  EXPECT_EQ(VariantChangeType(&out, &i4, 0, VT_UINT), DISP_E_OVERFLOW);
  VARIANT text;
  text.vt = VT_BSTR;
  // The largest 64-bit unsigned value as text, the way WMI delivers uint64 properties, parses into
  // all bits set.
  text.text = u"18446744073709551615";
  ASSERT_EQ(VariantChangeType(&out, &text, 0, VT_UI8), S_OK);
  EXPECT_EQ(out.unsigned_integer, ~std::uint64_t{0});
  text.text = u"12abc";
  EXPECT_EQ(VariantChangeType(&out, &text, 0, VT_UI8), DISP_E_TYPEMISMATCH);
  VARIANT null;
  null.vt = VT_NULL;
  EXPECT_EQ(VariantChangeType(&out, &null, 0, VT_BSTR), DISP_E_TYPEMISMATCH);
  ASSERT_EQ(VariantChangeType(&out, &i4, 0, VT_BOOL), S_OK);
  // Any non-zero integer, here -1, converts to VARIANT_TRUE.
  EXPECT_EQ(out.integer, VARIANT_TRUE);
}

class SimWmi : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    std::shared_ptr<WbemLocator> locator;
    ASSERT_EQ(CoCreateWbemLocator(&locator), S_OK);
    locator_ = locator;
    cimv2_ = Connect(u"ROOT\\CIMV2");
    ASSERT_NE(cimv2_, nullptr);
    ASSERT_EQ(CoSetProxyBlanket(cimv2_, RPC_C_AUTHN_WINNT, RPC_C_AUTHZ_NONE, nullptr, RPC_C_AUTHN_LEVEL_CALL,
                                RPC_C_IMP_LEVEL_IMPERSONATE, nullptr, EOAC_NONE),
              S_OK);
  }
  // Balances the CoInitializeEx in SetUp; the services and locator shared_ptrs are still held at
  // that point.
  void TearDown() override { CoUninitialize(); }

  // Returns null when the connection fails and keeps the HRESULT in last_hr_ so tests can check
  // why.
  std::shared_ptr<WbemServices> Connect(const char16_t* name) {
    std::shared_ptr<WbemServices> services;
    last_hr_ = locator_->ConnectServer(name, nullptr, nullptr, nullptr, 0, nullptr, nullptr, &services);
    return services;
  }
  // Appends every returned object to objects; an ExecQuery failure is returned at once with
  // objects untouched.
  HResult Query(const std::shared_ptr<WbemServices>& services, const std::u16string& wql,
                std::vector<WbemObjectPtr>& objects) {
    std::shared_ptr<EnumWbemClassObject> enumerator;
    const HResult hr = services->ExecQuery(u"WQL", wql.c_str(), WBEM_FLAG_RETURN_IMMEDIATELY | WBEM_FLAG_FORWARD_ONLY,
                                           nullptr, &enumerator);
    if (hr != S_OK) return hr;
    for (;;) {
      WbemObjectPtr object;
      std::uint32_t returned = 0;
      const HResult next = enumerator->Next(WBEM_INFINITE, 1, &object, &returned);
      // Next returns one object at a time; zero returned ends the loop, and WBEM_S_FALSE at that
      // point means normal end of data, so it becomes S_OK while any other code is passed on.
      if (returned == 0) return next == WBEM_S_FALSE ? S_OK : next;
      objects.push_back(object);
    }
  }
  // Reads a property that the caller expects to be text; a failed Get is recorded as a test
  // failure.
  static std::u16string Text(const WbemObjectPtr& object, const char16_t* name) {
    VARIANT v;
    EXPECT_EQ(object->Get(name, 0, &v, nullptr, nullptr), S_OK);
    return v.text;
  }

  // Constructed before SetUp runs, so the machine description is in place when the locator
  // connects.
  TempMachine machine_;
  std::shared_ptr<WbemLocator> locator_;
  std::shared_ptr<WbemServices> cimv2_;
  HResult last_hr_ = S_OK;
};

TEST_F(SimWmi, NamespacesAreFoundCaseInsensitivelyAndMissingOnesRefused) {
  EXPECT_NE(Connect(u"Root\\CIMV2\\Security\\MicrosoftVolumeEncryption"), nullptr);
  // Namespace names are matched without regard to case, and forward slashes are accepted as
  // separators.
  EXPECT_NE(Connect(u"root/cimv2"), nullptr);
  EXPECT_EQ(Connect(u"ROOT\\NoSuchNamespace"), nullptr);
  EXPECT_EQ(last_hr_, WBEM_E_INVALID_NAMESPACE);
}

TEST_F(SimWmi, SelectReturnsInstancesWithWmiDeliveredTypes) {
  std::vector<WbemObjectPtr> objects;
  ASSERT_EQ(Query(cimv2_, u"SELECT * FROM Win32_NetworkAdapter", objects), S_OK);
  ASSERT_EQ(objects.size(), 2u);
  VARIANT physical;
  CIMTYPE type = 0;
  ASSERT_EQ(objects[0]->Get(u"PhysicalAdapter", 0, &physical, &type, nullptr), S_OK);
  EXPECT_EQ(physical.vt, VT_BOOL);
  EXPECT_EQ(type, CIM_BOOLEAN);
  VARIANT missing;
  EXPECT_EQ(objects[0]->Get(u"NoSuchProperty", 0, &missing, nullptr, nullptr), WBEM_E_NOT_FOUND);

  objects.clear();
  ASSERT_EQ(Query(cimv2_, u"select * from win32_computersystem", objects), S_OK);
  ASSERT_EQ(objects.size(), 1u);
  VARIANT memory;
  ASSERT_EQ(objects[0]->Get(u"TotalPhysicalMemory", 0, &memory, nullptr, nullptr), S_OK);
  EXPECT_EQ(memory.vt, VT_BSTR);  // uint64 travels as text
  EXPECT_EQ(memory.text, u"17179869184");
}

TEST_F(SimWmi, WhereClauseUnescapesValuesAndMatchesTypes) {
  std::vector<WbemObjectPtr> objects;
  // WQL strings are backslash-escaped: the WQL text \\\\.\\PHYSICALDRIVE0 unescapes to the device
  // ID \\.\PHYSICALDRIVE0.
  ASSERT_EQ(Query(cimv2_, u"SELECT * FROM Win32_DiskDrive WHERE DeviceID=\"\\\\\\\\.\\\\PHYSICALDRIVE0\"", objects), S_OK);
  ASSERT_EQ(objects.size(), 1u);
  EXPECT_EQ(Text(objects[0], u"DeviceID"), u"\\\\.\\PHYSICALDRIVE0");
  objects.clear();
  ASSERT_EQ(Query(cimv2_, u"SELECT * FROM Win32_DiskDrive WHERE DeviceID=\"\\\\.\\PHYSICALDRIVE0\"", objects), S_OK);
  EXPECT_TRUE(objects.empty());  // unescaped backslashes mean something else
  objects.clear();
  // A bare TRUE matches a boolean property, and a single-quoted string is accepted as well as a
  // double-quoted one.
  ASSERT_EQ(Query(cimv2_, u"SELECT * FROM Win32_NetworkAdapter WHERE PhysicalAdapter = TRUE AND DeviceID='1'", objects), S_OK);
  EXPECT_EQ(objects.size(), 1u);
  objects.clear();
  // Index is matched as a number against the unquoted 0.
  ASSERT_EQ(Query(cimv2_, u"SELECT * FROM Win32_DiskDrive WHERE Index = 0", objects), S_OK);
  EXPECT_EQ(objects.size(), 1u);
}

TEST_F(SimWmi, MalformedOrUnknownQueriesGiveTheWbemErrors) {
  struct Case {
    const char16_t* wql;
    HResult expected;
  };
  const Case cases[] = {
      {u"", WBEM_E_INVALID_QUERY},
      {u"SELECT", WBEM_E_INVALID_QUERY},
      {u"SELECT * FROM", WBEM_E_INVALID_QUERY},
      {u"SELECT * FROM Win32_DiskDrive WHERE", WBEM_E_INVALID_QUERY},
      {u"SELECT * FROM Win32_DiskDrive WHERE DeviceID=\"unterminated", WBEM_E_INVALID_QUERY},
      {u"SELECT * FROM Win32_DiskDrive WHERE DeviceID=\"x\" OR", WBEM_E_INVALID_QUERY},
      {u"SELECT * FROM Win32_DiskDrive WHERE NoSuchProperty=1", WBEM_E_INVALID_QUERY},
      {u"DELETE FROM Win32_DiskDrive", WBEM_E_INVALID_QUERY},
      {u"ASSOCIATORS OF {Win32_USBController.DeviceID=\"x\"", WBEM_E_INVALID_QUERY},
      {u"ASSOCIATORS OF {Win32_USBController.DeviceID=\"x\"}WHERE Foo=Bar", WBEM_E_INVALID_QUERY},
      {u"SELECT * FROM Win32_NoSuchClass", WBEM_E_INVALID_CLASS},
      {u"ASSOCIATORS OF {Win32_USBController.DeviceID=\"none\"}WHERE AssocClass=Win32_USBControllerDevice",
       WBEM_E_NOT_FOUND},
  };
  for (const Case& c : cases) {
    std::vector<WbemObjectPtr> objects;
    // On failure the query's length is printed, so the failing case can be told apart.
    EXPECT_EQ(Query(cimv2_, c.wql, objects), c.expected) << std::string(c.wql, c.wql + std::char_traits<char16_t>::length(c.wql)).size();
  }
  std::shared_ptr<EnumWbemClassObject> enumerator;
  // Only the "WQL" query language is accepted.
  EXPECT_EQ(cimv2_->ExecQuery(u"SQL", u"SELECT * FROM Win32_BIOS", 0, nullptr, &enumerator), WBEM_E_INVALID_QUERY_TYPE);
}

TEST_F(SimWmi, AssociatorsFollowTheAssociationClass) {
  std::vector<WbemObjectPtr> controllers;
  ASSERT_EQ(Query(cimv2_, u"SELECT * FROM Win32_USBController", controllers), S_OK);
  ASSERT_EQ(controllers.size(), 1u);
  std::u16string escaped;
  for (char16_t c : Text(controllers[0], u"DeviceID")) {
    // Backslashes and quotes in the ID are prefixed with a backslash before the ID goes inside the
    // quoted key of the object path.
    if (c == u'\\' || c == u'"') escaped += u'\\';
    escaped += c;
  }
  std::vector<WbemObjectPtr> devices;
  ASSERT_EQ(Query(cimv2_, u"ASSOCIATORS OF {Win32_USBController.DeviceID=\"" + escaped +
                              u"\"}WHERE AssocClass=Win32_USBControllerDevice",
                  devices),
            S_OK);
  ASSERT_EQ(devices.size(), 2u);
  // The second associated object is a Win32_PnPEntity, as its __CLASS shows.
  EXPECT_EQ(Text(devices[1], u"Caption"), u"USB Input Device");
  EXPECT_EQ(Text(devices[1], u"__CLASS"), u"Win32_PnPEntity");
}

TEST_F(SimWmi, BitLockerMethodsAnswerFromTheDescription) {
  auto bitlocker = Connect(u"Root\\CIMV2\\Security\\MicrosoftVolumeEncryption");
  ASSERT_NE(bitlocker, nullptr);
  std::vector<WbemObjectPtr> volumes;
  ASSERT_EQ(Query(bitlocker, u"SELECT * FROM Win32_EncryptableVolume", volumes), S_OK);
  ASSERT_EQ(volumes.size(), 1u);
  const std::u16string path = Text(volumes[0], u"__PATH");
  // __PATH carries the namespace, the class and the escaped key, so it can be passed straight back
  // to ExecMethod.
  EXPECT_NE(path.find(u":Win32_EncryptableVolume.DeviceID=\"\\\\\\\\?\\\\Volume{"), std::u16string::npos);

  WbemObjectPtr out;
  // A method with no input object still answers from the description; the status comes back as
  // VT_I4.
  ASSERT_EQ(bitlocker->ExecMethod(path.c_str(), u"GetConversionStatus", 0, nullptr, nullptr, &out, nullptr), S_OK);
  VARIANT status;
  ASSERT_EQ(out->Get(u"ConversionStatus", 0, &status, nullptr, nullptr), S_OK);
  EXPECT_EQ(status.vt, VT_I4);
  EXPECT_EQ(status.integer, 0);

  WbemObjectPtr cls, in_signature, in;
  ASSERT_EQ(bitlocker->GetObject(u"Win32_EncryptableVolume", 0, nullptr, &cls, nullptr), S_OK);
  ASSERT_EQ(cls->GetMethod(u"GetKeyProtectors", 0, &in_signature, nullptr), S_OK);
  ASSERT_NE(in_signature, nullptr);
  // The input object is spawned from the method's input signature, taken from the class object
  // rather than from the instance.
  ASSERT_EQ(in_signature->SpawnInstance(0, &in), S_OK);
  ASSERT_EQ(bitlocker->ExecMethod(path.c_str(), u"GetKeyProtectors", 0, nullptr, in.get(), &out, nullptr), S_OK);
  VARIANT ids;
  ASSERT_EQ(out->Get(u"VolumeKeyProtectorID", 0, &ids, nullptr, nullptr), S_OK);
  EXPECT_EQ(ids.vt, VT_ARRAY | VT_BSTR);
  EXPECT_TRUE(ids.texts.empty());
  // A method with no description entry is refused with WBEM_E_INVALID_METHOD.
  EXPECT_EQ(bitlocker->ExecMethod(path.c_str(), u"Encrypt", 0, nullptr, nullptr, &out, nullptr), WBEM_E_INVALID_METHOD);
}

TEST(SimWmiMethods, CannedResultsAreChosenByTheirInputs) {
  TempMachine machine(Profile::Windows10x64Uefi, [](Description& d) {
    // Two protectors on the volume, each with its own type.
    std::stringstream json(R"({
      "name": "GetKeyProtectorType",
      "results": [
        {"when": [{"name": "VolumeKeyProtectorID", "value": "{AAAA}"}],
         "out": [{"name": "KeyProtectorType", "value": "1"}]},
        {"when": [{"name": "VolumeKeyProtectorID", "value": "{BBBB}"}],
         "out": [{"name": "KeyProtectorType", "value": "3"}]}]})");
    Description method;
    boost::property_tree::read_json(json, method);
    // Puts the method entry on the first instance of the first class of the BitLocker namespace;
    // other namespaces are skipped.
    for (auto& [k, ns] : d.get_child("wmi.namespaces")) {
      if (ns.get<std::string>("name") != "ROOT\\CIMV2\\Security\\MicrosoftVolumeEncryption") continue;
      auto& instance = ns.get_child("classes").begin()->second.get_child("instances").begin()->second;
      Description methods;
      methods.push_back({"", method});
      instance.put_child("methods", methods);
    }
  });
  ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
  WbemLocator locator;
  std::shared_ptr<WbemServices> services;
  ASSERT_EQ(locator.ConnectServer(u"ROOT\\CIMV2\\Security\\MicrosoftVolumeEncryption", nullptr, nullptr, nullptr, 0,
                                  nullptr, nullptr, &services),
            S_OK);
  WbemObjectPtr cls, signature, in, out;
  ASSERT_EQ(services->GetObject(u"Win32_EncryptableVolume", 0, nullptr, &cls, nullptr), S_OK);
  ASSERT_EQ(cls->GetMethod(u"GetKeyProtectorType", 0, &signature, nullptr), S_OK);
  ASSERT_EQ(signature->SpawnInstance(0, &in), S_OK);
  VARIANT id;
  id.vt = VT_BSTR;
  // "{bbbb}" matches the "{BBBB}" entry, and the parameter name below differs in case from the one
  // in the description, so both value and name are compared without regard to case.
  id.text = u"{bbbb}";
  ASSERT_EQ(in->Put(u"VolumeKeyProtectorId", 0, &id, 0), S_OK);
  // Only parameters from the signature can be set; any other name is refused with
  // WBEM_E_NOT_FOUND.
  EXPECT_EQ(in->Put(u"NotAParameter", 0, &id, 0), WBEM_E_NOT_FOUND);
  // A path without the namespace prefix is also accepted.
  const std::u16string path =
      u"Win32_EncryptableVolume.DeviceID=\"\\\\\\\\?\\\\Volume{3f1a9c52-0000-0000-0000-100000000000}\\\\\"";
  ASSERT_EQ(services->ExecMethod(path.c_str(), u"GetKeyProtectorType", 0, nullptr, in.get(), &out, nullptr), S_OK);
  VARIANT type, converted;
  ASSERT_EQ(out->Get(u"KeyProtectorType", 0, &type, nullptr, nullptr), S_OK);
  // The type comes back as text, so it is converted before comparing: "3" becomes 3.
  ASSERT_EQ(VariantChangeType(&converted, &type, 0, VT_UINT), S_OK);
  EXPECT_EQ(converted.unsigned_integer, 3u);
  id.text = u"{CCCC}";
  ASSERT_EQ(in->Put(u"VolumeKeyProtectorId", 0, &id, 0), S_OK);
  // No result's condition matches "{CCCC}", so the call fails with WBEM_E_INVALID_PARAMETER rather
  // than returning an empty result.
  EXPECT_EQ(services->ExecMethod(path.c_str(), u"GetKeyProtectorType", 0, nullptr, in.get(), &out, nullptr),
            WBEM_E_INVALID_PARAMETER);
  CoUninitialize();
}

TEST_F(SimWmi, NullValuesStayNull) {
  auto bitlocker = Connect(u"ROOT\\CIMV2\\Security\\MicrosoftVolumeEncryption");
  WbemObjectPtr cls, signature;
  ASSERT_EQ(bitlocker->GetObject(u"Win32_EncryptableVolume", 0, nullptr, &cls, nullptr), S_OK);
  ASSERT_EQ(cls->GetMethod(u"GetKeyProtectorType", 0, &signature, nullptr), S_OK);
  VARIANT value;
  ASSERT_EQ(signature->Get(u"VolumeKeyProtectorID", 0, &value, nullptr, nullptr), S_OK);
  // An input property never set reads back as VT_NULL, not as an empty string.
  EXPECT_EQ(value.vt, VT_NULL);
}

}  // namespace
}  // namespace platform::sim
