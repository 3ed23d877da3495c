/*
 * Implements the audit subsystem interface. It identifies a stored log's version and migrates it,
 * and reports the event-count and log-size limits. It also lays out new storage and hands out
 * writers, fetchers, a serializer and a writer stub over a caller's sector stream.
 */
#pragma once
// The audit subsystem: stateless apart from the clock it hands to every event writer.

#include <memory>

#include "audit/iaudit_subsystem.h"

namespace fde::audit {

class AuditSubsystem final : public IAuditSubsystem {
 public:
  // Equal to the kLogVersion that DataHelper::CreateStorage stamps into every new log header.
  static constexpr std::uint32_t kCurrentLogVersion = 0x00010000;
  static constexpr std::uint32_t kMaximumAuditEventAmount = 2048;
  static constexpr std::uint32_t kMaximumAuditEventLogSize = 0x200A00;

  // Always 0.
  ulo::ResultCode Init(const std::shared_ptr<system::DatetimeProvider>& timeProvider) noexcept;

  ulo::ResultCode RecognizeVersion(const streams::ISectorStream& storage, std::uint32_t* major,
                                   std::uint32_t* isCurrent) noexcept override;
  ulo::ResultCode Migrate(const streams::ISectorStream& oldStorage, streams::ISectorStream& newStorage) noexcept override;
  ulo::ResultCode GetMaximumAuditEventAmount(std::uint32_t* amount) noexcept override;
  ulo::ResultCode GetMaximumAuditEventLogSize(std::uint32_t* bytes) noexcept override;
  ulo::ResultCode CreateNewStorage(const platform::GUID* diskId, const std::uint64_t* firstEventId,
                                   streams::ISectorStream& storage) noexcept override;
  // The stream is taken as a shared_ptr by value, so the returned writer can share its ownership.
  ulo::ResultCode GetAuditEventWriter(std::shared_ptr<streams::ISectorStream> storage,
                                      std::shared_ptr<IEventWriter>* out) noexcept override;
  ulo::ResultCode GetAuditEventSerializer(std::shared_ptr<IEventSerializer>* out) noexcept override;
  ulo::ResultCode GetAuditEventFetcher(std::shared_ptr<streams::ISectorStream> storage,
                                       std::shared_ptr<IEventFetcher>* out) noexcept override;
  // Needs no storage stream, unlike the writer above.
  ulo::ResultCode GetAuditEventWriterStub(std::shared_ptr<IEventWriter>* out) noexcept override;

 private:
  std::shared_ptr<system::DatetimeProvider> time_provider_;
};

}  // namespace fde::audit
