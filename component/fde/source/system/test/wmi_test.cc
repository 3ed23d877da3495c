/*
 * Checks the WQL text builders and escaping first. A fixture then exercises a WMI connection over
 * the fixture's namespace tree. SetUp initializes COM, adds a `Test_Thing` class to `ROOT\CIMV2`,
 * connects to that namespace and clears the trace lines, so each test sees only the lines its own
 * calls produce. The tests cover failed connections, queries, property conversions, null and
 * string-array handling, the text helpers and method calls. Most of them check both the result
 * code and the exact trace message that the failing call leaves.
 */
#include <gtest/gtest.h>

#include <boost/property_tree/ptree.hpp>

#include "component/ulo/result/win32_mapping.h"
#include "platform/com.h"
#include "system/com_initialization_guard.h"
#include "system/wmi/connection.h"
#include "system/wmi/helpers.h"
#include "system_test_fixture.h"

namespace fde::system::wmi {
namespace {

using testing::U16;
using Ptree = boost::property_tree::ptree;

// Wraps a `char16_t` literal in `String` to keep the many query arguments short.
String S(const char16_t* text) { return String(text); }

TEST(WqlTextTest, QueryShapesAndEscaping) {
  EXPECT_EQ(U16(MakeSelectAllQuery(S(u"Win32_BIOS"))), u"SELECT * FROM Win32_BIOS");
  // Each backslash in the value is doubled and the value is quoted. The three backslashes of
  // `\\.\PHYSICALDRIVE0` become six inside the double quotes.
  EXPECT_EQ(U16(MakeSelectWhereQuery(S(u"Win32_DiskDrive"), S(u"DeviceID"), S(u"\\\\.\\PHYSICALDRIVE0"))),
            u"SELECT * FROM Win32_DiskDrive WHERE DeviceID=\"\\\\\\\\.\\\\PHYSICALDRIVE0\"");
  // Pins the exact associators shape, including the missing space between the closing brace and
  // `WHERE`.
  EXPECT_EQ(U16(MakeAssociatorsQuery(S(u"C"), S(u"K"), S(u"V"), S(u"A"))), u"ASSOCIATORS OF {C.K=\"V\"}WHERE AssocClass=A");
  const struct {
    const char16_t* value;
    const char16_t* escaped;
  } cases[] = {{u"", u""}, {u"plain", u"plain"}, {u"a\"b", u"a\\\"b"}, {u"\\", u"\\\\"}, {u"\"\\\"", u"\\\"\\\\\\\""}};
  for (const auto& c : cases) EXPECT_EQ(U16(EscapeQueryValue(S(c.value))), c.escaped);
}

// Builds one property node with name and type. With a null `value` pointer the node has no "value"
// child, which the class data treats as a null property.
Ptree Property(const std::string& name, const std::string& type, const std::string* value) {
  Ptree p;
  p.put("name", name);
  p.put("type", type);
  if (value != nullptr) p.put("value", *value);
  return p;
}

class WmiTest : public testing::SystemTest {
 protected:
  // `ClearLines` runs last so that connection and COM setup tracing never shows up in a test's
  // `Bodies()`.
  void SetUp() override {
    SystemTest::SetUp();
    ASSERT_EQ(InitializeCom(nullptr, com_), 0);
    AddTestClass();
    ASSERT_EQ(ConnectToNamespace(tracer(), S(u"ROOT\\CIMV2"), connection_), 0);
    ClearLines();
  }
  // The connection is released before the COM guard, because COM objects must be released before
  // COM is uninitialized.
  void TearDown() override {
    connection_.reset();
    com_.reset();
    SystemTest::TearDown();
  }

