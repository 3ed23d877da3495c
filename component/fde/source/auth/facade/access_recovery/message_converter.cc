// The facade's converter between messages and typed lines: the protocol's converter
// with the global tracer.
#include <memory>
#include <new>

#include "auth/facade/access_recovery/access_recovery_objects.h"
#include "component/ulo/util/trace/global_tracer.h"
#include "component/ulo/util/trace/operation.h"

namespace fde::auth::facade {

namespace {

using fde::access_recovery::MessageConverter;

// Holds no state. Each method forwards to the static MessageConverter function of the same name
// and adds GetTracer(), so a single instance can be reused for any number of messages.
class AccessRecoveryMessageConverter final : public IAccessRecoveryMessageConverter {
 public:
  // Turns a binary message into lines a person can read and type. ConvertTextToMessage is its
  // counterpart, and the test's Carry round-trips a message through both.
  ulo::ResultCode ConvertMessageToText(fde::crypto::ByteRange message, AccessRecoveryTextLines& lines) noexcept override {
    return MessageConverter::ConvertMessageToText(GetTracer(), message, lines);
  }
  ulo::ResultCode ConvertTextToMessage(const AccessRecoveryTextLines& lines, ByteVector& message) noexcept override {
    return MessageConverter::ConvertTextToMessage(GetTracer(), lines, message);
  }
  // Judges one typed line on its own, without the rest of the message.
  ulo::ResultCode CheckTextLine(const ulo_px::string16_t& line) noexcept override {
    return MessageConverter::CheckTextLine(GetTracer(), line);
  }
  ulo::ResultCode ConvertBinaryToText(fde::crypto::ByteRange bytes, AccessRecoveryTextLines& lines) noexcept override {
    return MessageConverter::ConvertBinaryToText(GetTracer(), bytes, lines);
  }
  // Converts a single line back to bytes, as ConvertBinaryToText's counterpart.
  ulo::ResultCode ConvertTextLine(const ulo_px::string16_t& line, ByteVector& bytes) noexcept override {
    return MessageConverter::ConvertTextLine(GetTracer(), line, bytes);
  }
};

}  // namespace

ulo::ResultCode DefaultAccessRecoveryMessageConverterCreator::Create(
    std::shared_ptr<IAccessRecoveryMessageConverter>& converter) noexcept {
  const ulo::trace::Function fn("fde::auth::facade::DefaultAccessRecoveryMessageConverterCreator::Create");
  try {
    // Plain new inside the try. A failed allocation throws bad_alloc, which the handler turns into
    // a result code because Create is noexcept.
    converter = std::shared_ptr<IAccessRecoveryMessageConverter>(new AccessRecoveryMessageConverter());
  } catch (const std::bad_alloc&) {
    return fn.Fail(ulo::result::kUnspecifiedError) << "Failed to create access recovery message converter";
  }
  return ulo::result::kNoError;
}

}  // namespace fde::auth::facade
