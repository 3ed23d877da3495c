/*
 * Hashes data and keys through the Hash helpers and builds or checks the DEK identifier and
 * key-hash pair kept in RawAuthenticationData. BuildDekInfo and CheckDekInfo both derive the key
 * hash through CalcKeyHash, with the disk ID as the salt, so a pair built for one disk is checked
 * against that same disk's ID. DefaultRawDataHelperCreator makes an object through Create, runs
 * Init on it and hands it out shared behind IRawDataHelper.
 */
#include "auth/facade/raw_data/raw_data_helper.h"

#include "auth/facade/common/creator.h"
#include "component/ulo/util/trace/operation.h"

namespace fde::auth::facade {

// Allocation and its failure result come from creation::Allocate, traced under this function's
// name.
ulo::ResultCode RawDataHelper::Create(std::unique_ptr<RawDataHelper>& out) noexcept {
  const ulo::trace::Function fn("fde::auth::facade::RawDataHelper::Create");
  return creation::Allocate(fn, out);
}

ulo::ResultCode RawDataHelper::CalcDataHash(const ByteVector& data, ByteVector& hash) noexcept {
  const ulo::trace::Function fn("fde::auth::facade::RawDataHelper::CalcDataHash");
  // Any failure result of HashData is passed back unchanged, with a trace note added.
  ULO_RETURN_IF_FAILED(fn, helpers::Hash::HashData(data, hash)) << "Failed to calculate data hash";
  return ulo::result::kNoError;
}

ulo::ResultCode RawDataHelper::CalcKeyHash(const DiskId& salt, const Key& key, ByteVector& keyHash) noexcept {
  const ulo::trace::Function fn("fde::auth::facade::RawDataHelper::CalcKeyHash");
  ULO_RETURN_IF_FAILED(fn, helpers::Hash::HashKey(salt, key, keyHash)) << "Failed to calculate key hash";
  return ulo::result::kNoError;
}

ulo::ResultCode RawDataHelper::BuildDekInfo(const DiskId& diskId, const Key& key, RawAuthenticationData& info) noexcept {
  const ulo::trace::Function fn("fde::auth::facade::RawDataHelper::BuildDekInfo");
  ByteVector hash;
  // The hash is made before the identifier is copied, so a failure at either step returns before
  // `info` is written.
  ULO_RETURN_IF_FAILED(fn, CalcKeyHash(diskId, key, hash)) << "Failed to calculate key hash";
  ByteVector id;
  ULO_RETURN_IF_FAILED(fn, core::CopyBytes(key.id, id)) << "Failed to copy dek id";
  // Both values are moved in only after both were made, so a caller never sees a new identifier
  // beside an old hash.
  info.dekId = std::move(id);
  info.dekHash = std::move(hash);
  return ulo::result::kNoError;
}

ulo::ResultCode RawDataHelper::CheckDekInfo(const DiskId& diskId, const Key& key,
                                            const RawAuthenticationData& info) noexcept {
  const ulo::trace::Function fn("fde::auth::facade::RawDataHelper::CheckDekInfo");
  // Constant-time comparison keeps the time taken independent of where the identifiers first
  // differ. A wrong identifier returns before any hashing.
  ULO_FAIL_IF(fn, !core::BytesEqualConstantTime(key.id, info.dekId), ulo::result::kInvalidArgument)
      << "DEK ID is different";
  ByteVector hash;
  ULO_RETURN_IF_FAILED(fn, CalcKeyHash(diskId, key, hash)) << "Failed to calculate key hash";
  // The hash is recomputed from this disk ID and key and compared with the stored one, so the same
  // key checked against another disk's ID fails here.
  ULO_FAIL_IF(fn, !core::BytesEqualConstantTime(hash, info.dekHash), ulo::result::kInvalidArgument)
      << "DEK hash is different";
  return ulo::result::kNoError;
}

ulo::ResultCode DefaultRawDataHelperCreator::Create(std::shared_ptr<IRawDataHelper>& out) noexcept {
  ulo::trace::Function fn("fde::auth::facade::DefaultRawDataHelperCreator::Create");
  return creation::CreateShared<RawDataHelper>(fn, out, "Failed to create object!",
                                               [](std::unique_ptr<RawDataHelper>& object) noexcept {
                                                 // Create and then Init run in order inside the
                                                 // lambda. The first failure is returned to
                                                 // CreateShared, which reports it with the message
                                                 // above.
                                                 if (const ulo::ResultCode rc = RawDataHelper::Create(object);
                                                     ulo::Failed(rc))
                                                   return rc;
                                                 return object->Init();
                                               });
}

}  // namespace fde::auth::facade
