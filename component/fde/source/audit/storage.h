#pragma once
// The queue of stored audit events over the event-log header and the ring: the header's
// held event (if any) is the oldest, then the ring's items from tail to head. A push into a
// full ring first evicts the oldest items until a fifth of the capacity is free and stores
// one overflow record for them after the new event; an event larger than a slot holds is
// refused before anything is evicted. Every successful operation copies the ring's state
// into the header; saving the header is the caller's step.

#include <memory>

#include "audit/events.h"
#include "audit/v10/circular_buffer.h"
#include "audit/v10/event_log_header.h"
#include "component/ulo/result/result_code.h"

namespace fde::audit {

// Folds evicted events into one overflow record.
class IMerger {
 public:
  virtual ulo::ResultCode Merge(const ByteVector& blob) noexcept = 0;
  virtual ulo::ResultCode GetMergeResult(ByteVector* blob) noexcept = 0;

 protected:
  ~IMerger() = default;
};

class IStorage {
 public:
  // The oldest event; the first call moves it out of the ring into the header.
  virtual ulo::ResultCode GetFront(ByteVector* event) noexcept = 0;
  // Drops the oldest event.
  virtual ulo::ResultCode Pop() noexcept = 0;
  virtual ulo::ResultCode Push(const ByteVector& event, IMerger& merger) noexcept = 0;

 protected:
  ~IStorage() = default;
};

class Storage final : public IStorage {
 public:
  ulo::ResultCode Init(std::shared_ptr<v10::IHeader> header, std::shared_ptr<IBuffer> buffer) noexcept;

  ulo::ResultCode GetFront(ByteVector* event) noexcept override;
  ulo::ResultCode Pop() noexcept override;
  ulo::ResultCode Push(const ByteVector& event, IMerger& merger) noexcept override;

 private:
  void RecordBufferState() noexcept;

  std::shared_ptr<v10::IHeader> header_;
  std::shared_ptr<IBuffer> buffer_;
};

class StorageCreator {
 public:
  static ulo::ResultCode CreateStorage(const std::shared_ptr<v10::IHeader>& header,
                                       const std::shared_ptr<IBuffer>& buffer,
                                       std::shared_ptr<IStorage>& out) noexcept;
};

}  // namespace fde::audit
