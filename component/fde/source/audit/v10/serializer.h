/*
 * Declares the stateless serializer for one blob format. It has one Serialize and one Deserialize
 * overload per audit event type, each overriding ISerializer, plus a pair that joins or splits a
 * blob's common head (a BaseEvent) and its encoded custom part, and GetEventInfo, which reads a
 * type and a blob size from raw bytes. Every method is const and noexcept, reports failure through
 * its ulo::ResultCode and writes results through reference out-parameters. The static type of the
 * record passed picks the encoder or decoder, so callers never name an event type in a call.
 */
#pragma once
// The serializer of event blob format 0x10000. It holds no state; one object serves any
// number of events on any thread.

#include <cstdint>

#include "audit/iserializer.h"

namespace fde::audit::v10 {

// Marked final, so no class can derive from it; it adds no members beyond the overrides declared
// below.
class Serializer final : public ISerializer {
 public:
  // The format version number this object reports through ISerializer.
  std::uint32_t GetVersion() const noexcept override;

  // Custom parts (custom_part_encoders.cc).
  ulo::ResultCode Serialize(const CompatibilityCheckStatusChangedEvent& record, ByteVector& out) const noexcept override;
  // Each overload encodes one event type from `record` into `out`; only a successful result code
  // means `out` holds a usable encoding.
  ulo::ResultCode Serialize(const UpdateRolledBackEvent& record, ByteVector& out) const noexcept override;
  ulo::ResultCode Serialize(const UpdateCompletedEvent& record, ByteVector& out) const noexcept override;
  ulo::ResultCode Serialize(const UpdateInitiatedEvent& record, ByteVector& out) const noexcept override;
  ulo::ResultCode Serialize(const SsoCredentialsSynchronizedEvent& record, ByteVector& out) const noexcept override;
  ulo::ResultCode Serialize(const SsoCredentialsAvailableEvent& record, ByteVector& out) const noexcept override;
  ulo::ResultCode Serialize(const AccessRecoveryFailedEvent& record, ByteVector& out) const noexcept override;
  ulo::ResultCode Serialize(const AccessRecoverySucceededEvent& record, ByteVector& out) const noexcept override;
  ulo::ResultCode Serialize(const AccessRecoveryStartedEvent& record, ByteVector& out) const noexcept override;
  ulo::ResultCode Serialize(const AuthenticationDataAccountCredentialsChangedEvent& record, ByteVector& out) const noexcept override;
  ulo::ResultCode Serialize(const AuthenticationDataAccountChangedEvent& record, ByteVector& out) const noexcept override;
  ulo::ResultCode Serialize(const UserAuthenticationSucceededEvent& record, ByteVector& out) const noexcept override;
  ulo::ResultCode Serialize(const UserAuthenticationFailedEvent& record, ByteVector& out) const noexcept override;
  ulo::ResultCode Serialize(const PrebootFinishedEvent& record, ByteVector& out) const noexcept override;
  ulo::ResultCode Serialize(const PrebootStartedEvent& record, ByteVector& out) const noexcept override;
  ulo::ResultCode Serialize(const DiskAuthenticationDataChangedEvent& record, ByteVector& out) const noexcept override;
  ulo::ResultCode Serialize(const DiskUnlockedEvent& record, ByteVector& out) const noexcept override;
  ulo::ResultCode Serialize(const DiskConversionAreaFailedEvent& record, ByteVector& out) const noexcept override;
  ulo::ResultCode Serialize(const DiskConversionStatusChangedEvent& record, ByteVector& out) const noexcept override;
  ulo::ResultCode Serialize(const DiskConversionStartedEvent& record, ByteVector& out) const noexcept override;
  ulo::ResultCode Serialize(const OverflowEvent& record, ByteVector& out) const noexcept override;
  ulo::ResultCode Serialize(const StorageCorruptedEvent& record, ByteVector& out) const noexcept override;
  ulo::ResultCode Serialize(const StorageCreatedEvent& record, ByteVector& out) const noexcept override;

