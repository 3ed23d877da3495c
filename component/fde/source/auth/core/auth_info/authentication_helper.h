#pragma once
// The first half of authentication, before anything is decrypted: which stored active
// encrypted keys a presented secret (a token, a user id or a login with a password, an
// external key) may open, each list paired with a decryptor that holds the secret. The
// second half takes a match and unwraps the credential key and with it the master key.
//
// Lookup per secret (account type, credential type, key status; none found):
//   token: each key's public key identifier as credential id   1, 3, 1   0xA0221001
//   user id and password: the account's user id                 1, 1, 1   0xA0221005
//   credential id and password                                  1, 1, 1   0xA0221001
//   external key: its id as credential id                       2, 5, 1   0xA022100A
//
// The matches of an AuthInfo point into the insensitive device that was searched: that
// device must not change (nor be moved or destroyed) until GetMasterKeyMaterial has been
// called with them.

#include <memory>

#include "auth/core/common/byte_strings.h"
#include "auth/core/common/insensitive_records.h"
#include "auth/core/common/key_records.h"
#include "auth/core/credentials/credential_key_encryptor.h"
#include "auth/core/lookups/account_helper.h"
#include "component/ulo/result/result_code.h"

namespace fde::auth::core {

struct AuthInfo {
  insensitive::AccountHelper::Matches matches;
  CredentialKeyDecryptorPtr decryptor;
};
using AuthInfoList = ulo_px::vector_t<AuthInfo>;

// Which of the two password lookups: by the account's user id (sid) or by a credential id
// (a normalised login).
struct UserIdAndPassword {
  const ByteVector& userId;
  const SecureText16& password;
};
struct CredentialIdAndPassword {
  const ByteVector& credentialId;
  const SecureText16& password;
};

class AuthenticationHelper {
 public:
  // One entry per token key with matches, in the token's key order. The output list is
  // replaced only on success.
  static ulo::ResultCode GetAuthInfo(const List<insensitive::Account>& accounts, const TokenPtr& token,
                                     AuthInfoList& out) noexcept;
  // Exactly one entry. The output list is replaced only on success.
  static ulo::ResultCode GetAuthInfo(const List<insensitive::Account>& accounts, const UserIdAndPassword& secret,
                                     AuthInfoList& out) noexcept;
  static ulo::ResultCode GetAuthInfo(const List<insensitive::Account>& accounts,
                                     const CredentialIdAndPassword& secret, AuthInfoList& out) noexcept;
  static ulo::ResultCode GetAuthInfo(const List<insensitive::Account>& accounts, const ExternalKey& externalKey,
                                     AuthInfoList& out) noexcept;

  // Unwraps the credential key (the user key) from the key's service-credential data blob
  // with the decryptor's secret, then the master key with it. Unwrapping proves nothing by
  // itself, so the key id the blob carries must hash to the stored hashedEncryptedKeyId:
  // a wrong password or external key fails with 0xA022100D "Different key id". Data of
  // format 3.3 stores no such hash; there the authentication tag checked with the master
  // key is the proof. Both outputs are written only on success.
  static ulo::ResultCode GetMasterKeyMaterial(ICredentialKeyDecryptor& decryptor,
                                              const insensitive::EncryptedKey& encryptedKey,
                                              SecureByteVector& credentialKeyMaterial,
                                              SecureByteVector& masterKeyMaterial) noexcept;
};

}  // namespace fde::auth::core
