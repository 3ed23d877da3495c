#pragma once
// The serializer of one event blob format. Custom parts are encoded and decoded per record
// type; the base part wraps a custom part with the event header, the tagged head and the
// footer. The slot order is part of the interface and stays as declared.

#include <cstdint>

#include "audit/events.h"
#include "component/ulo/result/result_code.h"

namespace fde::audit {

class ISerializer {
 public:
  virtual std::uint32_t GetVersion() const noexcept = 0;

  // Custom part of a record into `out`, replaced only on success.
  virtual ulo::ResultCode Serialize(const CompatibilityCheckStatusChangedEvent& record, ByteVector& out) const noexcept = 0;
  virtual ulo::ResultCode Serialize(const UpdateRolledBackEvent& record, ByteVector& out) const noexcept = 0;
  virtual ulo::ResultCode Serialize(const UpdateCompletedEvent& record, ByteVector& out) const noexcept = 0;
  virtual ulo::ResultCode Serialize(const UpdateInitiatedEvent& record, ByteVector& out) const noexcept = 0;
  virtual ulo::ResultCode Serialize(const SsoCredentialsSynchronizedEvent& record, ByteVector& out) const noexcept = 0;
  virtual ulo::ResultCode Serialize(const SsoCredentialsAvailableEvent& record, ByteVector& out) const noexcept = 0;
  virtual ulo::ResultCode Serialize(const AccessRecoveryFailedEvent& record, ByteVector& out) const noexcept = 0;
  virtual ulo::ResultCode Serialize(const AccessRecoverySucceededEvent& record, ByteVector& out) const noexcept = 0;
  virtual ulo::ResultCode Serialize(const AccessRecoveryStartedEvent& record, ByteVector& out) const noexcept = 0;
  virtual ulo::ResultCode Serialize(const AuthenticationDataAccountCredentialsChangedEvent& record,
                                    ByteVector& out) const noexcept = 0;
  virtual ulo::ResultCode Serialize(const AuthenticationDataAccountChangedEvent& record, ByteVector& out) const noexcept = 0;
  virtual ulo::ResultCode Serialize(const UserAuthenticationSucceededEvent& record, ByteVector& out) const noexcept = 0;
  virtual ulo::ResultCode Serialize(const UserAuthenticationFailedEvent& record, ByteVector& out) const noexcept = 0;
  virtual ulo::ResultCode Serialize(const PrebootFinishedEvent& record, ByteVector& out) const noexcept = 0;
  virtual ulo::ResultCode Serialize(const PrebootStartedEvent& record, ByteVector& out) const noexcept = 0;
  virtual ulo::ResultCode Serialize(const DiskAuthenticationDataChangedEvent& record, ByteVector& out) const noexcept = 0;
  virtual ulo::ResultCode Serialize(const DiskUnlockedEvent& record, ByteVector& out) const noexcept = 0;
  virtual ulo::ResultCode Serialize(const DiskConversionAreaFailedEvent& record, ByteVector& out) const noexcept = 0;
  virtual ulo::ResultCode Serialize(const DiskConversionStatusChangedEvent& record, ByteVector& out) const noexcept = 0;
  virtual ulo::ResultCode Serialize(const DiskConversionStartedEvent& record, ByteVector& out) const noexcept = 0;
  virtual ulo::ResultCode Serialize(const OverflowEvent& record, ByteVector& out) const noexcept = 0;
  virtual ulo::ResultCode Serialize(const StorageCorruptedEvent& record, ByteVector& out) const noexcept = 0;
  virtual ulo::ResultCode Serialize(const StorageCreatedEvent& record, ByteVector& out) const noexcept = 0;

  // Head and custom part into a whole blob in `out`, replaced only on success.
  virtual ulo::ResultCode Serialize(const BaseEvent& head, const ByteVector& customPart, ByteVector& out) const noexcept = 0;

