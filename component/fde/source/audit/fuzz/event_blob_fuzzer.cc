// Arbitrary bytes as an event blob and as the custom part of every record type: whatever
// the counts and sizes in them say, every reader answers with a result code, reads nothing
// outside the bytes and allocates nothing they do not hold. What decodes must encode to
// bytes that decode to the same record again, and a re-encoded blob re-encodes to itself.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "audit/reserialization_helper.h"
#include "audit/serialization_helper.h"
#include "audit/v10/serializer.h"
#include "streams/test_support/capturing_tracer.h"

namespace {

using fde::audit::ByteVector;

bool SameBytes(const ByteVector& a, const ByteVector& b) {
  return a.size() == b.size() && (a.size() == 0 || std::memcmp(a.data(), b.data(), a.size()) == 0);
}

// A decoded record encodes, and that encoding decodes to a record that encodes the same.
template <class Record>
void CheckReencoding(const fde::audit::v10::Serializer& serializer, const Record& decoded) {
  ByteVector first;
  if (serializer.Serialize(decoded, first) != 0) std::abort();
  Record again;
  if (serializer.Deserialize(first, again) != 0) std::abort();
  ByteVector second;
  if (serializer.Serialize(again, second) != 0 || !SameBytes(first, second)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Traces are formatted (byte lists, date-times) but kept only for one input.
  static fde::streams::test::CapturingTracer tracer;
  static const fde::audit::v10::Serializer serializer;
  if (size > 0xFFFFFFFFu) return 0;

  ByteVector bytes;
  if (size != 0 && bytes.append(data, data + size) != 0) return 0;

  std::uint32_t type = 0;
  std::uint32_t blobSize = 0;
  serializer.GetEventInfo(bytes.data(), static_cast<std::uint32_t>(size), type, blobSize);

  fde::audit::SerializedEvent event;
  const bool isBlob = fde::audit::SerializationHelper::Deserialize(serializer, bytes, event) == 0;
  if (isBlob) {
    ByteVector reencoded;
    if (fde::audit::SerializationHelper::Serialize(serializer, event, reencoded) != 0) std::abort();
    // The recorded size and format version are not read, so only the rest must match.
    if (reencoded.size() != size || std::memcmp(reencoded.data() + 67, data + 67, size - 67) != 0 ||
        std::memcmp(reencoded.data(), data, 45) != 0 || std::memcmp(reencoded.data() + 49, data + 49, 14) != 0) {
      std::abort();
    }
  }

  fde::audit::ForEachEventRecordType([&](auto fresh) {
    using Record = decltype(fresh);
    Record fromBytes;
    if (serializer.Deserialize(bytes, fromBytes) == 0) CheckReencoding(serializer, fromBytes);
    if (isBlob) {
      Record fromBlob;
      if (fde::audit::SerializationHelper::Deserialize(serializer, event, fromBlob) == 0) {
        CheckReencoding(serializer, fromBlob);
      }
    }
  });

  // A migration's re-encoding, in place as the copy does it: what converts is stable.
  ByteVector converted;
  if (size != 0 && converted.append(data, data + size) != 0) return 0;
  if (fde::audit::ReserializationHelper::Reserialize(serializer, converted, serializer, converted) == 0) {
    ByteVector again;
    if (fde::audit::ReserializationHelper::Reserialize(serializer, converted, serializer, again) != 0 ||
        !SameBytes(converted, again)) {
      std::abort();
    }
  }

  tracer.Clear();
  return 0;
}
