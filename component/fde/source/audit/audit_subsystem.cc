/*
 * Sets up and inspects audit log storage kept in a container on a sector stream, and hands out the
 * writer, fetcher and serializer objects that work on it. Each public storage call wraps the
 * caller's stream in a holder, whose Init must succeed before its stream goes to the details
 * helpers. Those helpers open a read-only or writable container and let DataHelper read or write
 * its data stream. The time provider kept by Init is used only when an event writer is created.
 * AuditSubsystemCreator refuses a null provider.
 */
#include "audit/audit_subsystem.h"

#include <cstdint>

#include "audit/data_helper.h"
#include "audit/event_writer_creator.h"
#include "audit/event_writer_stub.h"
#include "audit/ft/container.h"
#include "audit/sector_stream_holder.h"
#include "audit/traced_operation.h"
#include "audit/try_make_shared.h"

namespace fde::audit {
namespace details {
namespace {

// Every operation that reads or creates storage first records the version this code writes.
void TraceCurrentLogVersion(const ulo::trace::Function& fn) noexcept {
  fn.Note() << "Current Log Version:" << ulo::trace::Code(AuditSubsystem::kCurrentLogVersion);
}

// Opens the storage read-only and reads the four version fields from the container's data stream.
// A null storage is refused with kInvalidArgument before anything is opened.
ulo::ResultCode LoadVersions(const std::shared_ptr<streams::ISectorStream>& storage, std::uint32_t* header_version,
                             std::uint32_t* buffer_version, std::uint32_t* serializer_version,
                             std::uint32_t* log_version) noexcept {
  const ulo::trace::Function fn("fde::audit::details::LoadVersions");
  ULO_FAIL_IF(fn, storage == nullptr, ulo::result::kInvalidArgument) << "Invalid storage";
  ft::v10::ReadonlyContainer container;
  ULO_RETURN_IF_FAILED(fn, container.Open(storage)) << "Failed to open container";
  ULO_RETURN_IF_FAILED(fn, DataHelper::LoadVersions(*container.GetDataStream(), header_version, buffer_version,
                                                    serializer_version, log_version))
      << "Failed to load versions";
  return 0;
}

// Writes a fresh container holding a new log for disk_id whose events start at first_event_id.
// Close runs only after the data is written, and any earlier failure returns without it.
ulo::ResultCode CreateStorage(const platform::GUID& disk_id, std::uint64_t first_event_id,
                              const std::shared_ptr<streams::ISectorStream>& storage) noexcept {
  const ulo::trace::Function fn("fde::audit::details::CreateStorage");
  ft::v10::WriteableContainer container;
  ULO_RETURN_IF_FAILED(fn, container.Create(storage)) << "Failed to create container";
  ULO_RETURN_IF_FAILED(fn, DataHelper::CreateStorage(disk_id, first_event_id, container.GetDataStream()))
      << "Failed to create storage";
  ULO_RETURN_IF_FAILED(fn, container.Close()) << "Failed to close container";
  return 0;
}

// Builds a new container with a default GUID and first event id 0 in its new header, then copies
// the old data stream into it and closes the new container.
ulo::ResultCode Migrate(const std::shared_ptr<streams::ISectorStream>& old_storage,
                        const std::shared_ptr<streams::ISectorStream>& new_storage) noexcept {
  const ulo::trace::Function fn("fde::audit::details::Migrate");
  ULO_FAIL_IF(fn, old_storage == nullptr || new_storage == nullptr, ulo::result::kInvalidArgument)
      << "Invalid storage: old: " << reinterpret_cast<std::uintptr_t>(old_storage.get())
      << ", new: " << reinterpret_cast<std::uintptr_t>(new_storage.get());
  ft::v10::ReadonlyContainer old_container;
  ULO_RETURN_IF_FAILED(fn, old_container.Open(old_storage)) << "Failed to open old container";
  ft::v10::WriteableContainer new_container;
  ULO_RETURN_IF_FAILED(fn, new_container.Create(new_storage)) << "Failed to create new container";
  ULO_RETURN_IF_FAILED(fn, DataHelper::CreateStorage(platform::GUID{}, 0, new_container.GetDataStream()))
      << "Failed to create storage";
  ULO_RETURN_IF_FAILED(fn, DataHelper::CopyData(old_container.GetDataStream(), new_container.GetDataStream()))
      << "Failed to copy data";
  ULO_RETURN_IF_FAILED(fn, new_container.Close()) << "Failed to close container";
  return 0;
}

}  // namespace
}  // namespace details

// Only stores the provider and always returns 0. The creator calls it after its null check.
ulo::ResultCode AuditSubsystem::Init(const std::shared_ptr<system::DatetimeProvider>& timeProvider) noexcept {
  time_provider_ = timeProvider;
  return 0;
}

// Callers must pass valid major and isCurrent pointers. Both are written only after the versions
// load.
ulo::ResultCode AuditSubsystem::RecognizeVersion(const streams::ISectorStream& storage, std::uint32_t* major,
                                                 std::uint32_t* isCurrent) noexcept {
  const TracedOperation op("fde::audit::AuditSubsystem::RecognizeVersion");
  details::TraceCurrentLogVersion(op);
  details::ReadonlySectorStreamHolder holder(storage);
  ULO_RETURN_IF_FAILED(op, holder.Init()) << "Failed to create holder";
  std::uint32_t header_version = 0;
  std::uint32_t buffer_version = 0;
  std::uint32_t serializer_version = 0;
  std::uint32_t log_version = 0;
  ULO_RETURN_IF_FAILED(op, details::LoadVersions(holder.GetStream(), &header_version, &buffer_version,
                                                 &serializer_version, &log_version))
      << "Failed to load versions";
  // Afterwards isCurrent is 1 only when the log version equals kCurrentLogVersion exactly. major
  // is bits 16–23 of the log version, so a log version of 0x00030001 gives major 3.
  op.Note() << "Header version:" << ulo::trace::Code(header_version) << ", Buffer version:"
            << ulo::trace::Code(buffer_version) << ", Serializer version:" << ulo::trace::Code(serializer_version)
            << ", Log version:" << ulo::trace::Code(log_version) << ".";
  *isCurrent = log_version == kCurrentLogVersion ? 1 : 0;
  *major = (log_version >> 16) & 0xFF;
  return op.Succeed();
}

ulo::ResultCode AuditSubsystem::Migrate(const streams::ISectorStream& oldStorage,
                                        streams::ISectorStream& newStorage) noexcept {
  const TracedOperation op("fde::audit::AuditSubsystem::Migrate");
  // The two storages are compared by address.
  ULO_FAIL_IF(op, &oldStorage == &newStorage, ulo::result::kInvalidArgument)
      << "Old and new storage point to the same object!";
  details::TraceCurrentLogVersion(op);
  // The old stream gets a read-only holder and the new one a writable holder. Both must initialize
  // before any data moves.
  details::ReadonlySectorStreamHolder old_holder(oldStorage);
  ULO_RETURN_IF_FAILED(op, old_holder.Init()) << "Failed to create holder for old storage";
  details::WritableSectorStreamHolder new_holder(newStorage);
  ULO_RETURN_IF_FAILED(op, new_holder.Init()) << "Failed to create holder for new storage";
  ULO_RETURN_IF_FAILED(op, details::Migrate(old_holder.GetStream(), new_holder.GetStream()))
      << "Failed to migrate data";
  return op.Succeed();
}

// Fixed limits: each of these two calls writes its constant and succeeds.
ulo::ResultCode AuditSubsystem::GetMaximumAuditEventAmount(std::uint32_t* amount) noexcept {
  const TracedOperation op("fde::audit::AuditSubsystem::GetMaximumAuditEventAmount");
  *amount = kMaximumAuditEventAmount;
  return op.Succeed();
}

ulo::ResultCode AuditSubsystem::GetMaximumAuditEventLogSize(std::uint32_t* bytes) noexcept {
  const TracedOperation op("fde::audit::AuditSubsystem::GetMaximumAuditEventLogSize");
  *bytes = kMaximumAuditEventLogSize;
  return op.Succeed();
}

// diskId and firstEventId are dereferenced directly, so both must point to valid values.
ulo::ResultCode AuditSubsystem::CreateNewStorage(const platform::GUID* diskId, const std::uint64_t* firstEventId,
                                                 streams::ISectorStream& storage) noexcept {
  const TracedOperation op("fde::audit::AuditSubsystem::CreateNewStorage");
  details::TraceCurrentLogVersion(op);
  details::WritableSectorStreamHolder holder(storage);
  ULO_RETURN_IF_FAILED(op, holder.Init()) << "Failed to create holder";
  ULO_RETURN_IF_FAILED(op, details::CreateStorage(*diskId, *firstEventId, holder.GetStream()))
      << "Failed to create storage";
  return op.Succeed();
}

// The writer gets the provider stored by Init. A subsystem made through AuditSubsystemCreator has
// a non-null one.
ulo::ResultCode AuditSubsystem::GetAuditEventWriter(std::shared_ptr<streams::ISectorStream> storage,
                                                    std::shared_ptr<IEventWriter>* out) noexcept {
  const TracedOperation op("fde::audit::AuditSubsystem::GetAuditEventWriter");
  ULO_RETURN_IF_FAILED(op, EventWriterCreator::CreateEventWriter(storage, time_provider_, out))
      << "Failed to create event writer";
  return op.Succeed();
}

ulo::ResultCode AuditSubsystem::GetAuditEventSerializer(std::shared_ptr<IEventSerializer>* out) noexcept {
  const TracedOperation op("fde::audit::AuditSubsystem::GetAuditEventSerializer");
  // out is dereferenced as the serializer's destination, so it must be valid.
  ULO_RETURN_IF_FAILED(op, EventSerializerCreator::CreateEventSerializer(*out)) << "Failed to create event serializer";
  return op.Succeed();
}

ulo::ResultCode AuditSubsystem::GetAuditEventFetcher(std::shared_ptr<streams::ISectorStream> storage,
                                                     std::shared_ptr<IEventFetcher>* out) noexcept {
  const TracedOperation op("fde::audit::AuditSubsystem::GetAuditEventFetcher");
  ULO_RETURN_IF_FAILED(op, EventFetcherCreator::CreateEventFetcher(storage, out)) << "Failed to create event fetcher";
  return op.Succeed();
}

// The stub writer is created without storage or a time provider.
ulo::ResultCode AuditSubsystem::GetAuditEventWriterStub(std::shared_ptr<IEventWriter>* out) noexcept {
  const TracedOperation op("fde::audit::AuditSubsystem::GetAuditEventWriterStub");
  ULO_RETURN_IF_FAILED(op, EventWriterStubCreator::CreateEventWriter(out)) << "Failed to create event writer";
  return op.Succeed();
}

// Refuses a null provider and reports a null result from TryMakeShared as kUnspecifiedError. Only
// then does it store the provider and write out.
ulo::ResultCode AuditSubsystemCreator::CreateSubsystem(const std::shared_ptr<system::DatetimeProvider>& timeProvider,
                                                       std::shared_ptr<IAuditSubsystem>* out) noexcept {
  const TracedOperation op("fde::audit::AuditSubsystemCreator::CreateSubsystem");
  ULO_FAIL_IF(op, timeProvider == nullptr, ulo::result::kInvalidArgument) << "Invalid time provider";
  auto subsystem = TryMakeShared<AuditSubsystem>();
  ULO_FAIL_IF(op, subsystem == nullptr, ulo::result::kUnspecifiedError) << "Failed to allocate object";
  subsystem->Init(timeProvider);
  *out = std::move(subsystem);
  return op.Succeed();
}

// Forwards to AuditSubsystemCreator inside its own trace scope.
ulo::ResultCode CreateAuditSubsystem(const std::shared_ptr<system::DatetimeProvider>& timeProvider,
                                     std::shared_ptr<IAuditSubsystem>* out) noexcept {
  const TracedOperation op("fde::audit::CreateAuditSubsystem");
  ULO_RETURN_IF_FAILED(op, AuditSubsystemCreator::CreateSubsystem(timeProvider, out))
      << "Failed to create audit subsystem";
  return op.Succeed();
}

}  // namespace fde::audit
