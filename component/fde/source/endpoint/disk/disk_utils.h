#pragma once
// The endpoint's per-disk helpers: the storage disk object of an opened disk, the disk's
// metadata over its aligned stream, and the operation lock with the passport check that
// every deploy, status, removal and boot-log operation takes first.

#include <cstdint>
#include <functional>
#include <memory>

#include "drivers/facade/source/interfaces/disk_operation_auto_lock.h"
#include "endpoint/disk/endpoint_subsystem_dependencies.h"
#include "metadata/imetadata.h"
#include "system/storage/disk_object.h"

namespace fde::endpoint::utils {

// 0 when the operation may proceed on a disk in the passport's state, else a failure code.
using PassportPredicate = std::function<ulo::ResultCode(const drivers::DiskPassport&)>;

ulo::ResultCode GetDiskObject(const EndpointSubsystemDependencies& dependencies, drivers::IDisk& disk,
                              std::shared_ptr<system::storage::DiskObject>& out) noexcept;

ulo::ResultCode OpenMetadataImpl(const EndpointSubsystemDependencies& dependencies,
                                 const std::shared_ptr<drivers::IDisk>& disk,
                                 std::shared_ptr<metadata::IMetadata>& out) noexcept;

// The lock stays in `holder` whatever happens after it was taken, a refusing predicate
// included: the holder's owner gives it back by destroying or releasing the holder.
ulo::ResultCode AcquireOperationLock(drivers::DiskOperationAutoLock& holder, const PassportPredicate& predicate,
                                     std::uint32_t scenario, drivers::DiskPassport* passportOut,
                                     const std::shared_ptr<drivers::IDisk>& disk) noexcept;

}  // namespace fde::endpoint::utils

namespace fde::system::storage::helpers {

// Runs every disk's clean-up even after a failure; the first failure is the result.
ulo::ResultCode CleanupStaleTrimFilesOnAllDisks(IStorage& storage) noexcept;

}  // namespace fde::system::storage::helpers
