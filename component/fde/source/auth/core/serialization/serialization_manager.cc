/*
 * Chooses the serializer for a blob's format version, where a version is packed as major in the
 * high 16 bits and minor in the low 16. Detection tries the v50 reader's version probe first and
 * the v33 one second. DetectVersionAndCreateAppropriateSerializer chains the steps: probe the
 * version, split it into major and minor, repack it through the two-part CreateSerializer, and
 * create the serializer with the input's own context.
 */
#include "auth/core/serialization/serialization_manager.h"

#include "auth/core/common/result_codes.h"
#include "auth/core/serializer/v33/serializer.h"
#include "auth/core/serializer/v50/serializer.h"
#include "component/ulo/util/trace/operation.h"

namespace fde::auth::core {

ulo::ResultCode SerializationManager::CreateSerializer(const serializer::BasicContext& context, std::uint32_t version,
                                                       std::shared_ptr<ISerializer>& out) noexcept {
  ulo::trace::Operation op("fde::auth::core::SerializationManager::CreateSerializer");
  switch (version) {
    case serializer::v33::Serializer::kVersion:
      ULO_RETURN_IF_FAILED(op, serializer::v33::Serializer::Create(context, out)) << "Failed to create object";
      break;
    // By the major << 16 | minor packing, this is version 4.0; it shares the v50 serializer.
    case 0x00040000:
    case serializer::v50::Serializer::kVersion:
      ULO_RETURN_IF_FAILED(op, serializer::v50::Serializer::Create(context, out)) << "Failed to create object";
      break;
    default:
      return op.Fail(ulo::result::kInvalidVersion) << "Not supported format version:" << ulo::trace::Code(version);
  }
  return op.Return(ulo::result::kNoError);
}

ulo::ResultCode SerializationManager::CreateSerializer(const serializer::BasicContext& context, std::uint16_t major,
                                                       std::uint32_t minor, std::shared_ptr<ISerializer>& out) noexcept {
  // Major 4, minor 0 packs to 0x00040000, the value matched by the shared case above.
  return CreateSerializer(context, (static_cast<std::uint32_t>(major) << 16) | minor, out);
}

ulo::ResultCode SerializationManager::CreateDafaultSerializer(const serializer::BasicContext& context,
                                                              std::shared_ptr<ISerializer>& out) noexcept {
  ulo::trace::Operation op("fde::auth::core::SerializationManager::CreateDafaultSerializer");
  // No version check is made here: the v50 serializer is created unconditionally.
  ULO_RETURN_IF_FAILED(op, serializer::v50::Serializer::Create(context, out)) << "Failed to create object";
  return op.Return(ulo::result::kNoError);
}

ulo::ResultCode SerializationManager::GetDataFormatVersion(const MemoryInput& input, std::uint32_t& version) noexcept {
  ulo::trace::Operation op("fde::auth::core::SerializationManager::GetDataFormatVersion");
  // A null begin or an empty range is refused before any reader sees the input.
  ULO_FAIL_IF(op, input.begin == nullptr, ulo::result::kInvalidArgument) << "Invalid input data";
  ULO_FAIL_IF(op, input.begin == input.end, ulo::result::kInvalidArgument) << "Invalid input data size";
  // The v50 probe runs first. Only when it fails is the v33 probe tried, so data either reader
  // accepts is reported by v50.
  const ulo::ResultCode current = serializer::v50::Serializer::GetDataFormatVersion(input, version);
  if (ulo::Succeeded(current)) return op.Return(ulo::result::kNoError);
  const ulo::ResultCode legacy = serializer::v33::Serializer::GetDataFormatVersion(input, version);
  if (ulo::Succeeded(legacy)) return op.Return(ulo::result::kNoError);
  // A reader that ran out of memory has not judged the data: good data must not be taken
  // for data in no known format.
  if (current == ulo::result::kOutOfMemory || legacy == ulo::result::kOutOfMemory)
    return op.Fail(ulo::result::kOutOfMemory) << "Failed to read data format version";
  // Both probes failed without running out of memory, so the data is judged to be in no known
  // format.
  return op.Return(result::kUnknownDataFormat);
}

namespace local {

ulo::ResultCode DetectDataFormatVersion(const MemoryInput& input, std::uint32_t& major, std::uint32_t& minor) noexcept {
  const ulo::trace::Function fn("fde::auth::core::local::DetectDataFormatVersion");
  std::uint32_t version = 0;
  ULO_RETURN_IF_FAILED(fn, SerializationManager::GetDataFormatVersion(input, version))
      << "Failed to get data format version";
  // For example, 0x00040000 splits into major 4 and minor 0.
  major = version >> 16;
  minor = version & 0xFFFFu;
  fn.Note() << "Detected Data Format Version:" << major << "." << minor;
  return ulo::result::kNoError;
}

ulo::ResultCode DetectVersionAndCreateAppropriateSerializer(const MemoryInput& input,
                                                            std::shared_ptr<ISerializer>& out) noexcept {
  ulo::trace::Operation op("fde::auth::core::local::DetectVersionAndCreateAppropriateSerializer");
  std::uint32_t major = 0;
  std::uint32_t minor = 0;
  ULO_RETURN_IF_FAILED(op, DetectDataFormatVersion(input, major, minor)) << "Failed to detect data format version";
  // Major came from a 32-bit shift right by 16, so it fits the 16-bit parameter unchanged.
  ULO_RETURN_IF_FAILED(op, SerializationManager::CreateSerializer(input.context, static_cast<std::uint16_t>(major),
                                                                  minor, out));
  return op.Return(ulo::result::kNoError);
}

}  // namespace local

}  // namespace fde::auth::core
