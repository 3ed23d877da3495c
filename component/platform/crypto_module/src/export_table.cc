// The one exported symbol and the module-wide entries: version, start-up,
// configuration.
#include <openssl/crypto.h>

#include <cstddef>

#include "entries.h"
#include "module_config.h"
#include "object_store.h"

namespace crypto_module {
namespace {

// Reported by both version entries; the table's own major and minor versions are separate
// constants.
constexpr std::uint16_t kVersion[4] = {1, 0, 0, 0};
constexpr std::uint16_t kEdition = 1;
constexpr char kModuleName[] = "tesvor (OpenSSL 3)";

}  // namespace

CmResult GetVersion(std::uint16_t* part1, std::uint16_t* part2, std::uint16_t* part3,
                    std::uint16_t* part4) {
  // All four pointers are checked before any is written.
  if (part1 == nullptr || part2 == nullptr || part3 == nullptr || part4 == nullptr)
    return kCmBadArgument;
  *part1 = kVersion[0];
  *part2 = kVersion[1];
  *part3 = kVersion[2];
  *part4 = kVersion[3];
  return kCmSuccess;
}

CmResult GetVersionInfo(CmVersionInfo* info) {
  if (info == nullptr) return kCmBadArgument;
  // A caller whose struct is smaller than this module's is refused, so no field beyond its stated
  // size is ever written.
  if (info->size < sizeof(CmVersionInfo)) return kCmBufferTooSmall;
  // Reports the size actually filled, which may be smaller than the caller's value.
  info->size = sizeof(CmVersionInfo);
  info->part1 = kVersion[0];
  info->part2 = kVersion[1];
  info->part3 = kVersion[2];
  info->part4 = kVersion[3];
  info->edition = kEdition;
  // Points at a static string that stays valid for the life of the module.
  info->name = kModuleName;
  return kCmSuccess;
}

CmResult Initialize() {
  // OPENSSL_init_crypto returns 1 on success; options 0 asks for default initialisation.
  if (OPENSSL_init_crypto(0, nullptr) != 1) return kCmOpenSslFailure;
  // Paired with CloseConnection in Deinitialize.
  OpenConnection();
  return kCmSuccess;
}

// OpenSSL releases its own state at process exit, and every object belongs to
// a caller who destroys it through its destroy entry; the handle registry goes
// with the last connection. The test-only settings end here: a test that forgot
// them must not leave deterministic or short-lived generators to whoever
// initialises the module next in the same process.
CmResult Deinitialize() {
  RequestDeterministicDrbg(false);
  SetDrbgReseedLimit(0);
  CloseConnection();
  return kCmSuccess;
}

CmResult SetConfig(uint32_t configId, uint32_t value) {
  switch (configId) {
    case idConfigMemoryAllocation:
      // Only value 1 is accepted, and nothing is stored; any other value is rejected.
      return value == 1 ? kCmSuccess : kCmBadArgument;
    case idConfigTestDeterministicDrbg:
      // Values other than 0 and 1 are rejected rather than treated as true; DrbgCreate reads the
      // flag, so only generators created afterwards are affected.
      if (value > 1) return kCmBadArgument;
      RequestDeterministicDrbg(value == 1);
      return kCmSuccess;
    case idConfigTestDrbgReseedLimit:
      // Any value is passed on unchecked; DrbgCreate copies the limit into each generator created
      // afterwards, so existing generators keep theirs.
      SetDrbgReseedLimit(value);
      return kCmSuccess;
    default:
      return kCmUnsupported;
  }
}

namespace {

// Entries sit at fixed slots of the exported layout; null members hold the positions with no
// entry, and size records the table's length.
constexpr CryptoModuleExportTable kTable = {
    .size = sizeof(CryptoModuleExportTable),
    .majorVersion = kTableMajorVersion,
    .minorVersion = kTableMinorVersion,
    .CmGetVersion = &GetVersion,
    .CmGetVersionInfo = &GetVersionInfo,
    .CmInitialize = &Initialize,
    .CmDeinitialize = &Deinitialize,
    .CmSetConfig = &SetConfig,
    .unused28 = nullptr,
    .CmSymmetricCreate = &SymmetricCreate,
    .CmSymmetricDestroy = &SymmetricDestroy,
    .unused40 = nullptr,
    .CmSymmetricEncrypt = &SymmetricEncrypt,
    .CmSymmetricDecrypt = &SymmetricDecrypt,
    .unused52 = nullptr,
    .unused56 = nullptr,
    .CmSymmetricImport = &SymmetricImport,
    .CmSymmetricExport = &SymmetricExport,
    .CmSymmetricGetKey = &SymmetricGetKey,
    .unused72 = nullptr,
    .CmSymmetricGenerateKey = &SymmetricGenerateKey,
    .CmSymmetricGetProperty = &SymmetricGetProperty,
    .CmMacPbkdf = &MacPbkdf,
    .CmMacCreate = &MacCreate,
    .unused92 = nullptr,
    .CmMacDestroy = &MacDestroy,
    .CmMacUpdate = &MacUpdate,
    .CmMacFinish = &MacFinish,
    .unused108 = nullptr,
    .CmHashCreate = &HashCreate,
    .unused116 = nullptr,
    .CmHashDestroy = &HashDestroy,
    .CmHashUpdate = &HashUpdate,
    .CmHashFinish = &HashFinish,
    .CmHashGetProperty = &HashGetProperty,
    .CmDrbgCreate = &DrbgCreate,
    .unused140 = nullptr,
    .unused144 = nullptr,
    .CmDrbgDestroy = &DrbgDestroy,
    .CmDrbgGenerate = &DrbgGenerate,
    .unused156 = nullptr,
    .CmAsymmetricGenerateKeyPair = &AsymmetricGenerateKeyPair,
    .CmAsymmetricCreate = &AsymmetricCreate,
    .CmAsymmetricDestroy = &AsymmetricDestroy,
    .CmAsymmetricGetKey = &AsymmetricGetKey,
    .CmAsymmetricEncrypt = &AsymmetricEncrypt,
    .CmAsymmetricDecrypt = &AsymmetricDecrypt,
    .unused184 = nullptr,
    .unused188 = nullptr,
    .unused192 = nullptr,
    .unused196 = nullptr,
    .unused200 = nullptr,
    .CmAsymmetricBuildRsaKey = &AsymmetricBuildRsaKey,
    .unused208 = nullptr,
    .CmKeyAgreementDomainCreate = &KeyAgreementDomainCreate,
    .CmKeyAgreementContextGenerate = &KeyAgreementContextGenerate,
    .CmKeyAgreementGetProperty = &KeyAgreementGetProperty,
    .CmKeyAgreementContextExport = &KeyAgreementContextExport,
    .CmKeyAgreementContextImport = &KeyAgreementContextImport,
    .CmKeyAgreementContextGetPublic = &KeyAgreementContextGetPublic,
    .unused236 = nullptr,
    .CmKeyAgreementComputeKey = &KeyAgreementComputeKey,
    .CmKeyAgreementContextDestroy = &KeyAgreementContextDestroy,
    .CmKeyAgreementDomainDestroy = &KeyAgreementDomainDestroy,
    .unused252 = nullptr,
};

// These asserts pin the total size and selected members to their slots, so reordering or dropping
// a member of CryptoModuleExportTable stops the build instead of shifting later entries.
static_assert(sizeof(CryptoModuleExportTable) == kMinimumTableSize,
              "the table is the header plus 62 pointer slots");
// Each assert checks one anchor; members between two anchors are covered only by their order and
// the total size.
static_assert(offsetof(CryptoModuleExportTable, CmGetVersion) == SlotOffset(8));
static_assert(offsetof(CryptoModuleExportTable, CmSymmetricCreate) == SlotOffset(32));
static_assert(offsetof(CryptoModuleExportTable, CmSymmetricGetProperty) == SlotOffset(80));
static_assert(offsetof(CryptoModuleExportTable, CmHashCreate) == SlotOffset(112));
static_assert(offsetof(CryptoModuleExportTable, CmDrbgGenerate) == SlotOffset(152));
static_assert(offsetof(CryptoModuleExportTable, CmAsymmetricBuildRsaKey) == SlotOffset(204));
static_assert(offsetof(CryptoModuleExportTable, CmKeyAgreementDomainDestroy) ==
              SlotOffset(248));
static_assert(offsetof(CryptoModuleExportTable, unused252) == SlotOffset(252));

}  // namespace
}  // namespace crypto_module

// extern "C" and default visibility keep the symbol unmangled and exported; it returns the address
// of a constant static table, so every call yields the same pointer and the caller must not free
// it.
extern "C" __attribute__((visibility("default"))) const CryptoModuleExportTable*
CryptoGetExportTable() {
  return &crypto_module::kTable;
}