  // Test_Thing: one instance with a null property and a string array, and a method without
  // input parameters.
  void AddTestClass() {
    // `Missing` and `NoList` get no value and so come back null. `List` carries three string
    // items.
    Ptree cls;
    cls.put("name", "Test_Thing");
    cls.put("key", "Id");
    Ptree properties;
    const std::string id = "1";
    properties.push_back({"", Property("Id", "string", &id)});
    properties.push_back({"", Property("Missing", "uint32", nullptr)});
    properties.push_back({"", Property("NoList", "string[]", nullptr)});
    Ptree list = Property("List", "string[]", nullptr);
    Ptree items;
    for (const char* item : {"one", "two", "three"}) {
      Ptree t;
      t.put_value(item);
      items.push_back({"", t});
    }
    list.add_child("value", items);
    properties.push_back({"", list});
    Ptree instance;
    instance.add_child("properties", properties);
    Ptree instances;
    instances.push_back({"", instance});
    cls.add_child("instances", instances);
    // `Ping` has only an "out" description and one canned result with `ReturnValue` 0. Having no
    // "in" parameters is what makes `GetParametersForMethod` fail in the Methods test.
    Ptree method;
    method.put("name", "Ping");
    const std::string zero = "0";
    Ptree outs;
    outs.push_back({"", Property("ReturnValue", "uint32", nullptr)});
    method.add_child("out", outs);
    Ptree result, resultOut, results;
    resultOut.push_back({"", Property("ReturnValue", "uint32", &zero)});
    result.add_child("out", resultOut);
    results.push_back({"", result});
    method.add_child("results", results);
    Ptree methods;
    methods.push_back({"", method});
    cls.add_child("methods", methods);
    // The class is appended only to the `ROOT\CIMV2` entry. If the tree had no such namespace,
    // `Single(u"Test_Thing")` would find nothing.
    for (auto& [key, ns] : Tree().get_child("wmi.namespaces")) {
      if (ns.get<std::string>("name") == "ROOT\\CIMV2") ns.get_child("classes").push_back({"", cls});
    }
  }

  // Relies on `QueryObject` requiring exactly one instance. A failure is recorded with all trace
  // bodies, and the possibly null object is still returned, so callers must check it.
  ObjectPtr Single(const char16_t* className) {
    ObjectPtr object;
    EXPECT_EQ(connection_->QueryObject(S(className), object), 0) << AllBodies();
    return object;
  }

