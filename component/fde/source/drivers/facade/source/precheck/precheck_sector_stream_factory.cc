/*
 * Hands out one file-based sector stream per disk number. Create returns the stream that a
 * precheck disk still holds for that number, or else makes, initializes and records a new one. The
 * area-change calls reach only a stream that is still alive. Entries are weak pointers, so once
 * every holder of a number's stream lets go, the next Create builds and initializes a fresh one.
 */
#include "drivers/facade/source/precheck/precheck_sector_stream_factory.h"

#include "component/ulo/util/trace/operation.h"

namespace fde::drivers {

ulo::ResultCode PrecheckSectorStreamFactory::Create(const std::shared_ptr<system::storage::DiskObject>& disk,
                                                    std::shared_ptr<streams::ISectorStream>& stream) {
  ulo::trace::Operation op("fde::drivers::PrecheckSectorStreamFactory::Create");
  const std::lock_guard<std::recursive_mutex> guard(lock_);
  // Streams are keyed by disk number, so two disk objects of one physical disk get the same stream
  // and the same area list.
  const std::uint32_t key = disk->GetDiskNumber();
  // An expired entry yields null here and falls through to making a new stream.
  if (std::shared_ptr<FileBasedSectorStream> live = Live(key)) {
    stream = std::move(live);
    return op.Return(0);
  }
  std::shared_ptr<FileBasedSectorStream> created;
  try {
    created = std::make_shared<FileBasedSectorStream>(dataFolder_, disk);
  } catch (const std::bad_alloc&) {
    return op.Fail(ulo::result::kUnspecifiedError) << "failed to make new stream";
  }
  // The stream is recorded only after Initialize succeeds, so a failure leaves the old entry in
  // place and the next Create tries again.
  ULO_RETURN_IF_FAILED(op, created->Initialize()) << "failed to initialize new stream";
  // Overwrites any expired weak entry for the same number.
  streams_[key] = created;
  stream = std::move(created);
  return op.Return(0);
}

std::shared_ptr<FileBasedSectorStream> PrecheckSectorStreamFactory::Live(std::uint32_t diskNumber) {
  const auto found = streams_.find(diskNumber);
  return found != streams_.end() ? found->second.lock() : nullptr;
}

void PrecheckSectorStreamFactory::SetAreas(const system::storage::IDiskObject& disk, const AreaInfoList& areas) {
  const std::lock_guard<std::recursive_mutex> guard(lock_);
  // With no live stream for this disk, the change is applied to nothing.
  if (auto live = Live(disk.GetDiskNumber())) live->SetAreas(areas);
}

void PrecheckSectorStreamFactory::AddAreas(const system::storage::IDiskObject& disk, const AreaInfoList& areas) {
  const std::lock_guard<std::recursive_mutex> guard(lock_);
  if (auto live = Live(disk.GetDiskNumber())) live->AddAreas(areas);
}

void PrecheckSectorStreamFactory::RemoveAllAreas(const system::storage::IDiskObject& disk) {
  const std::lock_guard<std::recursive_mutex> guard(lock_);
  if (auto live = Live(disk.GetDiskNumber())) live->RemoveAllAreas();
}

}  // namespace fde::drivers
