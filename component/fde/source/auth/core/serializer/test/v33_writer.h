/*
 * Builds format 3.3 blobs out of nested named items: Item saves one name with its data, Section
 * nests children under a "[collection]" item, and the U32, U16, ShortDate and UTF-16 helpers give
 * the raw field bytes. Credential, Account and Device hold the values to write, with defaults that
 * load, and Writer turns them into sections from the inside out. Credential elements go inside
 * account elements and accounts go into the account list. That list sits beside the version and
 * the device section under "[service-data]". Writer keeps references to the master and service
 * keys, so both must outlive it.
 */
#pragma once
// A writer of format 3.3 for the tests: the blob built item by item, its secrets wrapped
// and its sections encrypted by the real module under the test keys, so that the reader
// meets what old data holds. Every field can be left out or replaced to make broken data.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "auth/core/common/security_helper.h"
#include "sensitive_test_support.h"

namespace fde::auth::core::test::v33 {

// One item, saved.
inline Bytes Item(const std::string& name, const Bytes& data) {
  ByteVector out;
  // A failing Save is a non-fatal gtest failure: the builder carries on with whatever bytes came
  // out, so the rest of the blob is still built and the test reports the cause.
  EXPECT_EQ(MakeItem(Name(name), data).Save(out), 0);
  return out.empty() ? Bytes{} : ToStd(out);
}

// Items are laid end to end with nothing between them; each saved item carries its own extent, so
// a list may also hold raw bytes that are not items, as the broken-data cases need.
inline Bytes Items(std::initializer_list<Bytes> items) { return Concat(items); }
inline Bytes Items(const std::vector<Bytes>& items) {
  Bytes out;
  for (const Bytes& item : items) out.insert(out.end(), item.begin(), item.end());
  return out;
}

// A section: the item whose data is one "[collection]" over the children.
inline Bytes Section(const std::string& name, const Bytes& children) {
  return Item(name, Item("[collection]", children));
}

// Most significant byte first: 258 gives 00 00 01 02.
inline Bytes U32(std::uint32_t v) {
  return Bytes{static_cast<std::uint8_t>(v >> 24), static_cast<std::uint8_t>(v >> 16),
               static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)};
}
inline Bytes U16(std::uint16_t v) { return Bytes{static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)}; }
// The short date-time: year big-endian, month from 0, day, hour, minute, second, one spare.
inline Bytes ShortDate(const fde::system::DateTime& t) {
  // Eight bytes, with the year cut to 16 bits and the other fields to 8: the default credential
  // time {2020, 4, 5, 6, 7, 8} gives 07 E4 04 05 06 07 08 00, the exact length the short date-time
  // reader takes.
  return Concat({U16(static_cast<std::uint16_t>(t.year)),
                 Bytes{static_cast<std::uint8_t>(t.month), static_cast<std::uint8_t>(t.day),
                       static_cast<std::uint8_t>(t.hour), static_cast<std::uint8_t>(t.minute),
                       static_cast<std::uint8_t>(t.second), 0}});
}
// UTF-16 high byte first (the login) or low byte first with the terminator (attributes).
inline Bytes Utf16Be(std::u16string_view text) {
  // No terminator: u"user" gives 00 75 00 73 00 65 00 72.
  Bytes out;
  for (const char16_t unit : text) {
    out.push_back(static_cast<std::uint8_t>(unit >> 8));
    out.push_back(static_cast<std::uint8_t>(unit));
  }
  return out;
}
// u"Ann" gives 41 00 6E 00 6E 00 00 00; an empty text still gives the two zero bytes.
inline Bytes Utf16LeZ(std::u16string_view text) {
  Bytes out;
  for (const char16_t unit : text) {
    out.push_back(static_cast<std::uint8_t>(unit));
    out.push_back(static_cast<std::uint8_t>(unit >> 8));
  }
  out.insert(out.end(), {0, 0});
  return out;
}

// Values of one credential element; the seed, and the seed plus one to four, fill its patterned
// ids, key data and IV, so credentials with different seeds write different bytes.
struct Credential {
  std::uint32_t type = 1;
  std::uint32_t status = 1;
  fde::system::DateTime created{2020, 4, 5, 6, 7, 8, 0, 0};
  std::uint8_t seed = 0x10;
};

// Values of one account element; the with flags leave the account type or hashed user id out, or
// write the authentication blocks item empty, and login is raw bytes so any encoding can be tried.
struct Account {
  std::uint32_t type = 1;
  bool withType = true;
  bool withHashedUserId = true;
  bool withCredentials = true;
  Bytes login = Utf16Be(u"user");
  std::uint8_t mustChange = 0;
  std::uint8_t isDisabled = 0;
  std::uint8_t sso = 1;
  std::u16string firstName = u"Ann";
  fde::system::DateTime lastUpdate{2021, 1, 2, 3, 4, 5, 0, 0};
  std::uint8_t seed = 0x20;
  std::vector<Credential> credentials{Credential{}};
};

