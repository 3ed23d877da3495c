/*
 * Builds a test environment around a ServiceLocator. The constructor creates and initializes the
 * locator, gets its tracer and applies the trace configuration, then creates a module loader and
 * an object table and registers each under its service key. Every failed step throws, reporting
 * this source's name with a constant for that step. The destructor clears the global tracer,
 * unregisters the object table and then the module loader, and releases the tracer before the
 * locator.
 */
#include "component/ulo/util/test/ulo_test_environment.h"

#include "component/ulo/exception/exception.h"
#include "component/ulo/rtl/error_handling/objclient.h"
#include "component/ulo/rtl/module_loader.h"
#include "component/ulo/rtl/object_table.h"
#include "component/ulo/util/test/service_locator.h"
#include "component/ulo/util/test/tracer.h"
#include "component/ulo/util/trace/global_tracer.h"

namespace ulo::test {
namespace {

// The source name and line constants below are what the thrown CheckResultFailedException reports
// for each failing step.
constexpr const char* kSourceFile = "component\\ulo\\include\\component\\ulo\\util\\test\\ulo_test_environment";
constexpr std::int32_t kLocatorInitLine = 33;
constexpr std::int32_t kApplyTraceConfigLine = 35;
constexpr std::int32_t kRegisterModuleLoaderLine = 134;
constexpr std::int32_t kRegisterObjectTableLine = 140;

// Creates a service object and registers it under `key` for its one interface; the
// registry keeps the only reference.
template <class Interface, class Object>
void CreateAndRegister(IServiceLocator* locator, std::uint32_t key, std::int32_t register_line) {
  Interface* created = nullptr;
  if (const ResultCode rc = Object::Create(&created); rc < 0) {
    throw CreateInstanceException(key, rc, ulo::detail::kObjClientFile, ulo::detail::kCreateInstanceLine);
  }
  // Adopting the created object means it is released on return, and also when registration throws.
  const auto object = InterfaceRef<Interface>::Adopt(created);
  if (const ResultCode rc = RegisterService(locator, Interface::kInterfaceId, key, object.get()); rc < 0) {
    throw CheckResultFailedException(kSourceFile, register_line, rc);
  }
}

}  // namespace

TestEnvironment::TestEnvironment() {
  auto locator = InterfaceRef<ServiceLocator>::Adopt(ServiceLocator::Create());
  if (const ResultCode rc = locator->Init(); rc < 0) {
    throw CheckResultFailedException(kSourceFile, kLocatorInitLine, rc);
  }
  // The explicit constructor adds a reference, balanced when the local `locator` releases its own
  // at the end of the constructor.
  locator_ = InterfaceRef<IServiceLocator>(locator.get());
  tracer_ = GetTracerService(locator_.get());
  // The trace configuration is applied before any service is registered.
  if (const ResultCode rc = ApplyTraceConfig(tracer_.get()); rc < 0) {
    throw CheckResultFailedException(kSourceFile, kApplyTraceConfigLine, rc);
  }
  CreateAndRegister<IModuleLoader, ModuleLoader>(locator_.get(), service_key::kModuleLoader,
                                                 kRegisterModuleLoaderLine);
  CreateAndRegister<IObjectTable, ObjectTable>(locator_.get(), service_key::kObjectTable,
                                               kRegisterObjectTableLine);
}

TestEnvironment::~TestEnvironment() {
  SetGlobalTracer(nullptr);
  if (locator_) {
    // Unregistering runs in the reverse of registration order.
    UnregisterService(locator_.get(), service_key::kObjectTable);
    UnregisterService(locator_.get(), service_key::kModuleLoader);
  }
  tracer_.reset();
  locator_.reset();
}

}  // namespace ulo::test
