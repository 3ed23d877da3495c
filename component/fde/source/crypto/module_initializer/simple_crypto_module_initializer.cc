#include "crypto/module_initializer/simple_crypto_module_initializer.h"

#include "component/ulo/util/trace/operation.h"
#include "crypto/crypto_module_connection.h"
#include "crypto/crypto_module_proxies.h"

namespace fde::crypto::test {
namespace {

constexpr std::uint32_t kIdConfigMemoryAllocation = 1;
constexpr std::uint32_t kMemoryAllocationValue = 1;

}  // namespace

SimpleCryptoModuleInitializer::~SimpleCryptoModuleInitializer() {
  // Only the connection this object made is given back: an initializer whose Init never
  // connected must not take another holder's connection away.
  if (!connected_) return;
  if (fde::crypto::CurrentExportTable() != nullptr) CmDeinitialize();
  CmProxyDisconnect();
}

ulo::ResultCode SimpleCryptoModuleInitializer::Init() noexcept {
  ulo::trace::Operation op("fde::crypto::test::SimpleCryptoModuleInitializer::Init");
  if (!connected_) {
    ULO_RETURN_IF_FAILED(op, CmProxyConnect(paths_.userModeModule32.c_str())) << "failed to connect crypto module";
    connected_ = true;
  }
  ULO_RETURN_IF_FAILED(op, static_cast<ulo::ResultCode>(CmInitialize())) << "failed to init crypto module";
  ULO_RETURN_IF_FAILED(op, static_cast<ulo::ResultCode>(CmSetConfig(kIdConfigMemoryAllocation, kMemoryAllocationValue)))
      << "failed to set config idConfigMemoryAllocation";
  return op.Return(0);
}

}  // namespace fde::crypto::test