struct Device {
  Bytes serviceKey;
  // An empty DEK writes the encrypted-dek item with no data instead of wrapping anything.
  Bytes dek = Pattern(64, 4);
  // These sizes are written as items and also set the lengths of the three pattern pieces of the
  // DRBG parameters.
  std::uint32_t entropy = 64, nonce = 16, personalization = 4;
  std::uint32_t expiration = 90;
  std::uint8_t allowSame = 0, canChange = 1, sso = 1;
  std::uint16_t minLength = 8, minCapital = 1, minDigit = 2, minPunctuation = 3;
  std::uint32_t maxFailed = 7;
  std::vector<Account> accounts{Account{}};
  // Root items to leave out, or to replace by the given bytes (an item or anything).
  std::map<std::string, std::optional<Bytes>> rootOverrides;
  // Extra bytes at the end of the account list's collection.
  Bytes extraAccountListItems;
  // Written big-endian in the first root item: the default gives 00 03 00 03.
  std::uint32_t version = 0x00030003;
};

// The drawn IVs: any 16 bytes do.
inline Bytes Iv(std::uint8_t seed) { return Pattern(16, seed, 1); }

class Writer {
 public:
  // Only references are kept; the master key wraps the service key, DEK and DRBG parameters, and
  // the service key encrypts each element's sensitive section.
  Writer(const SecureByteVector& master, const SecureByteVector& service) : master_(master), service_(service) {}

  // Each Encrypt helper reports a failing call as a non-fatal test failure and still returns
  // whatever output the call left.
  Bytes EncryptDevice(const Bytes& plain, const Bytes& iv) {
    ByteVector out;
    EXPECT_EQ(SecurityHelper::EncryptDeviceSensitiveData(service_, Vec(iv), Vec(plain), out), 0);
    return ToStd(out);
  }
  Bytes EncryptAccount(const Bytes& plain, const Bytes& iv) {
    ByteVector out;
    EXPECT_EQ(SecurityHelper::EncryptAccountSensitiveData(service_, Vec(iv), Vec(plain), out), 0);
    return ToStd(out);
  }
  Bytes EncryptCredential(const Bytes& plain, const Bytes& iv) {
    ByteVector out;
    EXPECT_EQ(SecurityHelper::EncryptCredentialSensitiveData(service_, Vec(iv), Vec(plain), out), 0);
    return ToStd(out);
  }

  // The inner section is encrypted under an IV drawn from the seed, and that IV is stored in clear
  // next to the ciphertext; the reader derives the wrapping type from authentication-type, not
  // from the fixed 9 written here.
  Bytes CredentialElement(const Credential& c) {
    const Bytes section = Item("[collection]", Items({Item("credential-id", Pattern(8, c.seed)),
                                                      Item("master-key-id", Pattern(16, 2)),
                                                      Item("user-key-id", Pattern(16, c.seed + 1))}));
    const Bytes iv = Iv(c.seed);
    return Section("[authentication-block-item]",
                   Items({Item("authentication-type", U32(c.type)), Item("hashed-credential-id", Pattern(32, c.seed)),
                          Item("authentication-status", U32(c.status)),
                          Item("hashed-user-key-id", Pattern(32, c.seed + 2)),
                          Section("encrypted-innermost-data", Item("master-key-data", Pattern(48, c.seed + 3))),
                          Item("service-credential-data", Pattern(48, c.seed + 4)),
                          Item("service-credential-data-creation-time", ShortDate(c.created)),
                          Item("encrypted-key-wrapping-type", U32(9)),  // never read
                          Item("encrypted-sensitive-data", EncryptCredential(section, iv)),
                          Item("encrypted-sensitive-data-iv", iv)}));
  }

  // The plain section holds the sid, login, policies, attributes and update time, encrypted under
  // an IV from the account seed; the same seed also fills the sid and the hashed user id.
  Bytes AccountElement(const Account& a) {
    const Bytes policies = Section("user-policies", Items({Item("last-password-change", ShortDate(a.lastUpdate)),
                                                           Item("must-change-password", {a.mustChange}),
                                                           Item("is-disabled", {a.isDisabled}),
                                                           Item("is-sso-enabled", {a.sso})}));
    const Bytes attributes = Section(
        "user-attributes", Items({Item("user-first-name", Utf16LeZ(a.firstName)), Item("user-middle-name", {}),
                                  Item("user-last-name", Utf16LeZ(u"Lee")), Item("user-contact-phone", {}),
                                  Item("user-contact-mail", {})}));
    const Bytes section = Item("[collection]", Items({Item("user-sid", Pattern(28, a.seed)),
                                                      Item("user-login-name", a.login), policies, attributes,
                                                      Item("user-last-update-time", ShortDate(a.lastUpdate))}));
    // The credential elements are built even when withCredentials is false; the authentication
    // blocks item is then written with empty data rather than left out.
    std::vector<Bytes> credentials;
    for (const Credential& c : a.credentials) credentials.push_back(CredentialElement(c));
    const Bytes iv = Iv(a.seed);
    std::vector<Bytes> items;
    if (a.withType) items.push_back(Item("account-type", U32(a.type)));
    if (a.withHashedUserId) items.push_back(Item("hashed-user-id", Pattern(32, a.seed)));
    items.push_back(Item("user-authentication-blocks", a.withCredentials ? Item("[collection]", Items(credentials))
                                                                           : Bytes{}));
    items.push_back(Item("encrypted-sensitive-data", EncryptAccount(section, iv)));
    items.push_back(Item("encrypted-sensitive-data-iv", iv));
    return Section("[user-block-item]", Items(items));
  }

