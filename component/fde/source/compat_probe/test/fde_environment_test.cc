// The application's environment of the disk-encryption stack: creation over the simulated
// machine, the failure without the crypto module, the release order, and the host-service
// stand-ins handed to deployment support.
#include "compat_probe/source/fde_environment.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "compat_probe/source/fde_protection_stub.h"
#include "compat_probe/source/file_name_mapper_stub.h"
#include "component/ulo/rtl/live_objects.h"
#include "crypto/crypto_module_connection.h"
#include "crypto/module_initializer/simple_crypto_module_initializer.h"
#include "platform/com.h"
#include "program_folder.h"

namespace {

namespace fs = std::filesystem;
using ulo::types::wstring_t;

// The code the watcher returns from QueryInterface, and the code the stubs must return for an
// interface they refuse.
constexpr std::int32_t kInterfaceNotSupported = static_cast<std::int32_t>(0x80000001u);
constexpr char16_t kDataFolder[] = u"C:\\ProgramData\\compat_probe";

// Notes whether COM is still initialised when the endpoint subsystem's destructor traces.
class ComWatchingTracer final : public ulo::ITracer {
 public:
  explicit ComWatchingTracer(ulo::ITracer& inner) : inner_(inner) {}
  // The watcher lives on the test's stack, so reference counting is a constant 1 and never frees
  // it.
  std::uint32_t AddRef() noexcept override { return 1; }
  std::uint32_t Release() noexcept override { return 1; }
  std::int32_t QueryInterface(ulo::InterfaceId, void**) noexcept override { return kInterfaceNotSupported; }
  std::int32_t GetRecordBuffer(ulo::TraceLevel level, char** body, std::uint32_t size) noexcept override {
    return inner_.GetRecordBuffer(level, body, size);
  }
  std::int32_t CommitRecord(char* body, std::uint32_t size) noexcept override {
    // Only a record naming StopEventListener counts as the endpoint's destruction. The COM state
    // is read at that moment, before the record is passed on.
    if (std::string_view(body, size).find("EndpointSubsystem::StopEventListener") != std::string_view::npos) {
      endpointDestroyed = true;
      comAtEndpointDestruction = platform::IsComInitializedOnThisThread();
    }
    return inner_.CommitRecord(body, size);
  }
  bool endpointDestroyed = false;
  bool comAtEndpointDestruction = false;

