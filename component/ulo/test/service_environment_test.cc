/*
 * Drives the runtime's service machinery through its interfaces: a registry keyed by number and
 * interface id, a chain of providers asked in order, the test locator combining both, an object
 * table, a module loader, a read-write lock and the test environment's shutdown. Probe is a
 * reference-counted service reporting its tag, and Provider answers one interface id with its own
 * Probe. LookUp wraps GetService, checks that a failed lookup clears the out pointer and releases
 * the reference a successful one hands over. Reference counts read after adding and removing show
 * what each container holds.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>
#include <vector>

#include "component/ulo/rtl/error_handling/objclient.h"
#include "component/ulo/rtl/live_objects.h"
#include "component/ulo/rtl/module_loader.h"
#include "component/ulo/rtl/object_table.h"
#include "component/ulo/rtl/service_object.h"
#include "component/ulo/rtl/service_provider_chain.h"
#include "component/ulo/rtl/service_registry.h"
#include "component/ulo/system/sync/lock_traits.h"
#include "component/ulo/util/test/service_locator.h"
#include "component/ulo/util/test/ulo_test_environment.h"
#include "component/ulo/util/trace/global_tracer.h"
#include "platform/path_resolver.h"

namespace ulo {
namespace {

constexpr std::uint32_t kNotSupported = 0x80000001u;

class IProbe : public IInterface {
 public:
  static constexpr InterfaceId kInterfaceId = 0x5eed0001;
  virtual int Tag() const noexcept = 0;

 protected:
  // The protected destructor stops callers deleting through an IProbe pointer; lifetime goes
  // through the reference count.
  ~IProbe() = default;
};

// A service that knows its tag and notes, when it dies, whether a global tracer was set.
class Probe final : public ServiceObject<IProbe> {
 public:
  // Adopt takes over the object's starting reference, so later checks read a count of 1 as nothing
  // else holding the probe.
  static InterfaceRef<Probe> Make(int tag) { return InterfaceRef<Probe>::Adopt(new Probe(tag)); }
  int Tag() const noexcept override { return tag_; }
  // -1 means not yet set; the destructor writes 1 if a global tracer existed and 0 if not.
  static inline std::atomic<int> tracer_seen_at_destruction{-1};

 private:
  explicit Probe(int tag) : tag_(tag) {}
  ~Probe() override { tracer_seen_at_destruction = ::GetTracer() != nullptr ? 1 : 0; }
  int tag_;
};

// A provider that answers one id with a probe.
class Provider final : public ServiceObject<IServiceLocator> {
 public:
  static InterfaceRef<Provider> Make(InterfaceId answers, int tag) {
    return InterfaceRef<Provider>::Adopt(new Provider(answers, tag));
  }
  // The key argument is ignored; a matching id returns the probe through QueryInterface, which
  // hands the caller a reference, as LookUp's Adopt expects.
  std::int32_t GetService(InterfaceId iid, std::uint32_t, void** out) noexcept override {
    if (iid != answers_) {
      *out = nullptr;
      return static_cast<std::int32_t>(kNotSupported);
    }
    return probe_->QueryInterface(IProbe::kInterfaceId, out);
  }

 private:
  Provider(InterfaceId answers, int tag) : answers_(answers), probe_(Probe::Make(tag)) {}
  InterfaceId answers_;
  InterfaceRef<Probe> probe_;
};

// The tag of the probe a lookup gives, or -1 with the code in `code`.
int LookUp(IServiceLocator* locator, InterfaceId iid, std::uint32_t key, std::uint32_t* code = nullptr) {
  // Seeded with a non-null value so the check below proves a failed GetService wrote null rather
  // than leaving the pointer alone.
  void* out = reinterpret_cast<void*>(1);
  const auto rc = static_cast<std::uint32_t>(locator->GetService(iid, key, &out));
  if (code != nullptr) *code = rc;
  if (rc != 0) {
    EXPECT_EQ(out, nullptr);
    return -1;
  }
  auto probe = InterfaceRef<IProbe>::Adopt(static_cast<IProbe*>(out));
  return probe->Tag();
}

InterfaceRef<IServiceLocator> LookupOf(IServiceRegistry* registry) {
  void* out = nullptr;
  EXPECT_EQ(registry->QueryInterface(IServiceLocator::kInterfaceId, &out), 0);
  return InterfaceRef<IServiceLocator>::Adopt(static_cast<IServiceLocator*>(out));
}

TEST(ServiceRegistryTest, RegisterLookUpUnregister) {
  IServiceRegistry* raw = nullptr;
  ASSERT_EQ(ServiceRegistry::Create(&raw), 0);
  const auto registry = InterfaceRef<IServiceRegistry>::Adopt(raw);
  const auto lookup = LookupOf(registry.get());
  auto low = Probe::Make(1);
  auto high = Probe::Make(2);
  const InterfaceId probe_id[] = {IProbe::kInterfaceId};
  // high is registered under key 20 before low under 10, so the key-0 lookup below shows the
  // lowest key wins, not the first registered.
  ASSERT_EQ(registry->Register(20, probe_id, high.get()), 0);
  ASSERT_EQ(registry->Register(10, probe_id, low.get()), 0);

  EXPECT_EQ(LookUp(lookup.get(), IProbe::kInterfaceId, 20), 2);
  EXPECT_EQ(LookUp(lookup.get(), IProbe::kInterfaceId, 0), 1);  // lowest key of the id
  EXPECT_EQ(LookUp(lookup.get(), 0, 20), 2);                      // the service's default interface
  std::uint32_t code = 0;
  EXPECT_EQ(LookUp(lookup.get(), IProbe::kInterfaceId, 30, &code), -1);
  EXPECT_EQ(code, kNotSupported);
  EXPECT_EQ(LookUp(lookup.get(), 0x77, 0, &code), -1);
  EXPECT_EQ(code, kNotSupported);

  // The registry answers for itself under key 0.
  void* self = nullptr;
  ASSERT_EQ(lookup->GetService(IServiceRegistry::kInterfaceId, 0, &self), 0);
  EXPECT_EQ(self, registry.get());
  // GetService added a reference to the registry; this Release balances it, since self is a raw
  // pointer.
  registry->Release();

  // A taken key refuses any new registration and keeps no reference.
  const std::uint32_t before = high->ReferenceCount();
  const InterfaceId other_ids[] = {0x77, 0x78};
  // The refusal is 0x80000067, "Already done" in the text table, and neither of the other ids gets
  // an entry, as the 0x77 lookup confirms.
  EXPECT_EQ(static_cast<std::uint32_t>(registry->Register(20, other_ids, high.get())), 0x80000067u);
  EXPECT_EQ(high->ReferenceCount(), before);
  EXPECT_EQ(LookUp(lookup.get(), 0x77, 20, &code), -1);

  // An unknown key returns 1, the "False" success code, rather than an error; a known one returns
  // 0.
  EXPECT_EQ(registry->Unregister(99), 1);
  EXPECT_EQ(registry->Unregister(10), 0);
  EXPECT_EQ(low->ReferenceCount(), 1u);  // the registry let it go
  // With key 10 gone, key 0 falls to the next lowest key, 20, and its probe.
  EXPECT_EQ(LookUp(lookup.get(), IProbe::kInterfaceId, 0), 2);
}

TEST(ServiceRegistryTest, OneEntryPerInterfaceId) {
  IServiceRegistry* raw = nullptr;
  ASSERT_EQ(ServiceRegistry::Create(&raw), 0);
  const auto registry = InterfaceRef<IServiceRegistry>::Adopt(raw);
  auto probe = Probe::Make(5);
  const InterfaceId ids[] = {IProbe::kInterfaceId, 0};
  ASSERT_EQ(registry->Register(7, ids, probe.get()), 0);
  // Three references: the test's own plus two held by the registry, one for each of the two ids.
  EXPECT_EQ(probe->ReferenceCount(), 3u);
  const auto lookup = LookupOf(registry.get());
  EXPECT_EQ(LookUp(lookup.get(), 0, 7), 5);
  EXPECT_EQ(registry->Unregister(7), 0);
  EXPECT_EQ(probe->ReferenceCount(), 1u);
}

TEST(ServiceProviderChainTest, FirstAnswerWinsAndDuplicatesAreRefused) {
  IServiceProviderChain* raw = nullptr;
  ASSERT_EQ(ServiceProviderChain::Create(&raw), 0);
  const auto chain = InterfaceRef<IServiceProviderChain>::Adopt(raw);
  void* out = nullptr;
  ASSERT_EQ(chain->QueryInterface(IServiceLocator::kInterfaceId, &out), 0);
  const auto lookup = InterfaceRef<IServiceLocator>::Adopt(static_cast<IServiceLocator*>(out));

  auto first = Provider::Make(0x100, 1);
  auto second = Provider::Make(0x100, 2);
  auto third = Provider::Make(0x200, 3);
  ASSERT_EQ(chain->Add(first.get()), 0);
  ASSERT_EQ(chain->Add(second.get()), 0);
  ASSERT_EQ(chain->Add(third.get()), 0);
  // first and second both answer 0x100 and first was added first, so it wins; adding second again
  // fails with 0x80010105, "Already exists".
  EXPECT_EQ(static_cast<std::uint32_t>(chain->Add(second.get())), 0x80010105u);

  EXPECT_EQ(LookUp(lookup.get(), 0x100, 0), 1);
  EXPECT_EQ(LookUp(lookup.get(), 0x200, 0), 3);
  std::uint32_t code = 0;
  EXPECT_EQ(LookUp(lookup.get(), 0x300, 0, &code), -1);
  EXPECT_EQ(code, kNotSupported);

  // Removing first releases the chain's reference to it, bringing the count back to 1, and lets
  // second answer 0x100.
  ASSERT_EQ(chain->Remove(first.get()), 0);
  EXPECT_EQ(first->ReferenceCount(), 1u);
  EXPECT_EQ(LookUp(lookup.get(), 0x100, 0), 2);
  // A second removal finds nothing: 0x8000004C, "Not found".
  EXPECT_EQ(static_cast<std::uint32_t>(chain->Remove(first.get())), 0x8000004Cu);
}

TEST(ReadWriteLockTest, WritersExcludeEveryoneReadersShare) {
  ReadWriteLock lock;
  ASSERT_EQ(lock.Init(), 0);
  std::atomic<int> readers_inside{0};
  std::atomic<int> writers_inside{0};
  std::atomic<bool> broken{false};
  int counter = 0;
  std::vector<std::thread> threads;
  // Eight threads of 2000 rounds; (t + i) % 4 == 0 picks exactly 500 write rounds per thread
  // because 2000 is a multiple of 4, so counter must end at 4000.
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 2000; ++i) {
        if ((t + i) % 4 == 0) {
          ExclusiveLock hold(lock);
          // fetch_add returns the earlier value, so nonzero means another writer was inside; any
          // reader inside also breaks exclusion.
          if (writers_inside.fetch_add(1) != 0 || readers_inside.load() != 0) broken = true;
          // counter is a plain int changed only here, so a lost update from two writers at once
          // would also show in the final count.
          ++counter;
          writers_inside.fetch_sub(1);
        } else {
          SharedLock hold(lock);
          // Readers count themselves while holding the shared lock, so a writer seeing
          // readers_inside nonzero, or a reader seeing a writer, flags an overlap.
          readers_inside.fetch_add(1);
          if (writers_inside.load() != 0) broken = true;
          readers_inside.fetch_sub(1);
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_FALSE(broken);
  EXPECT_EQ(counter, 8 * 2000 / 4);
  EXPECT_EQ(lock.owner(), 0xFFFFFFFFu);
}

TEST(ObjectTableTest, KeysAreUnique) {
  IObjectTable* raw = nullptr;
  ASSERT_EQ(ObjectTable::Create(&raw), 0);
  const auto table = InterfaceRef<IObjectTable>::Adopt(raw);
  auto probe = Probe::Make(4);
  ASSERT_EQ(table->Register(3, probe.get()), 0);
  // A second registration under a taken key is refused with 0x80010105, "Already exists", even for
  // the same object.
  EXPECT_EQ(static_cast<std::uint32_t>(table->Register(3, probe.get())), 0x80010105u);
  IInterface* got = nullptr;
  ASSERT_EQ(table->Get(3, &got), 0);
  EXPECT_EQ(got, static_cast<IInterface*>(probe.get()));
  got->Release();
  EXPECT_EQ(static_cast<std::uint32_t>(table->Get(4, &got)), 0x8000004Cu);
  // Unregistering an absent key returns 0 here, unlike the registry's 1; removing key 3 drops the
  // table's reference.
  EXPECT_EQ(table->Unregister(4), 0);
  EXPECT_EQ(table->Unregister(3), 0);
  EXPECT_EQ(probe->ReferenceCount(), 1u);
  void* out = reinterpret_cast<void*>(1);
  EXPECT_EQ(static_cast<std::uint32_t>(table->QueryInterface(0x1234, &out)), kNotSupported);
  EXPECT_EQ(out, nullptr);
}

TEST(ModuleLoaderTest, LoadsOnceCountsUsesAndFreesAtTheLast) {
  // Skipped where the library file this name is expected to reach does not exist.
  if (!std::filesystem::exists("/usr/lib/x86_64-linux-gnu/libz.so")) GTEST_SKIP() << "no libz.so on this host";
  ASSERT_TRUE(platform::SetHostRoot("/"));
  IModuleLoader* raw = nullptr;
  ASSERT_EQ(ModuleLoader::Create(&raw), 0);
  const auto loader = InterfaceRef<IModuleLoader>::Adopt(raw);
  const types::wstring_t name(u"\\usr\\lib\\x86_64-linux-gnu\\z");

  EXPECT_EQ(static_cast<std::uint32_t>(loader->LoadModule(name, nullptr)), 0x80000046u);
  const Library* first = nullptr;
  const Library* second = nullptr;
  ASSERT_EQ(loader->LoadModule(name, &first), 0);
  ASSERT_EQ(loader->LoadModule(name, &second), 0);
  // Loading the same name twice gives the same Library and two uses to give back.
  EXPECT_EQ(first, second);
  ASSERT_TRUE(first != nullptr && *first);

  // Names are compared exactly: another spelling is another module.
  const Library* missing = nullptr;
  EXPECT_EQ(static_cast<std::uint32_t>(loader->LoadModule(u"\\usr\\lib\\x86_64-linux-gnu\\no-such", &missing)),
            0x80010112u);

  // The first unload only drops a use, so it succeeds.
  EXPECT_EQ(loader->UnloadModule(name), 0);
  // The last use: the library has no "uloCanUnloadModule", which is reported, and it goes.
  EXPECT_EQ(static_cast<std::uint32_t>(loader->UnloadModule(name)), 0x80010107u);
  EXPECT_EQ(static_cast<std::uint32_t>(loader->UnloadModule(name)), 0x8000004Cu);
}

TEST(ServiceLocatorTest, PartsRegistryAndChain) {
  auto locator = InterfaceRef<test::ServiceLocator>::Adopt(test::ServiceLocator::Create());
  ASSERT_EQ(locator->Init(), 0);
  // Each built-in part is answered even under key 12345, which nothing registered, and the
  // reference each lookup adds is released at once.
  for (InterfaceId part : {ITracer::kInterfaceId, IAllocator::kInterfaceId, IServiceRegistry::kInterfaceId,
                           IServiceProviderChain::kInterfaceId}) {
    void* out = nullptr;
    ASSERT_EQ(locator->GetService(part, 12345, &out), 0) << std::hex << part;
    static_cast<IInterface*>(out)->Release();
  }

  auto registered = Probe::Make(1);
  ASSERT_EQ(RegisterService(locator.get(), IProbe::kInterfaceId, 0x42, registered.get()), 0);
  EXPECT_EQ(LookUp(locator.get(), IProbe::kInterfaceId, 0x42), 1);

  void* out = nullptr;
  ASSERT_EQ(locator->GetService(IServiceProviderChain::kInterfaceId, 0, &out), 0);
  const auto chain = InterfaceRef<IServiceProviderChain>::Adopt(static_cast<IServiceProviderChain*>(out));
  auto same_id = Provider::Make(IProbe::kInterfaceId, 2);
  auto other_id = Provider::Make(0x600, 3);
  ASSERT_EQ(chain->Add(same_id.get()), 0);
  ASSERT_EQ(chain->Add(other_id.get()), 0);
  // same_id also answers the probe id, with tag 2, yet the lookup still returns the registered tag
  // 1.
  EXPECT_EQ(LookUp(locator.get(), IProbe::kInterfaceId, 0x42), 1);  // the registry comes first
  EXPECT_EQ(LookUp(locator.get(), 0x600, 0), 3);
  std::uint32_t code = 0;
  EXPECT_EQ(LookUp(locator.get(), 0x700, 0, &code), -1);
  EXPECT_EQ(code, kNotSupported);

  EXPECT_EQ(UnregisterService(locator.get(), 0x42), 0);
  // A second unregister of the same key returns 1, as the registry does for an unknown key.
  EXPECT_EQ(UnregisterService(locator.get(), 0x42), 1);
  EXPECT_EQ(LookUp(locator.get(), IProbe::kInterfaceId, 0x42), 2);  // now the chain answers
}

TEST(TestEnvironmentTest, StartRegistersServicesAndShutdownReleasesEverything) {
  // Counted before the environment is built, so the check after its scope shows shutdown released
  // each object it created.
  const std::int32_t live_before = LiveObjectCount();
  {
    test::TestEnvironment environment;
    IServiceLocator* locator = environment.locator();
    ASSERT_NE(locator, nullptr);
    ASSERT_NE(environment.tracer(), nullptr);

    void* out = nullptr;
    ASSERT_EQ(locator->GetService(ITracer::kInterfaceId, 0, &out), 0);
    EXPECT_EQ(out, environment.tracer());
    static_cast<ITracer*>(out)->Release();

    ASSERT_EQ(locator->GetService(IModuleLoader::kInterfaceId, service_key::kModuleLoader, &out), 0);
    static_cast<IModuleLoader*>(out)->Release();
    ASSERT_EQ(locator->GetService(IObjectTable::kInterfaceId, 0, &out), 0);
    const auto table = InterfaceRef<IObjectTable>::Adopt(static_cast<IObjectTable*>(out));

    // A probe that lives in the object table dies when the table is unregistered at
    // shutdown; by then the global tracer must be gone.
    auto probe = Probe::Make(9);
    ASSERT_EQ(table->Register(1, probe.get()), 0);
    // Dropping the test's reference leaves the table as the probe's only holder, so the probe dies
    // at shutdown.
    probe.reset();
    // The global tracer is set now, so only shutdown clearing it can make the destructor record 0.
    test::SetGlobalTracer(environment.tracer());
    // Reset last, so a value written by any earlier Probe destruction cannot pass the check below.
    Probe::tracer_seen_at_destruction = -1;
  }
  EXPECT_EQ(::GetTracer(), nullptr);
  EXPECT_EQ(Probe::tracer_seen_at_destruction.load(), 0);
  EXPECT_EQ(LiveObjectCount(), live_before);
}

}  // namespace
}  // namespace ulo