  // Takes the common head fields from `head` and the custom part as an already encoded byte
  // vector, and builds the whole blob in `out`; the three-argument Deserialize is its counterpart.
  ulo::ResultCode Serialize(const BaseEvent& head, const ByteVector& customPart, ByteVector& out) const noexcept override;

  // Custom parts (custom_part_decoders.cc).
  ulo::ResultCode Deserialize(const ByteVector& bytes, CompatibilityCheckStatusChangedEvent& record) const noexcept override;
  // Each overload decodes `bytes` into one event type's `record`; after a failing code `record`
  // must not be relied on.
  ulo::ResultCode Deserialize(const ByteVector& bytes, UpdateRolledBackEvent& record) const noexcept override;
  ulo::ResultCode Deserialize(const ByteVector& bytes, UpdateCompletedEvent& record) const noexcept override;
  ulo::ResultCode Deserialize(const ByteVector& bytes, UpdateInitiatedEvent& record) const noexcept override;
  ulo::ResultCode Deserialize(const ByteVector& bytes, SsoCredentialsSynchronizedEvent& record) const noexcept override;
  ulo::ResultCode Deserialize(const ByteVector& bytes, SsoCredentialsAvailableEvent& record) const noexcept override;
  ulo::ResultCode Deserialize(const ByteVector& bytes, AccessRecoveryFailedEvent& record) const noexcept override;
  ulo::ResultCode Deserialize(const ByteVector& bytes, AccessRecoverySucceededEvent& record) const noexcept override;
  ulo::ResultCode Deserialize(const ByteVector& bytes, AccessRecoveryStartedEvent& record) const noexcept override;
  ulo::ResultCode Deserialize(const ByteVector& bytes, AuthenticationDataAccountCredentialsChangedEvent& record) const noexcept override;
  ulo::ResultCode Deserialize(const ByteVector& bytes, AuthenticationDataAccountChangedEvent& record) const noexcept override;
  ulo::ResultCode Deserialize(const ByteVector& bytes, UserAuthenticationSucceededEvent& record) const noexcept override;
  ulo::ResultCode Deserialize(const ByteVector& bytes, UserAuthenticationFailedEvent& record) const noexcept override;
  ulo::ResultCode Deserialize(const ByteVector& bytes, PrebootFinishedEvent& record) const noexcept override;
  ulo::ResultCode Deserialize(const ByteVector& bytes, PrebootStartedEvent& record) const noexcept override;
  ulo::ResultCode Deserialize(const ByteVector& bytes, DiskAuthenticationDataChangedEvent& record) const noexcept override;
  ulo::ResultCode Deserialize(const ByteVector& bytes, DiskUnlockedEvent& record) const noexcept override;
  ulo::ResultCode Deserialize(const ByteVector& bytes, DiskConversionAreaFailedEvent& record) const noexcept override;
  ulo::ResultCode Deserialize(const ByteVector& bytes, DiskConversionStatusChangedEvent& record) const noexcept override;
  ulo::ResultCode Deserialize(const ByteVector& bytes, DiskConversionStartedEvent& record) const noexcept override;
  ulo::ResultCode Deserialize(const ByteVector& bytes, OverflowEvent& record) const noexcept override;
  ulo::ResultCode Deserialize(const ByteVector& bytes, StorageCorruptedEvent& record) const noexcept override;
  ulo::ResultCode Deserialize(const ByteVector& bytes, StorageCreatedEvent& record) const noexcept override;

  // Splits a whole blob into its head, decoded into `head`, and its custom part, left as raw bytes
  // in `customPart` for one of the typed overloads above to decode.
  ulo::ResultCode Deserialize(const ByteVector& blob, BaseEvent& head, ByteVector& customPart) const noexcept override;

  // Takes a raw pointer and length rather than a ByteVector, so bytes can be inspected in place
  // without first copying them into a vector; `type` and `blobSize` come out through references.
  ulo::ResultCode GetEventInfo(const std::uint8_t* data, std::uint32_t size, std::uint32_t& type,
                               std::uint32_t& blobSize) const noexcept override;
};

}  // namespace fde::audit::v10
