#pragma once
// Folds events evicted from a full ring into one overflow record (type 3): the range of
// their ids, their distinct type ids in order of first appearance, and, for an earlier
// overflow record among them, its range and types too. One merger per push.

#include <cstdint>
#include <memory>

#include "audit/events.h"
#include "audit/iserializer.h"
#include "audit/storage.h"
#include "platform/com.h"
#include "system/datetime_provider.h"

namespace fde::audit::v10 {

class Merger final : public IMerger {
 public:
  Merger(std::uint32_t version, std::uint64_t event_id, const platform::GUID& disk_id,
         std::shared_ptr<ISerializer> serializer, std::shared_ptr<system::DatetimeProvider> time_provider) noexcept;

  // The merger changes only when the whole merge succeeds.
  ulo::ResultCode Merge(const ByteVector& blob) noexcept override;
  // 0x8000006A before the first merge.
  ulo::ResultCode GetMergeResult(ByteVector* blob) noexcept override;

  std::uint32_t GetMergedCount() const noexcept { return merged_count_; }

 private:
  std::uint64_t event_id_;
  platform::GUID disk_id_;
  std::uint32_t merged_count_ = 0;
  std::uint32_t version_;
  system::DateTime creation_time_;
  std::uint64_t first_deleted_event_id_ = 0;
  std::uint64_t last_deleted_event_id_ = 0;
  ulo_px::vector_t<std::uint32_t> deleted_event_type_ids_;
  std::shared_ptr<ISerializer> serializer_;
  std::shared_ptr<system::DatetimeProvider> time_provider_;
};

}  // namespace fde::audit::v10
