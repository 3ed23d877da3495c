#pragma once
// The facade's access-recovery objects: a generator of the per-disk access recovery
// data, the server that answers requests, the client that makes requests and reads
// responses, and the converter between messages and typed lines. Each is made by its
// creator and handed out as a shared pointer. Outputs are written only on success.

#include <memory>

#include "access_recovery/message_converter.h"
#include "access_recovery/messages.h"
#include "auth/facade/types/value_types.h"
#include "component/ulo/px/string.h"
#include "component/ulo/result/result_code.h"
#include "crypto/secure_vector.h"

namespace fde::auth::facade {

using AccessRecoveryDiskId = fde::access_recovery::DiskId;
using AccessRecoveryTextLines = fde::access_recovery::TextLines;

// What a response carries, in facade form. Only the material of `masterKey` is used:
// it holds the serialized symmetric key.
struct AccessRecoveryResponseData {
  ByteVector userSid;
  ulo_px::string16_t userLoginName;
  Key masterKey;
};

class IAccessRecoveryDataGenerator {
 public:
  virtual ~IAccessRecoveryDataGenerator() = default;
  // A new key pair on every call: the server part stays with the recovery server, the
  // client part is kept with the disk.
  virtual ulo::ResultCode GenerateAccessRecoveryData(SecureByteVector& serverPart, ByteVector& clientPart) noexcept = 0;
};

class IAccessRecoveryServer {
 public:
  virtual ~IAccessRecoveryServer() = default;
  virtual ulo::ResultCode CreateResponse(const AccessRecoveryDiskId& diskId, const AccessRecoveryResponseData& data,
                                         fde::crypto::ByteRange serverPart, fde::crypto::ByteRange request,
                                         ByteVector& response) noexcept = 0;
};

class IAccessRecoveryClient {
 public:
  virtual ~IAccessRecoveryClient() = default;
  virtual ulo::ResultCode CreateRequest(ByteVector& request) noexcept = 0;
  virtual ulo::ResultCode ParseResponse(fde::crypto::ByteRange response, AccessRecoveryResponseData& data) noexcept = 0;
};

class IAccessRecoveryMessageConverter {
 public:
  virtual ~IAccessRecoveryMessageConverter() = default;
  virtual ulo::ResultCode ConvertMessageToText(fde::crypto::ByteRange message,
                                               AccessRecoveryTextLines& lines) noexcept = 0;
  virtual ulo::ResultCode ConvertTextToMessage(const AccessRecoveryTextLines& lines, ByteVector& message) noexcept = 0;
  virtual ulo::ResultCode CheckTextLine(const ulo_px::string16_t& line) noexcept = 0;
  virtual ulo::ResultCode ConvertBinaryToText(fde::crypto::ByteRange bytes, AccessRecoveryTextLines& lines) noexcept = 0;
  virtual ulo::ResultCode ConvertTextLine(const ulo_px::string16_t& line, ByteVector& bytes) noexcept = 0;
};

struct DefaultAccessRecoveryDataGeneratorCreator {
  // Takes the vectors of `drbgParams` over.
  static ulo::ResultCode Create(DrbgParams& drbgParams,
                                std::shared_ptr<IAccessRecoveryDataGenerator>& generator) noexcept;
};
struct DefaultAccessRecoveryServerCreator {
  static ulo::ResultCode Create(std::shared_ptr<IAccessRecoveryServer>& server) noexcept;
};
struct DefaultAccessRecoveryClientCreator {
  // Takes the vectors of `drbgParams` over.
  static ulo::ResultCode Create(const AccessRecoveryDiskId& diskId, fde::crypto::ByteRange clientPart,
                                DrbgParams& drbgParams, std::shared_ptr<IAccessRecoveryClient>& client) noexcept;
};
struct DefaultAccessRecoveryMessageConverterCreator {
  static ulo::ResultCode Create(std::shared_ptr<IAccessRecoveryMessageConverter>& converter) noexcept;
};

}  // namespace fde::auth::facade
