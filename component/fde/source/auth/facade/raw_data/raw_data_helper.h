#pragma once
// Builds and checks the DEK information stored beside a disk's authentication data (the
// DEK's identifier and hash), and hashes the raw data handed out with it.

#include <memory>

#include "auth/facade/raw_data/hash.h"

namespace fde::auth::facade {

class IRawDataHelper {
 public:
  virtual ~IRawDataHelper() = default;
  virtual ulo::ResultCode CalcDataHash(const ByteVector& data, ByteVector& hash) noexcept = 0;
  virtual ulo::ResultCode CalcKeyHash(const DiskId& salt, const Key& key, ByteVector& keyHash) noexcept = 0;
  virtual ulo::ResultCode BuildDekInfo(const DiskId& diskId, const Key& key, RawAuthenticationData& info) noexcept = 0;
  virtual ulo::ResultCode CheckDekInfo(const DiskId& diskId, const Key& key,
                                       const RawAuthenticationData& info) noexcept = 0;
};

class RawDataHelper final : public IRawDataHelper {
 public:
  static ulo::ResultCode Create(std::unique_ptr<RawDataHelper>& out) noexcept;
  ulo::ResultCode Init() noexcept { return ulo::result::kNoError; }

  ulo::ResultCode CalcDataHash(const ByteVector& data, ByteVector& hash) noexcept override;
  ulo::ResultCode CalcKeyHash(const DiskId& salt, const Key& key, ByteVector& keyHash) noexcept override;
  // dekId and dekHash are written only when both were made; rawData is not touched.
  ulo::ResultCode BuildDekInfo(const DiskId& diskId, const Key& key, RawAuthenticationData& info) noexcept override;
  // The identifier is compared before anything is hashed; both mismatches give 0x80000046.
  ulo::ResultCode CheckDekInfo(const DiskId& diskId, const Key& key,
                               const RawAuthenticationData& info) noexcept override;
};

struct DefaultRawDataHelperCreator {
  static ulo::ResultCode Create(std::shared_ptr<IRawDataHelper>& out) noexcept;
};

}  // namespace fde::auth::facade
