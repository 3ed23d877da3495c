#pragma once
// The event log inside an audit container's data stream: the 1265-byte event-log header at
// byte 0, then the ring of 1024-byte slots, as long as the header says. These helpers make
// a new log, read the versions of one, and open one for writing (header and ring) or for
// reading (header and an enumerator). They keep nothing between calls; outputs are set
// only on success.

#include <cstdint>
#include <memory>

#include "audit/v10/circular_buffer.h"
#include "audit/v10/event_log_header.h"
#include "component/ulo/result/result_code.h"
#include "platform/com.h"
#include "streams/byte_stream.h"

namespace fde::audit {

class DataHelper {
 public:
  static ulo::ResultCode LoadVersions(const streams::IByteStream& stream, std::uint32_t* header_version,
                                      std::uint32_t* buffer_version, std::uint32_t* serializer_version,
                                      std::uint32_t* log_version) noexcept;

  // The ring keeps the stream alive as long as the caller keeps the ring.
  static ulo::ResultCode LoadForWrite(const std::shared_ptr<streams::IByteStream>& stream,
                                      std::shared_ptr<v10::IHeader>* header, std::shared_ptr<IBuffer>* ring) noexcept;

  static ulo::ResultCode LoadForEnumerate(const std::shared_ptr<const streams::IByteStream>& stream,
                                          std::shared_ptr<v10::IHeader>* header,
                                          std::shared_ptr<IBufferEnumerator>* enumerator) noexcept;

  // Lays out an empty log over the whole stream and saves its header; the stored event id
  // is the last one handed out, so the first event written gets event_id + 1.
  static ulo::ResultCode CreateStorage(const platform::GUID& disk_id, std::uint64_t event_id,
                                       const std::shared_ptr<streams::IByteStream>& stream) noexcept;

  // Copies an old log into a new empty one (made by CreateStorage), every event re-encoded
  // in the new log's format: the held event into the new header, the ring's events in
  // their order from slot 0 on, the disk id and the last event id. Refused with
  // 0x80000062 before anything is written when the new ring has fewer free slots than the
  // old one has events. On failure the new header is not saved.
  static ulo::ResultCode CopyData(const std::shared_ptr<const streams::IByteStream>& old_stream,
                                  const std::shared_ptr<streams::IByteStream>& new_stream) noexcept;
};

}  // namespace fde::audit
