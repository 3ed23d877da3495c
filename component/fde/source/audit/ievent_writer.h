/*
 * Declares the write side of auditing as one pure method per event, taking loose field values
 * instead of the records from events.h, so a caller never builds a record itself. Texts arrive as
 * UTF-16 vectors, identifiers and credential infos as byte vectors, and numbers as fixed-width
 * integers. Authentication has separate password and token Puts for failure and success, where
 * IEventSerializer has one record type per outcome, and there is no Put for the overflow record.
 */
#pragma once
// The audit event writer: one Put per event, each taking the event's own data and returning
// a result code. One implementation stores every event as one committed write into a
// disk's audit log; the stub stores nothing. The slot order is part of the interface and
// stays as declared.

#include <cstdint>

#include "audit/events.h"
#include "component/ulo/px/vector.h"
#include "component/ulo/result/result_code.h"

namespace fde::audit {

// A NUL-terminated UTF-16 text (the terminator is inside the vector).
using Utf16Text = ulo_px::vector_t<char16_t>;

// Every Put is pure, so each implementation, the stub included, must define all of them; a new
// event needs a slot here and a body in each implementation.
class IEventWriter {
 public:
  // Lets implementations be destroyed through a pointer to this interface.
  virtual ~IEventWriter() = default;

  virtual ulo::ResultCode PutStorageCreatedEvent(std::uint64_t value) noexcept = 0;
  virtual ulo::ResultCode PutStorageCorruptedEvent(std::uint64_t value1, std::uint64_t value2) noexcept = 0;
  // The three disk conversion Puts share their first four parameters, three 32-bit codes and one
  // 64-bit value. Status changed adds a second 64-bit value; area failure adds three more 64-bit
  // values and a signed 32-bit one, the only signed parameter in the interface.
  virtual ulo::ResultCode PutDiskConversionStartedEvent(const std::uint32_t& code1, const std::uint32_t& code2,
                                                        const std::uint32_t& code3, const std::uint64_t& value,
                                                        const std::uint32_t& code4) noexcept = 0;
  virtual ulo::ResultCode PutDiskConversionStatusChangedEvent(const std::uint32_t& code1, const std::uint32_t& code2,
                                                              const std::uint32_t& code3, const std::uint64_t& value1,
                                                              const std::uint64_t& value2) noexcept = 0;
  virtual ulo::ResultCode PutDiskConversionAreaFailedEvent(const std::uint32_t& code1, const std::uint32_t& code2,
                                                           const std::uint32_t& code3, const std::uint64_t& value1,
                                                           const std::uint64_t& value2, const std::uint64_t& value3,
                                                           const std::uint64_t& value4,
                                                           std::int32_t signedValue) noexcept = 0;
  // Unlocking and authentication data changes take no arguments; the call itself names the event.
  virtual ulo::ResultCode PutDiskUnlockedEvent() noexcept = 0;
  virtual ulo::ResultCode PutDiskAuthenticationDataChangedEvent() noexcept = 0;
  // At most 64 version bytes.
  virtual ulo::ResultCode PutPrebootStartedEvent(const std::uint8_t* version, std::uint32_t size) noexcept = 0;
  virtual ulo::ResultCode PutPrebootFinishedEvent(const std::uint32_t& code) noexcept = 0;
  // loginName includes its terminator, so the name "ab" arrives as three elements: 'a', 'b' and 0.
  virtual ulo::ResultCode PutUserAuthenticationByPasswordFailedEvent(const Utf16Text& loginName) noexcept = 0;
  // The success variant adds credentialId and userId as raw byte vectors, for which no terminator
  // rule is stated.
  virtual ulo::ResultCode PutUserAuthenticationByPasswordSucceededEvent(const Utf16Text& loginName,
                                                                        const ByteVector& credentialId,
                                                                        const ByteVector& userId) noexcept = 0;
  // The credential infos hold NUL-terminated 8-bit texts.
  virtual ulo::ResultCode PutUserAuthenticationByTokenFailedEvent(const ByteVector& basicCredentialInfo,
                                                                  const ByteVector& extendedCredentialInfo) noexcept = 0;
  // As with passwords, the token success variant takes the failure variant's parameters first and
  // then credentialId and userId.
  virtual ulo::ResultCode PutUserAuthenticationByTokenSucceededEvent(const ByteVector& basicCredentialInfo,
                                                                     const ByteVector& extendedCredentialInfo,
                                                                     const ByteVector& credentialId,
                                                                     const ByteVector& userId) noexcept = 0;
  // Both account Puts start with userId and loginName; the credentials variant inserts
  // credentialType and reserved before the final code.
  virtual ulo::ResultCode PutAuthenticationDataAccountChangedEvent(const ByteVector& userId, const Utf16Text& loginName,
                                                                   const std::uint32_t& code) noexcept = 0;
  // `reserved` is a word the callers pass and no writer reads.
  virtual ulo::ResultCode PutAuthenticationDataAccountCredentialsChangedEvent(const ByteVector& userId,
                                                                              const Utf16Text& loginName,
                                                                              const std::uint32_t& credentialType,
                                                                              std::uintptr_t reserved,
                                                                              const std::uint32_t& code) noexcept = 0;
  // Of the access recovery Puts, only success carries data: a userId and a loginName.
  virtual ulo::ResultCode PutAccessRecoveryStartedEvent() noexcept = 0;
  virtual ulo::ResultCode PutAccessRecoverySucceededEvent(const ByteVector& userId,
                                                          const Utf16Text& loginName) noexcept = 0;
  virtual ulo::ResultCode PutAccessRecoveryFailedEvent() noexcept = 0;
  virtual ulo::ResultCode PutSsoCredentialsAvailableEvent(const ByteVector& userId, const std::uint32_t& code) noexcept = 0;
  virtual ulo::ResultCode PutSsoCredentialsSynchronizedEvent(const ByteVector& userId,
                                                             const std::uint32_t& code) noexcept = 0;
  virtual ulo::ResultCode PutUpdateInitiatedEvent() noexcept = 0;
  virtual ulo::ResultCode PutUpdateCompletedEvent() noexcept = 0;
  virtual ulo::ResultCode PutUpdateRolledBackEvent() noexcept = 0;
  virtual ulo::ResultCode PutCompatibilityCheckStatusChangedEvent(const std::uint32_t& code1,
                                                                  const std::uint32_t& code2) noexcept = 0;
};

}  // namespace fde::audit