  // Wraps the service key, the DEK and the DRBG parameters under the master key, and encrypts the
  // policy section under the service key.
  Bytes DeviceSection(const Device& d) {
    ByteVector wrappedService;
    EXPECT_EQ(SecurityHelper::EncryptServiceKey(master_, Vec(d.serviceKey), wrappedService), 0);
    ByteVector wrappedDek;
    if (!d.dek.empty()) {
      EXPECT_EQ(SecurityHelper::EncryptDek(master_, Vec(d.dek), wrappedDek), 0);
    }
    Bytes params = Concat({Pattern(d.entropy, 0x11), Pattern(d.nonce, 0x22), Pattern(d.personalization, 0x33)});
    // Padded with 0xEE up to a multiple of 32: the default 64 + 16 + 4 = 84 bytes become 96. With
    // all three sizes 0 nothing is wrapped and the parameters item is empty.
    params.resize((params.size() + 31) / 32 * 32, 0xEE);
    ByteVector wrappedParams;
    if (!params.empty()) {
      EXPECT_EQ(SecurityHelper::EncryptDrbgParams(master_, Vec(params), wrappedParams), 0);
    }

    const Bytes policies = Section(
        "device-policies",
        Items({Section("sso-policies", Item("is-sso-enabled", {d.sso})),
               Section("password-strength-policies",
                       Items({Item("min-length", U16(d.minLength)), Item("min-capital-char-count", U16(d.minCapital)),
                              Item("min-digit-count", U16(d.minDigit)),
                              Item("min-punctuation-symbol-count", U16(d.minPunctuation))})),
               Section("password-usage-policies",
                       Items({Item("expiration-period", U32(d.expiration)), Item("allow-same-password", {d.allowSame}),
                              Item("can-change-password", {d.canChange})}))}));
    const Bytes plain = Item("[collection]", Items({Item("master-key-id", Pattern(16, 2)),
                                                    Item("data-encryption-key-id", Pattern(16, 3)), policies}));
    // The device IV always comes from seed 0x70, unlike the account and credential IVs.
    const Bytes iv = Iv(0x70);
    return Section(
        "[service-device-data]",
        Items({Section("[cryptographic-service-device-data]",
                       Item("encrypted-service-data-key", ToStd(wrappedService))),
               Section("[cryptographic-service-device-data:drbg]",
                       Items({Item("entropy-size", U32(d.entropy)), Item("nonce-size", U32(d.nonce)),
                              Item("personalization-size", U32(d.personalization)),
                              Item("encrypted-drbg-parameters", ToStd(wrappedParams))})),
               Section("[sensitive-service-device-data]",
                       Items({Item("encrypted-dek", ToStd(wrappedDek)), Item("disk-id", Pattern(16, 0x51)),
                              Item("recovery-data", {7, 8}), Item("custom-data", {9}),
                              Section("authentication-policies", Item("max-failed-attempt-count", U32(d.maxFailed))),
                              Item("encrypted-sensitive-data", EncryptDevice(plain, iv)),
                              Item("encrypted-sensitive-data-iv", iv)}))}));
  }

  // Builds the three root items in the order version, device section, account list, then applies
  // rootOverrides by name: a name absent from the map keeps the built item, nullopt drops it, and
  // given bytes take its position.
  Bytes Blob(const Device& d) {
    std::vector<Bytes> accounts;
    for (const Account& a : d.accounts) accounts.push_back(AccountElement(a));
    // Appended after the last account element inside the same collection, so a test can add
    // elements of another name or broken bytes that the lenient list reader has to skip.
    accounts.push_back(d.extraAccountListItems);
    // Every root item is built before overrides are looked at, so the wrapping and encryption
    // calls run even for an item that is then dropped or replaced.
    const std::vector<std::pair<std::string, Bytes>> root = {
        {"Data-Format-Version", Item("Data-Format-Version", U32(d.version))},
        {"[service-device-data]", DeviceSection(d)},
        {"[service-account-data]", Item("[service-account-data]", Item("[collection]", Items(accounts)))}};
    std::vector<Bytes> items;
    for (const auto& [name, item] : root) {
      const auto found = d.rootOverrides.find(name);
      if (found == d.rootOverrides.end()) {
        items.push_back(item);
      } else if (found->second.has_value()) {
        items.push_back(*found->second);
      }
    }
    return Item("[service-data]", Item("[collection]", Items(items)));
  }

 private:
  const SecureByteVector& master_;
  const SecureByteVector& service_;
};

}  // namespace fde::auth::core::test::v33
