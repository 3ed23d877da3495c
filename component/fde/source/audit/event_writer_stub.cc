/*
 * Gives every IEventWriter method of EventWriterStub a body that ignores its arguments, traces
 * under a fixed name and returns at once, and adds a factory that hands the stub out behind the
 * interface. Most methods trace through Traced, which emits a begin and an end. The three update
 * events use EndOnly, which emits only an end. Both helpers default their line argument to the
 * caller's line, so each trace points at the Put method that produced it rather than at the
 * helper. Only EventWriterStub<0> is instantiated here.
 */
#include "audit/event_writer_stub.h"

#include "audit/traced_operation.h"
#include "audit/try_make_shared.h"

namespace fde::audit {
namespace {

// "BEGIN" and "END: 0x00000000".
ulo::ResultCode Traced(std::string_view name, std::uint32_t line = __builtin_LINE()) noexcept {
  // The operation lives only for this expression: construction traces the begin, Succeed traces
  // the end, and Succeed's result is what each Put returns.
  return TracedOperation(name, line).Succeed();
}

// "END: 0x00000000" alone, as the update events have always traced it.
ulo::ResultCode EndOnly(std::string_view name, std::uint32_t line = __builtin_LINE()) noexcept {
  // A bare trace::Function ends at info level with code 0 and the caller's line, without any begin
  // trace.
  ulo::trace::Function(name).End(0, ulo::trace_level::kInfo, line);
  // Returns 0 itself rather than a value from the trace call, so the result does not depend on
  // tracing.
  return 0;
}

}  // namespace

// V never appears in the bodies: each trace name spells <0>, and the unnamed parameters are never
// read, so no argument value can change the result.
template <std::uint32_t V>
ulo::ResultCode EventWriterStub<V>::PutStorageCreatedEvent(std::uint64_t) noexcept {
  return Traced("fde::audit::EventWriterStub<0>::PutStorageCreatedEvent");
}
template <std::uint32_t V>
ulo::ResultCode EventWriterStub<V>::PutStorageCorruptedEvent(std::uint64_t, std::uint64_t) noexcept {
  return Traced("fde::audit::EventWriterStub<0>::PutStorageCorruptedEvent");
}
template <std::uint32_t V>
ulo::ResultCode EventWriterStub<V>::PutDiskConversionStartedEvent(const std::uint32_t&, const std::uint32_t&,
                                                                  const std::uint32_t&, const std::uint64_t&,
                                                                  const std::uint32_t&) noexcept {
  return Traced("fde::audit::EventWriterStub<0>::PutDiskConversionStartedEvent");
}
template <std::uint32_t V>
ulo::ResultCode EventWriterStub<V>::PutDiskConversionStatusChangedEvent(const std::uint32_t&, const std::uint32_t&,
                                                                        const std::uint32_t&, const std::uint64_t&,
                                                                        const std::uint64_t&) noexcept {
  return Traced("fde::audit::EventWriterStub<0>::PutDiskConversionStatusChangedEvent");
}
template <std::uint32_t V>
ulo::ResultCode EventWriterStub<V>::PutDiskConversionAreaFailedEvent(const std::uint32_t&, const std::uint32_t&,
                                                                     const std::uint32_t&, const std::uint64_t&,
                                                                     const std::uint64_t&, const std::uint64_t&,
                                                                     const std::uint64_t&, std::int32_t) noexcept {
  return Traced("fde::audit::EventWriterStub<0>::PutDiskConversionAreaFailedEvent");
}
template <std::uint32_t V>
ulo::ResultCode EventWriterStub<V>::PutDiskUnlockedEvent() noexcept {
  return Traced("fde::audit::EventWriterStub<0>::PutDiskUnlockedEvent");
}
template <std::uint32_t V>
ulo::ResultCode EventWriterStub<V>::PutDiskAuthenticationDataChangedEvent() noexcept {
  return Traced("fde::audit::EventWriterStub<0>::PutDiskAuthenticationDataChangedEvent");
}
// The byte pointer is never dereferenced, so a null pointer or a length that disagrees with the
// buffer still succeeds.
template <std::uint32_t V>
ulo::ResultCode EventWriterStub<V>::PutPrebootStartedEvent(const std::uint8_t*, std::uint32_t) noexcept {
  return Traced("fde::audit::EventWriterStub<0>::PutPrebootStartedEvent");
}
template <std::uint32_t V>
ulo::ResultCode EventWriterStub<V>::PutPrebootFinishedEvent(const std::uint32_t&) noexcept {
  return Traced("fde::audit::EventWriterStub<0>::PutPrebootFinishedEvent");
}
// The Utf16Text is taken by reference and never read, so it is neither copied nor converted.
template <std::uint32_t V>
ulo::ResultCode EventWriterStub<V>::PutUserAuthenticationByPasswordFailedEvent(const Utf16Text&) noexcept {
  return Traced("fde::audit::EventWriterStub<0>::PutUserAuthenticationByPasswordFailedEvent");
}
template <std::uint32_t V>
ulo::ResultCode EventWriterStub<V>::PutUserAuthenticationByPasswordSucceededEvent(const Utf16Text&, const ByteVector&,
                                                                                  const ByteVector&) noexcept {
  return Traced("fde::audit::EventWriterStub<0>::PutUserAuthenticationByPasswordSucceededEvent");
}
template <std::uint32_t V>
ulo::ResultCode EventWriterStub<V>::PutUserAuthenticationByTokenFailedEvent(const ByteVector&,
                                                                            const ByteVector&) noexcept {
  return Traced("fde::audit::EventWriterStub<0>::PutUserAuthenticationByTokenFailedEvent");
}
template <std::uint32_t V>
ulo::ResultCode EventWriterStub<V>::PutUserAuthenticationByTokenSucceededEvent(const ByteVector&, const ByteVector&,
                                                                               const ByteVector&,
                                                                               const ByteVector&) noexcept {
  return Traced("fde::audit::EventWriterStub<0>::PutUserAuthenticationByTokenSucceededEvent");
}
template <std::uint32_t V>
ulo::ResultCode EventWriterStub<V>::PutAuthenticationDataAccountChangedEvent(const ByteVector&, const Utf16Text&,
                                                                             const std::uint32_t&) noexcept {
  return Traced("fde::audit::EventWriterStub<0>::PutAuthenticationDataAccountChangedEvent");
}
// The std::uintptr_t argument is ignored like the rest; its value is neither stored nor traced.
template <std::uint32_t V>
ulo::ResultCode EventWriterStub<V>::PutAuthenticationDataAccountCredentialsChangedEvent(const ByteVector&,
                                                                                        const Utf16Text&,
                                                                                        const std::uint32_t&,
                                                                                        std::uintptr_t,
                                                                                        const std::uint32_t&) noexcept {
  return Traced("fde::audit::EventWriterStub<0>::PutAuthenticationDataAccountCredentialsChangedEvent");
}
template <std::uint32_t V>
ulo::ResultCode EventWriterStub<V>::PutAccessRecoveryStartedEvent() noexcept {
  return Traced("fde::audit::EventWriterStub<0>::PutAccessRecoveryStartedEvent");
}
template <std::uint32_t V>
ulo::ResultCode EventWriterStub<V>::PutAccessRecoverySucceededEvent(const ByteVector&, const Utf16Text&) noexcept {
  return Traced("fde::audit::EventWriterStub<0>::PutAccessRecoverySucceededEvent");
}
template <std::uint32_t V>
ulo::ResultCode EventWriterStub<V>::PutAccessRecoveryFailedEvent() noexcept {
  return Traced("fde::audit::EventWriterStub<0>::PutAccessRecoveryFailedEvent");
}
template <std::uint32_t V>
ulo::ResultCode EventWriterStub<V>::PutSsoCredentialsAvailableEvent(const ByteVector&, const std::uint32_t&) noexcept {
  return Traced("fde::audit::EventWriterStub<0>::PutSsoCredentialsAvailableEvent");
}
template <std::uint32_t V>
ulo::ResultCode EventWriterStub<V>::PutSsoCredentialsSynchronizedEvent(const ByteVector&,
                                                                       const std::uint32_t&) noexcept {
  return Traced("fde::audit::EventWriterStub<0>::PutSsoCredentialsSynchronizedEvent");
}
// The update events trace through EndOnly, so a trace of them shows an end line with no matching
// begin, unlike every other Put here.
template <std::uint32_t V>
ulo::ResultCode EventWriterStub<V>::PutUpdateInitiatedEvent() noexcept {
  return EndOnly("fde::audit::EventWriterStub<0>::PutUpdateInitiatedEvent");
}
template <std::uint32_t V>
ulo::ResultCode EventWriterStub<V>::PutUpdateCompletedEvent() noexcept {
  return EndOnly("fde::audit::EventWriterStub<0>::PutUpdateCompletedEvent");
}
template <std::uint32_t V>
ulo::ResultCode EventWriterStub<V>::PutUpdateRolledBackEvent() noexcept {
  return EndOnly("fde::audit::EventWriterStub<0>::PutUpdateRolledBackEvent");
}
// Traced again, like every event other than the three update events.
template <std::uint32_t V>
ulo::ResultCode EventWriterStub<V>::PutCompatibilityCheckStatusChangedEvent(const std::uint32_t&,
                                                                            const std::uint32_t&) noexcept {
  return Traced("fde::audit::EventWriterStub<0>::PutCompatibilityCheckStatusChangedEvent");
}

// The member definitions live only in this file, so this explicit instantiation is what lets other
// files use EventWriterStub<0>; any other RecordVersion has no definitions to link against.
template class EventWriterStub<0>;

// Unlike EventWriterCreator there is no Init step: the stub takes no storage or time source, so
// allocation is the only step that can fail.
ulo::ResultCode EventWriterStubCreator::CreateEventWriter(std::shared_ptr<IEventWriter>* out) noexcept {
  const TracedOperation op("fde::audit::EventWriterStubCreator::CreateEventWriter");
  auto stub = TryMakeShared<EventWriterStub<0>>();
  // A null result from TryMakeShared becomes kUnspecifiedError, and `*out` keeps its previous
  // value.
  ULO_FAIL_IF(op, stub == nullptr, ulo::result::kUnspecifiedError) << "Failed to allocate object";
  *out = std::move(stub);
  return op.Succeed();
}

}  // namespace fde::audit
