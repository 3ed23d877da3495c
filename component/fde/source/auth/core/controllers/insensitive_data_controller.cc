/*
 * Reads and writes the insensitive authentication data of a device as a blob, and reports format
 * versions. Load and GetDataFormatVersion both wrap the blob in a memory input and hand it to the
 * local version-detection helpers. Load then lets the serializer of the detected version fill a
 * device held in heap scratch, and moves device and version into the controller only after every
 * step succeeded. Save picks its serializer through SerializationManager from the stored version.
 * The counting method walks the loaded device in memory and uses no serializer.
 */
#include "auth/core/controllers/insensitive_data_controller.h"

#include <memory>
#include <new>

#include "auth/core/controllers/environment_trace.h"
#include "auth/core/serialization/serialization_manager.h"
#include "auth/core/serializer/v50/serializer.h"
#include "component/ulo/util/trace/operation.h"

namespace fde::auth::core {
namespace {

// The context of format detection, whoever asks.
constexpr serializer::BasicContext kDetectionContext{1, 31};

// Scratch state of one Load, held on the heap through a nothrow new so that a failed allocation
// becomes kOutOfMemory instead of an exception; the controller's own members are written only
// after every step has filled these.
struct LoadVars {
  std::shared_ptr<ISerializer> serializer;
  insensitive::Device device;
  std::shared_ptr<MemoryInput> input;
};

// Scratch state of one Save: the serializer made for the version chosen there, and that version.
struct SaveVars {
  std::shared_ptr<ISerializer> serializer;
  std::uint32_t version = 0;
};

}  // namespace

ulo::ResultCode InsensitiveDataController::Load(const BlobView& blob) noexcept {
  ulo::trace::Operation op("fde::auth::core::InsensitiveDataController::Load");
  std::unique_ptr<LoadVars> vars(new (std::nothrow) LoadVars);
  ULO_FAIL_IF(op, vars == nullptr, ulo::result::kOutOfMemory) << "Failed to allocate vars";
  local::TraceImplementationEvironment();
  local::TraceCryptoEvironment();
  local::TraceData(blob);
  ULO_RETURN_IF_FAILED(op, CreateMemoryInput(blob.begin, blob.size(), context, vars->input))
      << "Failed to create input object";
  // Detection and serializer creation both come before any device data is read; a failure in
  // either returns early with the controller as it was.
  ULO_RETURN_IF_FAILED(op, local::DetectVersionAndCreateAppropriateSerializer(*vars->input, vars->serializer))
      << "Failed to create serializer";
  ULO_RETURN_IF_FAILED(op, vars->serializer->Load(*vars->input, vars->device)) << "Failed to load data";
  // Both members are written only after every fallible step, which is how an early return leaves
  // them untouched.
  device = std::move(vars->device);
  version = vars->serializer->GetVersion();
  return op.Return(ulo::result::kNoError);
}

ulo::ResultCode InsensitiveDataController::Save(ByteVector& blob) const noexcept {
  ulo::trace::Operation op("fde::auth::core::InsensitiveDataController::Save");
  std::unique_ptr<SaveVars> vars(new (std::nothrow) SaveVars);
  ULO_FAIL_IF(op, vars == nullptr, ulo::result::kOutOfMemory) << "Failed to allocate vars";
  // A never-loaded controller holds version 0 and takes serializer::v50::Serializer::kVersion; any
  // other version is passed to CreateSerializer unchanged.
  vars->version = version != 0 ? version : serializer::v50::Serializer::kVersion;
  ULO_RETURN_IF_FAILED(op, SerializationManager::CreateSerializer(context, vars->version, vars->serializer))
      << "Failed to create default serializer";
  ULO_RETURN_IF_FAILED(op, vars->serializer->Save(device, blob)) << "Failed to save data";
  // The environment and blob are traced only after a successful save, since the blob has meaning
  // only then.
  local::TraceImplementationEvironment();
  local::TraceCryptoEvironment();
  local::TraceData(blob);
  return op.Return(ulo::result::kNoError);
}

ulo::ResultCode InsensitiveDataController::GetAuthenticationBlocksAmount(std::uint32_t accountType,
                                                                         std::uint32_t credentialType,
                                                                         std::uint32_t status,
                                                                         std::uint32_t& count) const noexcept {
  // The inner break stops at the first key of the status, so a credential adds at most one.
  // Example: credentials holding 3, 1 and 0 keys of the status give a count of 2.
  std::uint32_t found = 0;
  for (const insensitive::Account& account : device.accounts) {
    if (account.accountType != accountType) continue;
    for (const insensitive::Credential& credential : account.credentials) {
      if (credential.credentialType != credentialType) continue;
      for (const insensitive::EncryptedKey& key : credential.encryptedKeys) {
        if (key.status == status) {
          ++found;
          break;
        }
      }
    }
  }
  count = found;
  return ulo::result::kNoError;
}

ulo::ResultCode InsensitiveDataController::GetDataFormatVersion(const BlobView& blob, std::uint32_t& major,
                                                                std::uint32_t& minor) noexcept {
  ulo::trace::Operation op("fde::auth::core::InsensitiveDataController::GetDataFormatVersion");
  local::TraceImplementationEvironment();
  local::TraceData(blob);
  // The shared_ptr itself is heap-held through a nothrow new, as in Load and Save, so even this
  // allocation maps to kOutOfMemory.
  std::unique_ptr<std::shared_ptr<MemoryInput>> input(new (std::nothrow) std::shared_ptr<MemoryInput>);
  ULO_FAIL_IF(op, input == nullptr, ulo::result::kOutOfMemory) << "Failed to allocate vars";
  // The input can only fail to be made for lack of memory; recognizers grade every other
  // failure as data of no known format, so the lack of memory is named as such.
  ULO_FAIL_IF(op, ulo::Failed(CreateMemoryInput(blob.begin, blob.size(), kDetectionContext, *input)),
              ulo::result::kOutOfMemory)
      << "Failed to create input object";
  ULO_RETURN_IF_FAILED(op, local::DetectDataFormatVersion(**input, major, minor))
      << "Failed to detect data format version";
  return op.Return(ulo::result::kNoError);
}

ulo::ResultCode InsensitiveDataController::GetCurrentDataFormatVersion(std::uint32_t& major,
                                                                       std::uint32_t& minor) noexcept {
  const ulo::trace::Function fn("fde::auth::core::InsensitiveDataController::GetCurrentDataFormatVersion");
  // kVersion carries the major in its high 16 bits and the minor in its low 16, so 5.0 is stored
  // as 0x00050000 and splits into 5 and 0.
  major = serializer::v50::Serializer::kVersion >> 16;
  minor = serializer::v50::Serializer::kVersion & 0xFFFFu;
  fn.Note() << "Current Data Format Version:" << major << "." << minor;
  return ulo::result::kNoError;
}

}  // namespace fde::auth::core
