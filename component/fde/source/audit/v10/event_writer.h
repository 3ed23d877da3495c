#pragma once
// The writer of the current log format: every Put prepares a record of its event type
// (type, record version, event time), fills the event's own fields and writes it into the
// audit log of its area as one committed cycle (open the container, load header and ring,
// append, save the header, flush and close). It keeps nothing but its area and its clock
// between calls, so two writers on one area see each other's committed events.

#include <cstdint>
#include <memory>

#include "audit/ievent_writer.h"
#include "streams/sector_stream.h"
#include "system/datetime_provider.h"

namespace fde::audit::v10 {

// RecordVersion is stamped into every record the writer writes, overflow records included.
template <std::uint32_t RecordVersion>
class EventWriter final : public IEventWriter {
 public:
  // Both are required (0x80000046).
  ulo::ResultCode Init(const std::shared_ptr<streams::ISectorStream>& storage,
                       const std::shared_ptr<system::DatetimeProvider>& timeProvider) noexcept;

  ulo::ResultCode PutStorageCreatedEvent(std::uint64_t value) noexcept override;
  ulo::ResultCode PutStorageCorruptedEvent(std::uint64_t value1, std::uint64_t value2) noexcept override;
  ulo::ResultCode PutDiskConversionStartedEvent(const std::uint32_t& code1, const std::uint32_t& code2,
                                                const std::uint32_t& code3, const std::uint64_t& value,
                                                const std::uint32_t& code4) noexcept override;
  ulo::ResultCode PutDiskConversionStatusChangedEvent(const std::uint32_t& code1, const std::uint32_t& code2,
                                                      const std::uint32_t& code3, const std::uint64_t& value1,
                                                      const std::uint64_t& value2) noexcept override;
  ulo::ResultCode PutDiskConversionAreaFailedEvent(const std::uint32_t& code1, const std::uint32_t& code2,
                                                   const std::uint32_t& code3, const std::uint64_t& value1,
                                                   const std::uint64_t& value2, const std::uint64_t& value3,
                                                   const std::uint64_t& value4, std::int32_t signedValue) noexcept override;
  ulo::ResultCode PutDiskUnlockedEvent() noexcept override;
  ulo::ResultCode PutDiskAuthenticationDataChangedEvent() noexcept override;
  ulo::ResultCode PutPrebootStartedEvent(const std::uint8_t* version, std::uint32_t size) noexcept override;
  ulo::ResultCode PutPrebootFinishedEvent(const std::uint32_t& code) noexcept override;
  ulo::ResultCode PutUserAuthenticationByPasswordFailedEvent(const Utf16Text& loginName) noexcept override;
  ulo::ResultCode PutUserAuthenticationByPasswordSucceededEvent(const Utf16Text& loginName,
                                                                const ByteVector& credentialId,
                                                                const ByteVector& userId) noexcept override;
  ulo::ResultCode PutUserAuthenticationByTokenFailedEvent(const ByteVector& basicCredentialInfo,
                                                          const ByteVector& extendedCredentialInfo) noexcept override;
  ulo::ResultCode PutUserAuthenticationByTokenSucceededEvent(const ByteVector& basicCredentialInfo,
                                                             const ByteVector& extendedCredentialInfo,
                                                             const ByteVector& credentialId,
                                                             const ByteVector& userId) noexcept override;
  ulo::ResultCode PutAuthenticationDataAccountChangedEvent(const ByteVector& userId, const Utf16Text& loginName,
                                                           const std::uint32_t& code) noexcept override;
  ulo::ResultCode PutAuthenticationDataAccountCredentialsChangedEvent(const ByteVector& userId,
                                                                      const Utf16Text& loginName,
                                                                      const std::uint32_t& credentialType,
                                                                      std::uintptr_t reserved,
                                                                      const std::uint32_t& code) noexcept override;
  ulo::ResultCode PutAccessRecoveryStartedEvent() noexcept override;
  ulo::ResultCode PutAccessRecoverySucceededEvent(const ByteVector& userId, const Utf16Text& loginName) noexcept override;
  ulo::ResultCode PutAccessRecoveryFailedEvent() noexcept override;
  ulo::ResultCode PutSsoCredentialsAvailableEvent(const ByteVector& userId, const std::uint32_t& code) noexcept override;
  ulo::ResultCode PutSsoCredentialsSynchronizedEvent(const ByteVector& userId, const std::uint32_t& code) noexcept override;
  ulo::ResultCode PutUpdateInitiatedEvent() noexcept override;
  ulo::ResultCode PutUpdateCompletedEvent() noexcept override;
  ulo::ResultCode PutUpdateRolledBackEvent() noexcept override;
  ulo::ResultCode PutCompatibilityCheckStatusChangedEvent(const std::uint32_t& code1,
                                                          const std::uint32_t& code2) noexcept override;

  // The write path (event_write_path.h). PrepareEvent puts a new record, its head stamped
  // with type, record version, id 0 and the event time, into `record`; FinishEvent assigns
  // the id and disk id from the log, stamps the record time and commits the record.
  template <EventRecord Record>
  ulo::ResultCode PrepareEvent(std::unique_ptr<Record>& record) noexcept;
  template <EventRecord Record>
  ulo::ResultCode FinishEvent(Record& record) noexcept;

 private:
  // A Put of an event without own fields.
  template <EventRecord Record>
  ulo::ResultCode PutHeadOnly(const char* qualifiedName) noexcept;

  std::shared_ptr<system::DatetimeProvider> time_provider_;
  std::shared_ptr<streams::ISectorStream> storage_;
};

}  // namespace fde::audit::v10