  // A custom part into the record's own fields (its head is not touched); the record is
  // changed only on success.
  virtual ulo::ResultCode Deserialize(const ByteVector& bytes, CompatibilityCheckStatusChangedEvent& record) const noexcept = 0;
  virtual ulo::ResultCode Deserialize(const ByteVector& bytes, UpdateRolledBackEvent& record) const noexcept = 0;
  virtual ulo::ResultCode Deserialize(const ByteVector& bytes, UpdateCompletedEvent& record) const noexcept = 0;
  virtual ulo::ResultCode Deserialize(const ByteVector& bytes, UpdateInitiatedEvent& record) const noexcept = 0;
  virtual ulo::ResultCode Deserialize(const ByteVector& bytes, SsoCredentialsSynchronizedEvent& record) const noexcept = 0;
  virtual ulo::ResultCode Deserialize(const ByteVector& bytes, SsoCredentialsAvailableEvent& record) const noexcept = 0;
  virtual ulo::ResultCode Deserialize(const ByteVector& bytes, AccessRecoveryFailedEvent& record) const noexcept = 0;
  virtual ulo::ResultCode Deserialize(const ByteVector& bytes, AccessRecoverySucceededEvent& record) const noexcept = 0;
  virtual ulo::ResultCode Deserialize(const ByteVector& bytes, AccessRecoveryStartedEvent& record) const noexcept = 0;
  virtual ulo::ResultCode Deserialize(const ByteVector& bytes,
                                      AuthenticationDataAccountCredentialsChangedEvent& record) const noexcept = 0;
  virtual ulo::ResultCode Deserialize(const ByteVector& bytes, AuthenticationDataAccountChangedEvent& record) const noexcept = 0;
  virtual ulo::ResultCode Deserialize(const ByteVector& bytes, UserAuthenticationSucceededEvent& record) const noexcept = 0;
  virtual ulo::ResultCode Deserialize(const ByteVector& bytes, UserAuthenticationFailedEvent& record) const noexcept = 0;
  virtual ulo::ResultCode Deserialize(const ByteVector& bytes, PrebootFinishedEvent& record) const noexcept = 0;
  virtual ulo::ResultCode Deserialize(const ByteVector& bytes, PrebootStartedEvent& record) const noexcept = 0;
  virtual ulo::ResultCode Deserialize(const ByteVector& bytes, DiskAuthenticationDataChangedEvent& record) const noexcept = 0;
  virtual ulo::ResultCode Deserialize(const ByteVector& bytes, DiskUnlockedEvent& record) const noexcept = 0;
  virtual ulo::ResultCode Deserialize(const ByteVector& bytes, DiskConversionAreaFailedEvent& record) const noexcept = 0;
  virtual ulo::ResultCode Deserialize(const ByteVector& bytes, DiskConversionStatusChangedEvent& record) const noexcept = 0;
  virtual ulo::ResultCode Deserialize(const ByteVector& bytes, DiskConversionStartedEvent& record) const noexcept = 0;
  virtual ulo::ResultCode Deserialize(const ByteVector& bytes, OverflowEvent& record) const noexcept = 0;
  virtual ulo::ResultCode Deserialize(const ByteVector& bytes, StorageCorruptedEvent& record) const noexcept = 0;
  virtual ulo::ResultCode Deserialize(const ByteVector& bytes, StorageCreatedEvent& record) const noexcept = 0;

  // A blob into head and custom part, both written only on success. The blob's own length
  // decides where the custom part ends; its recorded size and format version are not read.
  virtual ulo::ResultCode Deserialize(const ByteVector& blob, BaseEvent& head, ByteVector& customPart) const noexcept = 0;

  // Type id and recorded size from the event header at `data`; the only check of the
  // format version. Outputs are written only on success.
  virtual ulo::ResultCode GetEventInfo(const std::uint8_t* data, std::uint32_t size, std::uint32_t& type,
                                       std::uint32_t& blobSize) const noexcept = 0;

 protected:
  // Serializers are owned through a shared pointer to their own type.
  ~ISerializer() = default;
};

}  // namespace fde::audit