 private:
  ulo::ITracer& inner_;
};

class FdeEnvironmentTest : public compat_probe::testing::ProgramFolderTest {
 protected:
  // Libraries load from the test program's own folder, which carries the crypto module.
};

TEST_F(FdeEnvironmentTest, CreatesTheStackAndReleasesItBeforeCom) {
  ComWatchingTracer watcher(tracer_);
  {
    // The environment owns the stack for this scope. Leaving the scope destroys it, which is when
    // COM must still be up for the endpoint and must be down afterwards.
    FdeEnvironment environment;
    ASSERT_EQ(environment.Initialize(wstring_t(kDataFolder)), 0);
    // Initialisation must not reach a stub that traces "Not implemented", and in precheck mode it
    // skips the driver event listener.
    EXPECT_FALSE(tracer_.Contains("Not implemented"));
    EXPECT_TRUE(tracer_.Contains("Skipping driver event listener starting in precheck mode"));
    auto endpoint = environment.GetEndpointSubsystem();
    ASSERT_TRUE(endpoint);
    const auto* dependencies = endpoint->GetDependencies();
    EXPECT_EQ(dependencies->operationMode, fde::endpoint::kOperationModePrecheck);
    EXPECT_TRUE(dependencies->driversSubsystem && dependencies->bootSubsystem &&
                dependencies->cryptoModuleInitializer && dependencies->deploymentSupportSubsystem &&
                dependencies->metadataSubsystem && dependencies->auditSubsystem &&
                dependencies->authenticationSubsystem && dependencies->systemSubsystem &&
                dependencies->diskAccessLayerSubsystem && dependencies->diskEncryptionSupport &&
                dependencies->mbrSubsystem);
    EXPECT_EQ(dependencies->cryptoModuleInitializer->GetCryptoModulePaths().secondModule64,
              wstring_t(u"aes256\\x64\\mildane.dll"));
    // Exactly one crypto module connection is open while the environment lives.
    EXPECT_EQ(fde::crypto::CryptoModuleConnectionCount(), 1u);
    EXPECT_TRUE(platform::IsComInitializedOnThisThread());
    // The test's own reference is dropped first and the watcher is installed only now, so the
    // StopEventListener record it sees comes from the environment's destruction.
    endpoint.reset();
    ulo::test::SetGlobalTracer(&watcher);
  }
  // The capturing tracer is restored while the watcher still exists, so no later trace is sent to
  // a destroyed object.
  ulo::test::SetGlobalTracer(&tracer_);
  EXPECT_TRUE(watcher.endpointDestroyed);
  EXPECT_TRUE(watcher.comAtEndpointDestruction);
  EXPECT_FALSE(platform::IsComInitializedOnThisThread());
  EXPECT_EQ(fde::crypto::CryptoModuleConnectionCount(), 0u);
}

TEST(HostServiceStubTest, ProtectionChecksTheNameAndTracesIt) {
  compat_probe::testing::CapturingTracer tracer;
  ulo::test::SetGlobalTracer(&tracer);
  // Created with new and ended through Release, as a reference-counted object.
  auto* protection = new fde::tests::FdeProtectionBase();
  const std::u16string name = u"\\??\\Volume{1}";
  using Call = ulo::ResultCode (fde::tests::FdeProtectionBase::*)(const char16_t*, const char16_t*) noexcept;
  const struct {
    Call call;
    const char* emptyText;
    const char* doneText;
  } kCases[] = {
      {&fde::tests::FdeProtectionBase::DisableForVolume, "volume name should be set",
       "protection for volume {\\??\\Volume{1}} disabled"},
      {&fde::tests::FdeProtectionBase::EnableForVolume, "volume name should be set",
       "protection for volume {\\??\\Volume{1}} enabled"},
      {&fde::tests::FdeProtectionBase::DisableForFile, "file name should be set",
       "protection for file {\\??\\Volume{1}} disabled"},
      {&fde::tests::FdeProtectionBase::EnableForFile, "file name should be set",
       "protection for file {\\??\\Volume{1}} enabled"},
  };
  for (const auto& c : kCases) {
    tracer.Clear();
    // An empty range, with begin equal to end, is refused with kInvalidArgument and a message
    // naming what is missing.
    EXPECT_EQ((protection->*c.call)(name.data(), name.data()), ulo::result::kInvalidArgument);
    EXPECT_TRUE(tracer.Contains(std::string("message: ") + c.emptyText)) << c.emptyText;
    // The full range succeeds, and the trace shows the name in braces followed by the action
    // taken.
    EXPECT_EQ((protection->*c.call)(name.data(), name.data() + name.size()), 0);
    EXPECT_TRUE(tracer.Contains(std::string("): ") + c.doneText)) << c.doneText;
  }
  // A call's record carries "fde_pdk", a tab and the qualified method name.
  EXPECT_TRUE(tracer.Contains("fde_pdk\tfde::tests::FdeProtectionBase::EnableForFile("));
  protection->Release();
  ulo::test::SetGlobalTracer(nullptr);
}

TEST(HostServiceStubTest, MapperMapsEachNameToItself) {
  compat_probe::testing::CapturingTracer tracer;
  ulo::test::SetGlobalTracer(&tracer);
  auto* mapper = new fde::tests::FileNameMapperBase();
  wstring_t out;
  // Both directions return the input unchanged and trace the dummy mapping with both names in
  // braces.
  EXPECT_EQ(mapper->KernelFileName2UserFileName(u"\\Device\\HarddiskVolume2\\x", out), 0);
  EXPECT_EQ(out, wstring_t(u"\\Device\\HarddiskVolume2\\x"));
  EXPECT_TRUE(tracer.Contains("perform dummy mapping from kernel name {\\Device\\HarddiskVolume2\\x} to user file "
                              "name {\\Device\\HarddiskVolume2\\x}"));
  EXPECT_EQ(mapper->UserFileName2KernelFileName(u"C:\\x", out), 0);
  EXPECT_EQ(out, wstring_t(u"C:\\x"));
  EXPECT_TRUE(tracer.Contains("perform dummy mapping from user name {C:\\x} to kernel file name {C:\\x}"));
  // A null name is refused with kInvalidArgument; the by-event mapping is not implemented and says
  // so in its trace.
  EXPECT_EQ(mapper->KernelFileName2UserFileName(nullptr, out), ulo::result::kInvalidArgument);
  EXPECT_TRUE(tracer.Contains("message: kernel file name should be set"));
  EXPECT_EQ(mapper->UserFileName2KernelFileName(nullptr, out), ulo::result::kInvalidArgument);
  EXPECT_TRUE(tracer.Contains("message: user file name should be set"));
  EXPECT_EQ(mapper->KernelFileName2UserFileNameByEvent(nullptr, out), ulo::result::kNotImplemented);
  EXPECT_TRUE(tracer.Contains("message: not implemented"));
  mapper->Release();
  ulo::test::SetGlobalTracer(nullptr);
}

template <class Stub>
void ExpectQueryInterfaceByTable(ulo::InterfaceId ownId) {
  // The stub's construction and its final Release are checked against the library's count of live
  // objects.
  const std::int32_t liveBefore = ulo::LiveObjectCount();
  auto* stub = new Stub();
  EXPECT_EQ(ulo::LiveObjectCount(), liveBefore + 1);
  const struct {
    ulo::InterfaceId id;
    std::int32_t result;
  } kCases[] = {{0, 0}, {ownId, 0}, {ownId ^ 1, kInterfaceNotSupported}, {0x1FBBA1FB ^ 0x32DDA863 ^ ownId,
                                                                          kInterfaceNotSupported}};
  std::uint32_t references = 1;
  for (const auto& c : kCases) {
    void* out = nullptr;
    EXPECT_EQ(stub->QueryInterface(c.id, &out), c.result) << std::hex << c.id;
    // A successful query hands out the stub's IInterface pointer and adds one reference. With two
    // successes the count ends at 3.
    if (c.result == 0) {
      EXPECT_EQ(out, static_cast<void*>(static_cast<ulo::IInterface*>(stub)));
      ++references;
    } else {
      EXPECT_EQ(out, nullptr);
    }
    EXPECT_EQ(stub->ReferenceCount(), references);
  }
  while (references-- > 1) stub->Release();
  EXPECT_EQ(stub->Release(), 0u);
  EXPECT_EQ(ulo::LiveObjectCount(), liveBefore);
}

TEST(HostServiceStubTest, QueryInterfaceAnswersIdZeroAndTheOwnId) {
  ExpectQueryInterfaceByTable<fde::tests::FdeProtectionBase>(fde::tests::kFdeProtectionBaseId);
  ExpectQueryInterfaceByTable<fde::tests::FileNameMapperBase>(fde::tests::kFileNameMapperBaseId);
}

TEST(SimpleCryptoModuleInitializerTest, AnInitializerThatNeverConnectedLeavesOtherConnectionsAlone) {
  ASSERT_EQ(CmProxyConnect(u"aes256\\tesvor.dll"), 0);
  {
    auto unused = std::make_shared<fde::crypto::test::SimpleCryptoModuleInitializer>();
    static_cast<void>(unused);
  }
  // Destroying the initializer must not disconnect a module it never connected to: the count stays
  // 1 and the export table stays set.
  EXPECT_EQ(fde::crypto::CryptoModuleConnectionCount(), 1u);
  EXPECT_NE(fde::crypto::CurrentExportTable(), nullptr);
  // The direct connection is closed by its own disconnect, which brings the count to 0.
  CmProxyDisconnect();
  EXPECT_EQ(fde::crypto::CryptoModuleConnectionCount(), 0u);
}

}  // namespace
