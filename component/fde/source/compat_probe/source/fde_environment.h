#pragma once
// The disk-encryption stack of one handler run: COM on the main thread and the subsystems
// in their pre-check flavour, reached through the endpoint subsystem. An environment lives
// for one handler call; COM stays initialised exactly as long as it lives.

#include <memory>

#include "component/ulo/result/result_code.h"
#include "component/ulo/types/string.h"
#include "disk_access_layer/disk_access_layer_subsystem.h"
#include "endpoint/subsystem/endpoint_subsystem.h"
#include "system/com_initialization_guard.h"

class FdeEnvironment {
 public:
  FdeEnvironment() = default;
  FdeEnvironment(const FdeEnvironment&) = delete;
  FdeEnvironment& operator=(const FdeEnvironment&) = delete;
  // The stack goes before COM is uninitialised.
  ~FdeEnvironment();

  // Initialises COM and creates the stack over the pre-check's data folder.
  ulo::ResultCode Initialize(const ulo::types::wstring_t& data_folder);

  // A new reference to the endpoint subsystem; empty before a successful Initialize.
  std::shared_ptr<fde::endpoint::IEndpointSubsystem> GetEndpointSubsystem() const { return endpoint_; }
  // Only after a successful Initialize.
  const fde::system::ComInitializationGuard& comGuard() const { return *comGuard_; }

  // Every subsystem in its order, each given the ones before it; the endpoint subsystem
  // receives them all. The disk access layer is written into `diskAccessLayer` as soon as
  // it exists and stays there when a later step fails.
  static ulo::ResultCode CreateSubsystems(
      const ulo::types::wstring_t& data_folder, std::shared_ptr<fde::endpoint::IEndpointSubsystem>& endpoint,
      std::shared_ptr<fde::disk_access_layer::IDiskAccessLayerSubsystem>& diskAccessLayer);

 private:
  fde::system::ComGuardPtr comGuard_;
  std::shared_ptr<fde::endpoint::IEndpointSubsystem> endpoint_;
  std::shared_ptr<fde::disk_access_layer::IDiskAccessLayerSubsystem> diskAccessLayer_;
};
