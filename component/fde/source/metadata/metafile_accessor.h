#pragma once
// Three metafile instances as one transactional store of typed streams. At load the
// instances are recognised, the soundest elected and the others rebuilt from it; then the
// Scratch instance (2) takes every write of a transaction, and a commit seals it and copies
// it onto the Second (1) and then the Clean (0) instance, so that at any moment a sound
// instance on disk holds the old or the new state whole.

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <utility>

#include "component/ulo/result/result_code.h"
#include "endpoint/disk_tag/disk_tag.h"
#include "metadata/metadata_stream_set.h"
#include "metadata/metafile_instance.h"
#include "streams/byte_stream.h"
#include "streams/sector_stream.h"

namespace fde::metadata {

class ITransaction {
 public:
  virtual ulo::ResultCode Start(std::uint32_t token) noexcept = 0;
  virtual ulo::ResultCode Commit(std::uint32_t token) noexcept = 0;
  virtual ulo::ResultCode Abort(std::uint32_t token) noexcept = 0;
  virtual std::uint32_t GetGeneration() const noexcept = 0;
  virtual ~ITransaction() = default;
};

class MetafileAccessorBase : public ITransaction {
 public:
  explicit MetafileAccessorBase(bool read_only) noexcept : read_only_(read_only) {}
  ~MetafileAccessorBase() override = default;
  MetafileAccessorBase(const MetafileAccessorBase&) = delete;
  MetafileAccessorBase& operator=(const MetafileAccessorBase&) = delete;

  // Must be called once the accessor sits in a shared pointer (the factories do).
  void SetWeakSelf(const std::shared_ptr<MetafileAccessorBase>& self) noexcept { weak_self_ = self; }

  ulo::ResultCode GetDiskTag(mbr::DiskTag* tag) const noexcept;
  ulo::ResultCode OpenStreamAccessor(std::shared_ptr<streams::IByteStream>* out, std::uint32_t id) noexcept;
  ulo::ResultCode OpenStreamAccessorInTransaction(std::shared_ptr<streams::IByteStream>* out, std::uint32_t id,
                                                  std::uint32_t token) noexcept;
  std::uint32_t GetInstanceCount() const noexcept { return 3; }
  MetafileInstanceAccessorBase* GetInstance(std::uint32_t index) const noexcept {
    return index < 3 ? instances_[index].get() : nullptr;
  }
  ITransaction* GetTransaction() noexcept { return this; }
  const std::uint8_t* GetHeader() const noexcept;
  bool IsValid() const noexcept { return valid_; }
  bool IsReadOnly() const noexcept { return read_only_; }

  // ITransaction
  ulo::ResultCode Start(std::uint32_t token) noexcept override;
  ulo::ResultCode Commit(std::uint32_t token) noexcept override;
  ulo::ResultCode Abort(std::uint32_t token) noexcept override;
  std::uint32_t GetGeneration() const noexcept override { return generation_.load(); }

  ulo::ResultCode ResizeStreamAreaExtent(std::uint32_t token, std::uint32_t id, std::uint32_t length) noexcept;
  StreamExtent LookupStreamExtent(std::uint32_t id) const noexcept;
  std::shared_ptr<streams::IByteStream> GetScratchStream() const noexcept;

  ulo::ResultCode LoadThroughStreams(const MetadataStreamSet& set, bool recovery_mode, bool* non_fatal) noexcept;
  ulo::ResultCode LoadViaDiskLevelAccess(const std::shared_ptr<streams::ISectorStream>& disk,
                                         const mbr::MetafileLocation& location, bool* non_fatal) noexcept;

 protected:
  // The best instance among the present ones whose flags satisfy `required`: the highest
  // generation, the lower index on a tie. Null when none qualifies.
  MetafileInstanceAccessorBase* Elect(const ValidationSummary& required) const noexcept;
  ulo::ResultCode Consolidate() noexcept;
  ulo::ResultCode CreateInstances(const MetadataStreamSet& set) noexcept;

