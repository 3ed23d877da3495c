#pragma once
// The event-log header at byte 0 of an audit container's data stream: 1265 bytes, the same
// in memory and on disk, every number big-endian behind its ASCII label. It records the
// versions, the ring's state, the disk, the last event id handed out and one event held
// for a reader outside the ring.

#include <array>
#include <cstdint>
#include <memory>

#include "audit/events.h"
#include "audit/v10/buffer_state.h"
#include "component/ulo/result/result_code.h"
#include "platform/com.h"
#include "streams/byte_stream.h"

namespace fde::audit::v10 {

inline constexpr std::uint32_t kEventLogVersion = 0x10000;
inline constexpr std::uint32_t kEventLogHeaderSize = 1265;
inline constexpr std::uint32_t kHeldEventCapacity = 1024;

class IHeader {
 public:
  // The header's size on disk, which is also where the ring begins.
  virtual std::uint32_t GetHeaderSize() const noexcept = 0;
  virtual std::uint32_t GetHeaderVersion() const noexcept = 0;
  virtual std::uint32_t GetLogVersion() const noexcept = 0;
  virtual void SetLogVersion(std::uint32_t version) noexcept = 0;
  virtual std::uint32_t GetSerializerVersion() const noexcept = 0;
  virtual void SetSerializerVersion(std::uint32_t version) noexcept = 0;
  virtual std::uint32_t GetBufferVersion() const noexcept = 0;
  virtual void SetBufferVersion(std::uint32_t version) noexcept = 0;
  virtual void GetBufferState(BufferState* state) const noexcept = 0;
  virtual void SetBufferState(const BufferState& state) noexcept = 0;
  // The held event: set by SetEvent, cleared by RemoveEvent.
  virtual bool HasEvent() const noexcept = 0;
  virtual ulo::ResultCode GetEvent(ByteVector* event) const noexcept = 0;
  // At most 1024 bytes (0x80000046 beyond, nothing changed).
  virtual ulo::ResultCode SetEvent(const ByteVector& event) noexcept = 0;
  virtual ulo::ResultCode RemoveEvent() noexcept = 0;
  virtual void GetDiskId(platform::GUID* disk_id) const noexcept = 0;
  virtual void SetDiskId(const platform::GUID& disk_id) noexcept = 0;
  virtual std::uint64_t GetEventId() const noexcept = 0;
  virtual void SetEventId(const std::uint64_t& event_id) noexcept = 0;
  // Writes the header at byte 0; the object itself is not changed.
  virtual ulo::ResultCode SaveHeader(streams::IByteStream& stream) const noexcept = 0;
  virtual ~IHeader() = default;
};

namespace impl {

// The 1265-byte record. Built in memory it has header version 0x10000, every other number
// 0 (the header size too: it becomes 1265 only in the saved bytes) and an empty body.
class Header {
 public:
  Header() noexcept;

  ulo::ResultCode LoadHeader(const streams::IByteStream& stream) noexcept;
  ulo::ResultCode SaveHeader(streams::IByteStream& stream) const noexcept;

  std::uint32_t GetU32(std::uint32_t offset) const noexcept;
  void SetU32(std::uint32_t offset, std::uint32_t value) noexcept;
  std::uint64_t GetU64(std::uint32_t offset) const noexcept;
  void SetU64(std::uint32_t offset, std::uint64_t value) noexcept;

  std::uint8_t* data() noexcept { return bytes_.data(); }
  const std::uint8_t* data() const noexcept { return bytes_.data(); }

 private:
  std::array<std::uint8_t, kEventLogHeaderSize> bytes_{};
};

// Offsets of the values, each behind its label.
namespace offset {
inline constexpr std::uint32_t kLogVersion = 25;
inline constexpr std::uint32_t kHeaderVersion = 41;
inline constexpr std::uint32_t kHeaderSize = 58;
inline constexpr std::uint32_t kSerializerVersion = 78;
inline constexpr std::uint32_t kEventSize = 94;
inline constexpr std::uint32_t kEventBody = 110;
inline constexpr std::uint32_t kEventState = 1147;
inline constexpr std::uint32_t kEventId = 1161;
inline constexpr std::uint32_t kDiskId = 1178;
inline constexpr std::uint32_t kStorageVersion = 1207;
inline constexpr std::uint32_t kStorageSize = 1225;
inline constexpr std::uint32_t kStorageHead = 1243;
inline constexpr std::uint32_t kStorageTail = 1261;
}  // namespace offset

}  // namespace impl

class Header final : public IHeader {
 public:
  // Replaces the image only when the whole load succeeded.
  ulo::ResultCode Load(const streams::IByteStream& stream) noexcept;

  std::uint32_t GetHeaderSize() const noexcept override { return kEventLogHeaderSize; }
  std::uint32_t GetHeaderVersion() const noexcept override;
  std::uint32_t GetLogVersion() const noexcept override;
  void SetLogVersion(std::uint32_t version) noexcept override;
  std::uint32_t GetSerializerVersion() const noexcept override;
  void SetSerializerVersion(std::uint32_t version) noexcept override;
  std::uint32_t GetBufferVersion() const noexcept override;
  void SetBufferVersion(std::uint32_t version) noexcept override;
  void GetBufferState(BufferState* state) const noexcept override;
  void SetBufferState(const BufferState& state) noexcept override;
  bool HasEvent() const noexcept override;
  ulo::ResultCode GetEvent(ByteVector* event) const noexcept override;
  ulo::ResultCode SetEvent(const ByteVector& event) noexcept override;
  ulo::ResultCode RemoveEvent() noexcept override;
  void GetDiskId(platform::GUID* disk_id) const noexcept override;
  void SetDiskId(const platform::GUID& disk_id) noexcept override;
  std::uint64_t GetEventId() const noexcept override;
  void SetEventId(const std::uint64_t& event_id) noexcept override;
  ulo::ResultCode SaveHeader(streams::IByteStream& stream) const noexcept override;

  const impl::Header& image() const noexcept { return image_; }

 private:
  impl::Header image_;
};

}  // namespace fde::audit::v10

namespace fde::audit {

class HeaderCreator {
 public:
  static ulo::ResultCode CreateHeader(std::shared_ptr<v10::IHeader>* out) noexcept;
  // `*out` is set only on success.
  static ulo::ResultCode LoadHeader(const streams::IByteStream& stream, std::shared_ptr<v10::IHeader>* out) noexcept;
};

}  // namespace fde::audit
