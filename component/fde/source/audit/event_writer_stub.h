/*
 * Declares EventWriterStub, an IEventWriter whose RecordVersion parameter no member uses, and
 * EventWriterStubCreator, which hands one out behind the interface so a caller can take it
 * wherever a real writer would go.
 */
#pragma once
// A writer that stores nothing: every Put traces and succeeds, whatever its arguments.

#include <memory>

#include "audit/ievent_writer.h"

namespace fde::audit {

// Only RecordVersion 0 is instantiated, in event_writer_stub.cc; another value compiles here but
// leaves the members undefined at link time.
template <std::uint32_t RecordVersion>
class EventWriterStub final : public IEventWriter {
 public:
  // Parameters are unnamed because no body reads them; the types must still match IEventWriter
  // exactly for override to compile.
  ulo::ResultCode PutStorageCreatedEvent(std::uint64_t) noexcept override;
  ulo::ResultCode PutStorageCorruptedEvent(std::uint64_t, std::uint64_t) noexcept override;
  // The argument types follow the field order of DiskConversionStartedEvent in events.h, three
  // uint32, a uint64 and a uint32, but the stub builds no record from them.
  ulo::ResultCode PutDiskConversionStartedEvent(const std::uint32_t&, const std::uint32_t&, const std::uint32_t&,
                                                const std::uint64_t&, const std::uint32_t&) noexcept override;
  ulo::ResultCode PutDiskConversionStatusChangedEvent(const std::uint32_t&, const std::uint32_t&, const std::uint32_t&,
                                                      const std::uint64_t&, const std::uint64_t&) noexcept override;
  ulo::ResultCode PutDiskConversionAreaFailedEvent(const std::uint32_t&, const std::uint32_t&, const std::uint32_t&,
                                                   const std::uint64_t&, const std::uint64_t&, const std::uint64_t&,
                                                   const std::uint64_t&, std::int32_t) noexcept override;
  ulo::ResultCode PutDiskUnlockedEvent() noexcept override;
  ulo::ResultCode PutDiskAuthenticationDataChangedEvent() noexcept override;
  // A raw pointer and length rather than a ByteVector; neither is checked.
  ulo::ResultCode PutPrebootStartedEvent(const std::uint8_t*, std::uint32_t) noexcept override;
  ulo::ResultCode PutPrebootFinishedEvent(const std::uint32_t&) noexcept override;
  ulo::ResultCode PutUserAuthenticationByPasswordFailedEvent(const Utf16Text&) noexcept override;
  ulo::ResultCode PutUserAuthenticationByPasswordSucceededEvent(const Utf16Text&, const ByteVector&,
                                                                const ByteVector&) noexcept override;
  ulo::ResultCode PutUserAuthenticationByTokenFailedEvent(const ByteVector&, const ByteVector&) noexcept override;
  ulo::ResultCode PutUserAuthenticationByTokenSucceededEvent(const ByteVector&, const ByteVector&, const ByteVector&,
                                                             const ByteVector&) noexcept override;
  ulo::ResultCode PutAuthenticationDataAccountChangedEvent(const ByteVector&, const Utf16Text&,
                                                           const std::uint32_t&) noexcept override;
  ulo::ResultCode PutAuthenticationDataAccountCredentialsChangedEvent(const ByteVector&, const Utf16Text&,
                                                                      const std::uint32_t&, std::uintptr_t,
                                                                      const std::uint32_t&) noexcept override;
  ulo::ResultCode PutAccessRecoveryStartedEvent() noexcept override;
  ulo::ResultCode PutAccessRecoverySucceededEvent(const ByteVector&, const Utf16Text&) noexcept override;
  ulo::ResultCode PutAccessRecoveryFailedEvent() noexcept override;
  ulo::ResultCode PutSsoCredentialsAvailableEvent(const ByteVector&, const std::uint32_t&) noexcept override;
  ulo::ResultCode PutSsoCredentialsSynchronizedEvent(const ByteVector&, const std::uint32_t&) noexcept override;
  // These three trace only an end line, unlike every other method here.
  ulo::ResultCode PutUpdateInitiatedEvent() noexcept override;
  ulo::ResultCode PutUpdateCompletedEvent() noexcept override;
  ulo::ResultCode PutUpdateRolledBackEvent() noexcept override;
  ulo::ResultCode PutCompatibilityCheckStatusChangedEvent(const std::uint32_t&, const std::uint32_t&) noexcept override;
};

// Takes no storage or time source, unlike EventWriterCreator, because the stub writes nothing; it
// always builds EventWriterStub<0>.
class EventWriterStubCreator {
 public:
  // `*out` changes only on success.
  static ulo::ResultCode CreateEventWriter(std::shared_ptr<IEventWriter>* out) noexcept;
};

}  // namespace fde::audit
