#pragma once
// An opened audit container: the fault-tolerant container of an audit-log area and its
// data stream as bytes. One object is one use of the log, from Open or Create to Close (or
// destruction, which discards every change since the last flush).
//
//   WriteableContainer container;
//   if (Failed(container.Open(area))) ...
//   ... read and write the event log through container.GetDataStream() ...
//   container.Close();   // durable now; without it the area stays as it was

#include <memory>

#include "component/ulo/result/result_code.h"
#include "ft/container.h"
#include "streams/byte_stream.h"
#include "streams/sector_stream.h"

namespace fde::audit::ft::v10 {

class ReadonlyContainer {
 public:
  ReadonlyContainer() = default;
  ReadonlyContainer(const ReadonlyContainer&) = delete;
  ReadonlyContainer& operator=(const ReadonlyContainer&) = delete;
  ~ReadonlyContainer();

  ulo::ResultCode Open(const std::shared_ptr<streams::ISectorStream>& storage) noexcept;

  const fde::ft::ReadonlyContainerHolder& GetContainer() const noexcept { return container_; }
  // Writes through it are refused with 0x80000042.
  const std::shared_ptr<streams::IByteStream>& GetDataStream() const noexcept { return data_; }

 private:
  fde::ft::ReadonlyContainerHolder container_;
  std::shared_ptr<streams::IByteStream> data_;
};

class WriteableContainer {
 public:
  WriteableContainer() = default;
  WriteableContainer(const WriteableContainer&) = delete;
  WriteableContainer& operator=(const WriteableContainer&) = delete;
  // Rolls back what was not flushed.
  ~WriteableContainer();

  ulo::ResultCode Open(const std::shared_ptr<streams::ISectorStream>& storage) noexcept;
  // Formats the area anew; what it held is replaced.
  ulo::ResultCode Create(const std::shared_ptr<streams::ISectorStream>& storage) noexcept;
  // Flush, then close. On failure the object keeps the container for the destructor.
  ulo::ResultCode Close() noexcept;
  // The same, telling whether the flush passed its commit point (the master volume
  // sealed): a failure after it, in replicating to the other volume or in the closing,
  // leaves the changes durable although the close itself failed.
  ulo::ResultCode Close(bool* committed) noexcept;

  const fde::ft::WritableContainerHolder& GetContainer() const noexcept { return container_; }
  const std::shared_ptr<streams::IByteStream>& GetDataStream() const noexcept { return data_; }

 private:
  fde::ft::WritableContainerHolder container_;
  std::shared_ptr<streams::IByteStream> data_;
};

}  // namespace fde::audit::ft::v10
