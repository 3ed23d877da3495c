/*
 * Both operations run the one HMAC through AuthTagCalculator inside a traced operation. Calculate
 * hands the tag straight through. Validate computes the tag into a local vector and compares it
 * with the stored one, so no caller buffer is written during a check.
 */
#include "auth/core/keys/auth_tag_helper.h"

#include "auth/core/common/result_codes.h"
#include "auth/core/keys/auth_tag_calculator.h"
#include "component/ulo/util/trace/operation.h"

namespace fde::auth::core {

ulo::ResultCode AuthTagHelper::Calculate(const SecureByteVector& key, const unsigned char* data,
                                         std::uint32_t length, ByteVector& tag) noexcept {
  ulo::trace::Operation op("fde::auth::core::AuthTagHelper::Calculate");
  ULO_RETURN_IF_FAILED(op, AuthTagCalculator::Calculate(key, data, length, tag))
      << "AuthTagCalculator::Calculate() failed";
  return op.Return(ulo::result::kNoError);
}

ulo::ResultCode AuthTagHelper::Validate(const SecureByteVector& key, const unsigned char* data, std::uint32_t length,
                                        const ByteVector& expected) noexcept {
  ulo::trace::Operation op("fde::auth::core::AuthTagHelper::Validate");
  ByteVector computed;
  // A key of the wrong size fails here with the calculator's own code, before any comparison takes
  // place.
  ULO_RETURN_IF_FAILED(op, AuthTagCalculator::Calculate(key, data, length, computed))
      << "AuthTagCalculator::Calculate() failed!";
  // This checks the computed tag, not `expected`; a stored tag of another length is left to the
  // comparison below.
  ULO_FAIL_IF(op, computed.size() != AuthTagSize, ulo::result::kInvalidSize)
      << "Unexpected size of calculate tag: " << computed.size() << ", expected: " << AuthTagSize;
  ULO_FAIL_IF(op, !BytesEqualConstantTime(computed, expected), result::kIncorrectAuthenticationTag)
      << "Incorrect Authentication Tag!";
  return op.Return(ulo::result::kNoError);
}

}  // namespace fde::auth::core
