#pragma once
// The system subsystem: the one object through which the rest of the program reaches the
// machine's storage and asks for the system-information log.

#include <cstdint>
#include <memory>

#include "component/ulo/result/result_code.h"
#include "component/ulo/types/interface_ref.h"
#include "component/ulo/types/string.h"
#include "component/ulo/types/vector.h"
#include "component/ulo/util/trace/itracer.h"

namespace fde::system::storage {

class DiskObject;
class VolumeObject;

// A thin front over the disk and volume functions; every operation returns what the function
// it forwards to returns.
class IStorage {
 public:
  virtual ~IStorage() = default;
  virtual ulo::ResultCode EnumerateDisks(ulo::types::vector_t<std::shared_ptr<DiskObject>>& disks) noexcept = 0;
  virtual ulo::ResultCode EnumerateVolumes(ulo::types::vector_t<std::shared_ptr<VolumeObject>>& volumes) noexcept = 0;
  virtual ulo::ResultCode OpenDiskByName(const ulo::types::wstring_t& diskName,
                                         std::shared_ptr<DiskObject>& disk) noexcept = 0;
  virtual ulo::ResultCode OpenDiskByNumber(std::uint32_t diskNumber, std::shared_ptr<DiskObject>& disk) noexcept = 0;
  virtual ulo::ResultCode OpenVolume(const ulo::types::wstring_t& volumeName,
                                     std::shared_ptr<VolumeObject>& volume) noexcept = 0;
};

}  // namespace fde::system::storage

namespace fde::system {

class ISystem {
 public:
  virtual ~ISystem() = default;
  // Shares the System's ownership; empty when the System is already being destroyed.
  virtual void GetStorage(std::shared_ptr<storage::IStorage>& storage) noexcept = 0;
  // Gathers the system-information block on a worker thread that initialises COM for itself,
  // and returns when that thread has ended. The caller's COM state is untouched.
  virtual void LogSystemInformation() noexcept = 0;
};

class System final : public ISystem, public storage::IStorage {
 public:
  explicit System(ulo::ITracer* tracer) noexcept;

  void GetStorage(std::shared_ptr<storage::IStorage>& storage) noexcept override;
  void LogSystemInformation() noexcept override;
  // The worker thread's body; 0 in every case.
  std::uint32_t LogSystemInformationWithResultCode() noexcept;

  ulo::ResultCode EnumerateDisks(ulo::types::vector_t<std::shared_ptr<storage::DiskObject>>& disks) noexcept override;
  ulo::ResultCode EnumerateVolumes(
      ulo::types::vector_t<std::shared_ptr<storage::VolumeObject>>& volumes) noexcept override;
  ulo::ResultCode OpenDiskByName(const ulo::types::wstring_t& diskName,
                                 std::shared_ptr<storage::DiskObject>& disk) noexcept override;
  ulo::ResultCode OpenDiskByNumber(std::uint32_t diskNumber, std::shared_ptr<storage::DiskObject>& disk) noexcept override;
  ulo::ResultCode OpenVolume(const ulo::types::wstring_t& volumeName,
                             std::shared_ptr<storage::VolumeObject>& volume) noexcept override;

 private:
  friend ulo::ResultCode CreateSystemSubsystem(ulo::ITracer* tracer, std::shared_ptr<System>& system) noexcept;

  ulo::InterfaceRef<ulo::ITracer> tracer_;
  // Does not keep the System alive: GetStorage turns it into shared ownership.
  std::weak_ptr<System> self_;
};

// On success `system` is replaced (releasing what it held); 0x8000004B when the object cannot
// be allocated.
ulo::ResultCode CreateSystemSubsystem(ulo::ITracer* tracer, std::shared_ptr<System>& system) noexcept;

namespace detail {
// Makes the worker thread's start fail as an exhausted system would refuse it.
void FailThreadStartForTesting(bool fail) noexcept;
}  // namespace detail

}  // namespace fde::system
