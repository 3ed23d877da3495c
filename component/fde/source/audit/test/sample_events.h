/*
 * Builds fixed sample records for the audit event tests, along with byte helpers that those tests
 * compare against. The byte helpers build ByteVector values from literals, vectors and ASCII text,
 * and read the golden files from the source tree. MakeSample fills the common head through
 * FillHead and then calls the FillOwnFields overload chosen by the record's static type. Any
 * record type without an overload of its own falls through to the BaseEvent& one, which leaves the
 * record's own fields at their defaults.
 */
#pragma once
// The sample record of every event type, with the values golden/make_golden.py encodes.

#include <cstdint>
#include <cstring>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <string>
#include <vector>

#include "audit/events.h"

namespace fde::audit::test {

// Appends each byte in order, so Bytes({1, 2, 0}) keeps the trailing zero as a real third byte.
inline ByteVector Bytes(std::initializer_list<std::uint8_t> bytes) {
  ByteVector out;
  for (const std::uint8_t b : bytes) out.append(b);
  return out;
}

// Appends the whole vector in one call; this is how ReadGolden output becomes a ByteVector.
inline ByteVector Bytes(const std::vector<std::uint8_t>& bytes) {
  ByteVector out;
  out.append(bytes.data(), bytes.data() + bytes.size());
  return out;
}

// Turns a ByteVector into a std::vector so that gtest can compare and print it.
inline std::vector<std::uint8_t> ToStd(const ByteVector& bytes) { return {bytes.begin(), bytes.end()}; }

// UTF-16LE units of an ASCII text, without the terminator.
inline ByteVector Utf16(const char* text) {
  // Each character becomes its low byte followed by a zero high byte, so "ab" yields 'a', 0, 'b',
  // 0 (four bytes).
  ByteVector out;
  for (; *text != 0; ++text) {
    out.append(static_cast<std::uint8_t>(*text));
    out.append(0);
  }
  return out;
}

// Reads the whole file in binary. If the file cannot be opened, the result is an empty vector, so
// a comparison against it fails instead of crashing.
inline std::vector<std::uint8_t> ReadGolden(const std::string& name) {
  std::ifstream in(std::string(PROJECT_SOURCE_DIR) + "/component/fde/source/audit/test/golden/" + name,
                   std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline std::string GoldenCustomPartName(std::uint32_t type) {
  // Pads the type to two digits: type 1 gives "custom_of_type_01.bin" and type 11 gives
  // "custom_of_type_11.bin".
  return std::string("custom_of_type_") + (type < 10 ? "0" : "") + std::to_string(type) + ".bin";
}

inline platform::GUID SampleDiskId() {
  // Each sample head and each storage-test merger uses this disk id, so their heads compare equal.
  return platform::GUID{0x00112233, 0x4455, 0x6677, {0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF}};
}

// The head of the blob examples: record version 3, 2024-03-05 14:07:09.123 and .125.
inline void FillHead(BaseEvent& head, std::uint32_t type, std::uint64_t eventId) {
  // The month field counts from zero, as the default date 1601, 0, 1 in the record test also
  // shows, so 2 here is the March of the comment above; recordTime is 2 ms after eventTime.
  head.type = type;
  head.version = 3;
  head.eventId = eventId;
  head.diskId = SampleDiskId();
  head.eventTime = system::DateTime{2024, 2, 5, 14, 7, 9, 123, 0};
  head.recordTime = system::DateTime{2024, 2, 5, 14, 7, 9, 125, 0};
}

// Eight distinct bytes, so a byte-order mistake in the encoding changes the result.
inline void FillOwnFields(StorageCreatedEvent& r) { r.value = 0x1122334455667788; }
inline void FillOwnFields(StorageCorruptedEvent& r) {
  r.value1 = 1;
  // All bits set, the largest 64-bit value.
  r.value2 = 0xFFFFFFFFFFFFFFFF;
}
inline void FillOwnFields(OverflowEvent& r) {
  r.firstDeletedEventId = 5;
  r.lastDeletedEventId = 7;
  r.deletedEventTypeIds.append(1);
  r.deletedEventTypeIds.append(24);
}
inline void FillOwnFields(DiskConversionStartedEvent& r) {
  r.code1 = 1;
  r.code2 = 2;
  r.code3 = 3;
  // Needs more than 32 bits, so truncation to 32 bits would show up as a changed value.
  r.value = 0x100000000;
  r.code4 = 4;
}
inline void FillOwnFields(DiskConversionStatusChangedEvent& r) {
  r.code1 = 0x10;
  r.code2 = 0x20;
  r.code3 = 0x30;
  r.value1 = 0x40;
  r.value2 = 0x50;
}
inline void FillOwnFields(DiskConversionAreaFailedEvent& r) {
  r.code1 = 7;
  r.code2 = 8;
  r.code3 = 9;
  r.value1 = 10;
  r.value2 = 11;
  r.value3 = 12;
  r.value4 = 13;
  r.signedValue = -2;
}
// Copies seven characters without a terminator; the rest of the array keeps whatever the record
// was constructed with.
inline void FillOwnFields(PrebootStartedEvent& r) { std::memcpy(r.version.data(), "1.2.3.4", 7); }
inline void FillOwnFields(PrebootFinishedEvent& r) { r.code = 0xDEADBEEF; }
inline void FillOwnFields(UserAuthenticationSucceededEvent& r) {
  r.credentialType = 2;
  r.basicCredentialInfo = Bytes({'x', 'y', 'z'});
  r.extendedCredentialInfo = Bytes({'e', 'x', 't'});
  r.userId = Bytes({1, 2, 0});
  r.credentialId = Bytes({'c', 'i', 'd'});
}
inline void FillOwnFields(UserAuthenticationFailedEvent& r) { r.credentialType = 1; }
inline void FillOwnFields(AuthenticationDataAccountChangedEvent& r) {
  r.userId = Bytes({0xAA, 0xBB});
  r.loginName = Utf16("ab");
  r.code = 5;
}
inline void FillOwnFields(AuthenticationDataAccountCredentialsChangedEvent& r) {
  r.userId = Bytes({'u'});
  r.loginName = Utf16("Bob");
  r.credentialType = 4;
  r.code = 6;
}
inline void FillOwnFields(AccessRecoverySucceededEvent& r) {
  r.userId = Bytes({'i', 'd', '1', '7'});
  r.loginName = Utf16("x");
}
inline void FillOwnFields(SsoCredentialsAvailableEvent& r) {
  r.code = 19;
  r.userId = Bytes({'s', 's', 'o'});
}
inline void FillOwnFields(SsoCredentialsSynchronizedEvent& r) { r.code = 20; }
inline void FillOwnFields(CompatibilityCheckStatusChangedEvent& r) {
  r.code1 = 1;
  // Only the top bit is set.
  r.code2 = 0x80000000;
}
// Records without own fields.
inline void FillOwnFields(BaseEvent&) {}

template <class Record>
Record MakeSample(std::uint64_t eventId = 0x0102030405060708) {
  Record record;
  FillHead(record, TypeIdOf<Record>(), eventId);
  FillOwnFields(record);
  return record;
}

}  // namespace fde::audit::test