  std::weak_ptr<MetafileAccessorBase> weak_self_;
  std::array<std::shared_ptr<MetafileInstanceAccessorBase>, 3> instances_;
  MetafileInstanceAccessorBase* clean_ = nullptr;
  MetafileInstanceAccessorBase* scratch_ = nullptr;
  MetafileInstanceAccessorBase* second_ = nullptr;
  bool read_only_;
  bool valid_ = false;
  std::atomic<std::uint32_t> running_{0};
  std::atomic<std::uint32_t> generation_{0};
};

class StreamMetafileAccessor final : public MetafileAccessorBase {
 public:
  using MetafileAccessorBase::MetafileAccessorBase;
  // Wipes the three instances, writes a new empty sealed instance 2 and copies it onto 0 and 1.
  ulo::ResultCode Create(const MetadataStreamSet& set, const mbr::DiskTag& tag) noexcept;
};

class DiskMetafileAccessor final : public MetafileAccessorBase {
 public:
  explicit DiskMetafileAccessor(std::shared_ptr<streams::ISectorStream> disk) noexcept
      : MetafileAccessorBase(true), disk_(std::move(disk)) {}
  ulo::ResultCode LoadForRecovery(const mbr::MetafileLocation& location, bool* non_fatal) noexcept;

 private:
  std::shared_ptr<streams::ISectorStream> disk_;
};

struct OpenOptions {
  bool read_only = false;
  bool recovery_mode = false;
  bool* non_fatal_errors = nullptr;
};

ulo::ResultCode CreateNewMetafileAndOpenStreamBasedMetafileAccessor(const MetadataStreamSet& set,
                                                                    const mbr::DiskTag& tag,
                                                                    std::shared_ptr<MetafileAccessorBase>* out) noexcept;
ulo::ResultCode OpenStreamBasedMetafileAccessor(const OpenOptions& options, std::shared_ptr<MetafileAccessorBase>* out,
                                                const MetadataStreamSet& set) noexcept;
ulo::ResultCode OpenDiskBasedMetafileAccessorForRecovery(std::shared_ptr<MetafileAccessorBase>* out,
                                                         const mbr::MetafileLocation& location,
                                                         const std::shared_ptr<streams::ISectorStream>& disk,
                                                         bool* non_fatal) noexcept;

// The byte stream of one typed stream in the Scratch instance.
class TransactionalStream final : public streams::IByteStream {
 public:
  TransactionalStream(std::shared_ptr<MetafileAccessorBase> accessor, bool read_only, std::uint32_t token,
                      std::uint32_t id) noexcept;
  ulo::ResultCode Read(std::uint64_t offset, std::uint32_t count, void* buffer) const noexcept override;
  ulo::ResultCode Write(std::uint64_t offset, std::uint32_t count, const void* data) noexcept override;
  std::uint64_t GetSize() const noexcept override;
  ulo::ResultCode SetSize(std::uint64_t length) noexcept override;

 private:
  void CheckGenerationShift() const noexcept;

  std::shared_ptr<MetafileAccessorBase> accessor_;
  bool read_only_;
  std::uint32_t token_;
  mutable std::uint32_t cached_generation_ = ~0u;
  std::uint32_t id_;
  std::shared_ptr<streams::IByteStream> target_;
  mutable StreamExtent extent_{};
};

// Ends a transaction on every path: Commit, Abort, or the destructor's abort.
class TransactionGuard {
 public:
  TransactionGuard() noexcept = default;
  TransactionGuard(ITransaction* transaction, std::uint32_t token) noexcept : transaction_(transaction), token_(token) {}
  TransactionGuard(const TransactionGuard&) = delete;
  TransactionGuard& operator=(const TransactionGuard&) = delete;
  TransactionGuard(TransactionGuard&& other) noexcept
      : transaction_(std::exchange(other.transaction_, nullptr)), token_(other.token_) {}
  TransactionGuard& operator=(TransactionGuard&& other) noexcept;
  ~TransactionGuard() { (void)Abort(); }

  ulo::ResultCode Commit() noexcept;
  ulo::ResultCode Abort() noexcept;
  bool IsArmed() const noexcept { return transaction_ != nullptr; }
  std::uint32_t token() const noexcept { return token_; }

 private:
  ITransaction* transaction_ = nullptr;
  std::uint32_t token_ = 0;
};

}  // namespace fde::metadata
