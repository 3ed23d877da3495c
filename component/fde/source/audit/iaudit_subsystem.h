#pragma once
// The entry to a disk's audit log: recognising a stored log's version, formatting an area
// with a new log, migrating a log into another area, the log's fixed limits, and the
// objects that write, convert and read events. The subsystem keeps no log state: every
// operation on an area opens the audit container, works and closes it before returning.
// The slot order is part of the interface and stays as declared.

#include <cstdint>
#include <memory>

#include "audit/ievent_fetcher.h"
#include "audit/ievent_serializer.h"
#include "audit/ievent_writer.h"
#include "component/ulo/result/result_code.h"
#include "platform/com.h"
#include "streams/sector_stream.h"
#include "system/datetime_provider.h"

namespace fde::audit {

class IAuditSubsystem {
 public:
  // The major number of the stored log's version, and 1 in `isCurrent` when it is the
  // current one; neither is written on failure.
  virtual ulo::ResultCode RecognizeVersion(const streams::ISectorStream& storage, std::uint32_t* major,
                                           std::uint32_t* isCurrent) noexcept = 0;
  // Rebuilds the old area's log in the new area; the old area is only read.
  virtual ulo::ResultCode Migrate(const streams::ISectorStream& oldStorage,
                                  streams::ISectorStream& newStorage) noexcept = 0;
  virtual ulo::ResultCode GetMaximumAuditEventAmount(std::uint32_t* amount) noexcept = 0;
  virtual ulo::ResultCode GetMaximumAuditEventLogSize(std::uint32_t* bytes) noexcept = 0;
  // Formats the area with an empty log; `firstEventId` is recorded as the last id handed
  // out, so the first event written gets firstEventId + 1.
  virtual ulo::ResultCode CreateNewStorage(const platform::GUID* diskId, const std::uint64_t* firstEventId,
                                           streams::ISectorStream& storage) noexcept = 0;
  virtual ulo::ResultCode GetAuditEventWriter(std::shared_ptr<streams::ISectorStream> storage,
                                              std::shared_ptr<IEventWriter>* out) noexcept = 0;
  virtual ulo::ResultCode GetAuditEventSerializer(std::shared_ptr<IEventSerializer>* out) noexcept = 0;
  virtual ulo::ResultCode GetAuditEventFetcher(std::shared_ptr<streams::ISectorStream> storage,
                                               std::shared_ptr<IEventFetcher>* out) noexcept = 0;
  virtual ulo::ResultCode GetAuditEventWriterStub(std::shared_ptr<IEventWriter>* out) noexcept = 0;
  virtual ~IAuditSubsystem() = default;
};

class AuditSubsystemCreator {
 public:
  static ulo::ResultCode CreateSubsystem(const std::shared_ptr<system::DatetimeProvider>& timeProvider,
                                         std::shared_ptr<IAuditSubsystem>* out) noexcept;
};

// The subsystem over the clock every event writer it hands out will stamp with.
ulo::ResultCode CreateAuditSubsystem(const std::shared_ptr<system::DatetimeProvider>& timeProvider,
                                     std::shared_ptr<IAuditSubsystem>* out) noexcept;

}  // namespace fde::audit