  // Keeps COM initialized for the whole test, and it must outlive `connection_`.
  ComGuardPtr com_;
  ConnectionPtr connection_;
};

TEST_F(WmiTest, MissingNamespace) {
  ConnectionPtr connection = connection_;
  // `connection` starts as a copy of the fixture's pointer, so an unchanged value shows the output
  // argument is written only on success.
  EXPECT_EQ(ConnectToNamespace(tracer(), S(u"ROOT\\Nope"), connection), ulo::result::kNotFound);
  EXPECT_EQ(connection, connection_);  // replaced only on success
  // The inner `Connect` failure is traced before the outer `ConnectToNamespace` failure.
  const std::vector<std::string> expected = {
      "fde::system::wmi::ConnectionImpl::Connect() returned 0x8000004C code, message: WMI namespace not found: "
      "ROOT\\Nope",
      "fde::system::wmi::ConnectToNamespace() returned 0x8000004C code, message: Could not connect to WMI namespace"};
  EXPECT_EQ(Bodies(), expected);
}

TEST_F(WmiTest, QueriesByPropertyAssociatorsAndSingleObject) {
  ObjectList objects;
  ASSERT_EQ(connection_->QueryObjects(S(u"Win32_DiskDrive"), S(u"DeviceID"), S(u"\\\\.\\PHYSICALDRIVE0"), objects), 0)
      << AllBodies();
  ASSERT_EQ(objects.size(), 1u);
  String model;
  EXPECT_EQ(objects[0]->GetAndConvert(S(u"Model"), model), 0);
  EXPECT_EQ(U16(model), u"SIM SSD 256GB");

  ASSERT_EQ(connection_->QueryAssociators(S(u"Win32_USBController"), S(u"DeviceID"),
                                          S(u"PCI\\VEN_8086&DEV_A36D&SUBSYS_86941043&REV_10\\3&11583659&0&A0"),
                                          S(u"Win32_USBControllerDevice"), objects),
            0)
      << AllBodies();
  EXPECT_EQ(objects.size(), 2u);

  ObjectPtr object;
  // The class has two instances, so the single-object query fails and leaves `object` null.
  EXPECT_EQ(connection_->QueryObject(S(u"Win32_NetworkAdapter"), object), ulo::result::kUnexpected);
  EXPECT_EQ(object, nullptr);
  EXPECT_TRUE(HasBody("fde::system::wmi::ConnectionImpl::QueryObject() returned 0x80000040 code, message: "
                      "Expected 1 object but got 2"))
      << AllBodies();

  // `kept` holds one (null) entry, so an unchanged size shows that a failed query does not clear
  // the output list.
  ObjectList kept;
  kept.push_back(object);
  EXPECT_TRUE(ulo::Failed(connection_->QueryObjects(S(u"No_Such_Class"), kept)));
  EXPECT_EQ(kept.size(), 1u);  // left as it was
}

TEST_F(WmiTest, PropertyConversions) {
  ObjectPtr cpu = Single(u"Win32_Processor");
  ObjectPtr system = Single(u"Win32_ComputerSystem");
  ASSERT_TRUE(cpu && system);
  std::uint32_t cores = 0;
  EXPECT_EQ(cpu->GetAndConvert(S(u"NumberOfCores"), cores), 0);  // delivered as VT_I4
  EXPECT_EQ(cores, 4u);
  std::uint64_t memory = 0;
  EXPECT_EQ(system->GetAndConvert(S(u"TotalPhysicalMemory"), memory), 0);  // delivered as text
  // 17179869184 is 16 × 1024³, parsed from text into a 64-bit integer.
  EXPECT_EQ(memory, 17179869184u);
  bool domain = true;
  EXPECT_EQ(system->GetAndConvert(S(u"PartOfDomain"), domain), 0);
  EXPECT_FALSE(domain);
  String cores_text;
  EXPECT_EQ(cpu->GetAndConvert(S(u"NumberOfCores"), cores_text), 0);
  EXPECT_EQ(U16(cores_text), u"4");

  // Converting a text property to a number fails with a type mismatch, and the preset 5 shows the
  // output is left unchanged.
  std::uint64_t notNumber = 5;
  EXPECT_EQ(system->GetAndConvert(S(u"Model"), notNumber), ulo::ResultFromHresult(platform::DISP_E_TYPEMISMATCH));
  EXPECT_EQ(notNumber, 5u);
  bool conversionTraced = false;
  for (const auto& body : Bodies()) {
    if (body.find(":0x80020005 code, message: Variant conversion error: ") != std::string::npos) conversionTraced = true;
  }
  EXPECT_TRUE(conversionTraced) << AllBodies();

  // Cleared so the search below can match only the trace of the missing-property read.
  ClearLines();
  std::uint32_t unknown = 0;
  EXPECT_TRUE(ulo::Failed(system->GetAndConvert(S(u"NoSuchProperty"), unknown)));
  bool getTraced = false;
  for (const auto& body : Bodies()) {
    if (body.find("code, message: Cannot get property NoSuchProperty") != std::string::npos) getTraced = true;
  }
  EXPECT_TRUE(getTraced) << AllBodies();
}

TEST_F(WmiTest, NullsAndStringLists) {
  ObjectPtr thing = Single(u"Test_Thing");
  ASSERT_TRUE(thing);
  std::uint32_t value = 9;
  bool isNull = false;
  // Passing `isNull` makes a null property succeed, with the flag set and `value` untouched.
  EXPECT_EQ(thing->GetAndConvert(S(u"Missing"), value, &isNull), 0);
  EXPECT_TRUE(isNull);
  EXPECT_EQ(value, 9u);
  // Without `isNull`, the same null property is an error that is also traced.
  EXPECT_EQ(thing->GetAndConvert(S(u"Missing"), value), ulo::result::kInvalidType);
  EXPECT_TRUE(HasBody("fde::system::wmi::ObjectImpl::GetAndConvert() returned 0x8000005D code, message: "
                      "Property Missing is null but no default value given"));

  // The list is seeded with one entry. A null array leaves it at size 1, and a real array replaces
  // it with 3 entries rather than appending.
  ulo::types::vector_t<String> list;
  list.push_back(S(u"untouched"));
  EXPECT_EQ(thing->GetAndConvert(S(u"NoList"), list, &isNull), 0);
  EXPECT_TRUE(isNull);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(thing->GetAndConvert(S(u"List"), list, &isNull), 0);
  EXPECT_FALSE(isNull);
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(U16(list[0]), u"one");
  EXPECT_EQ(U16(list[2]), u"three");

  ClearLines();
  // Reading a scalar string into a list fails, and the list keeps the three items from the
  // previous call.
  EXPECT_EQ(thing->GetAndConvert(S(u"Id"), list), ulo::ResultFromHresult(platform::E_INVALIDARG));
  EXPECT_EQ(list.size(), 3u);
  EXPECT_TRUE(HasBody("fde::system::wmi::ObjectImpl::ConvertFromVariant(): Variant is not an array of BSTR: 8"))
      << AllBodies();

  // The helper renders a null property as `<NULL>` and other values as text.
  EXPECT_EQ(U16(helpers::GetPropertyAsString(tracer(), *thing, S(u"Missing"))), u"<NULL>");
  EXPECT_EQ(U16(helpers::GetPropertyAsString(tracer(), *thing, S(u"Id"))), u"1");
  ClearLines();
  // A missing property yields `<Unknown>` and exactly two trace lines, the second being the
  // helper's own result line.
  EXPECT_EQ(U16(helpers::GetBooleanPropertyAsString(tracer(), *thing, S(u"Nope"))), u"<Unknown>");
  const auto bodies = Bodies();
  ASSERT_EQ(bodies.size(), 2u) << AllBodies();
  EXPECT_NE(bodies[1].find("fde::system::wmi::helpers::GetBooleanPropertyAsString(), result code is "),
            std::string::npos);
  EXPECT_NE(bodies[1].find(" Could not get property Nope"), std::string::npos);
}

TEST_F(WmiTest, Methods) {
  ConnectionPtr bitlocker;
  // Method calls go through a second connection to another namespace.
  ASSERT_EQ(ConnectToNamespace(tracer(), S(u"ROOT\\CIMV2\\Security\\MicrosoftVolumeEncryption"), bitlocker), 0);
  ObjectPtr parameters;
  ASSERT_EQ(bitlocker->GetParametersForMethod(S(u"Win32_EncryptableVolume"), S(u"GetConversionStatus"), parameters),
            0)
      << AllBodies();
  // Fills the in-parameter object before it is passed to `CallMethod`.
  EXPECT_EQ(parameters->ConvertAndSet(S(u"PrecisionFactor"), std::uint32_t{1}), 0);
  ObjectPtr volume;
  ASSERT_EQ(bitlocker->QueryObject(S(u"Win32_EncryptableVolume"), S(u"DriveLetter"), S(u"C:"), volume), 0);
  ObjectPtr results;
  ASSERT_EQ(bitlocker->CallMethod(volume, S(u"GetConversionStatus"), parameters, results), 0) << AllBodies();
  std::uint32_t returnValue = 1;
  EXPECT_EQ(results->GetAndConvert(S(u"ReturnValue"), returnValue), 0);
  EXPECT_EQ(returnValue, 0u);

  ClearLines();
  ObjectPtr none;
  // `Ping` declares no in parameters, so asking for its parameter object is `kUnexpected`.
  EXPECT_EQ(connection_->GetParametersForMethod(S(u"Test_Thing"), S(u"Ping"), none),
            ulo::result::kUnexpected);
  EXPECT_TRUE(HasBody("fde::system::wmi::ConnectionImpl::GetParametersForMethod() returned 0x80000040 code, "
                      "message: There are no in parameters for method Ping of class Test_Thing"))
      << AllBodies();
  // A method without inputs is called by class name with an empty parameter object.
  EXPECT_EQ(connection_->CallMethod(S(u"Test_Thing"), S(u"Ping"), ObjectPtr(), results), 0) << AllBodies();
}

}  // namespace
}  // namespace fde::system::wmi
