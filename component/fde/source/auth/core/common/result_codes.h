#pragma once
// Result codes of the authentication layers (they have no text table of their own).

#include "component/ulo/result/result_code.h"

namespace fde::auth::core::result {

// No active key found for a token, or for a credential id with a password.
inline constexpr ulo::ResultCode kNoActiveKeyForCredential = static_cast<ulo::ResultCode>(0xA0221001u);
// No active key found for a user id with a password.
inline constexpr ulo::ResultCode kNoActiveKeyForUser = static_cast<ulo::ResultCode>(0xA0221005u);
// No active key found for an external key.
inline constexpr ulo::ResultCode kNoActiveKeyForExternalKey = static_cast<ulo::ResultCode>(0xA022100Au);
// A credential id, a login or a key id that another entry of the data already has.
inline constexpr ulo::ResultCode kDuplicateCredentialId = static_cast<ulo::ResultCode>(0xA0221002u);
inline constexpr ulo::ResultCode kDuplicateLogin = static_cast<ulo::ResultCode>(0xA0221006u);
inline constexpr ulo::ResultCode kDuplicateKeyId = static_cast<ulo::ResultCode>(0xA022100Bu);
// No intermediate key found for an external key's mandate.
inline constexpr ulo::ResultCode kIntermediateKeyNotFound = static_cast<ulo::ResultCode>(0xA0221009u);
// A key identifier does not match the expected one.
inline constexpr ulo::ResultCode kKeyIdMismatch = static_cast<ulo::ResultCode>(0xA022100Du);
// Data in no known format.
inline constexpr ulo::ResultCode kUnknownDataFormat = static_cast<ulo::ResultCode>(0xA0221020u);
// An exported key of the wrong size, algorithm or mode.
inline constexpr ulo::ResultCode kInvalidKeySize = static_cast<ulo::ResultCode>(0xA0221022u);
inline constexpr ulo::ResultCode kInvalidKeyAlgorithm = static_cast<ulo::ResultCode>(0xA0221023u);
inline constexpr ulo::ResultCode kInvalidKeyMode = static_cast<ulo::ResultCode>(0xA0221024u);
// The account has no password credential to change.
inline constexpr ulo::ResultCode kPasswordAuthenticationNotAllowed = static_cast<ulo::ResultCode>(0xA0221021u);
// The authentication tag does not match the data.
inline constexpr ulo::ResultCode kIncorrectAuthenticationTag = static_cast<ulo::ResultCode>(0xA0221030u);
// The system user is not found.
inline constexpr ulo::ResultCode kSystemUserNotFound = static_cast<ulo::ResultCode>(0xA0221040u);
// A password breaks the strength policy: a result with violation flags, not an error.
inline constexpr ulo::ResultCode kPasswordNotCompliant = static_cast<ulo::ResultCode>(0xA0221060u);
// A collection whose name is not the one expected where it stands.
inline constexpr ulo::ResultCode kInvalidCollectionName = static_cast<ulo::ResultCode>(0xA0221070u);

}  // namespace fde::auth::core::result
