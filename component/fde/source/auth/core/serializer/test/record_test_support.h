#pragma once
// Running one record serializer over bytes: its holder on write gives the saved collection,
// its holder on read takes the bytes.

#include <cstdint>

#include "auth/core/serializer/context/contexts.h"
#include "serializer_test_support.h"

namespace fde::auth::core::test {

template <class Serializer, class Record>
ulo::ResultCode Write(const Record& record, Bytes& bytes, std::uint32_t options = 0) {
  typename Serializer::WriteHolder holder(serializer::BasicContext{options, 0});
  const ulo::ResultCode rc = Serializer::InsensitiveSerialize(record, holder);
  bytes = ToStd(holder.output);
  return rc;
}

template <class Serializer, class Record>
Bytes Write(const Record& record, std::uint32_t options = 0) {
  Bytes bytes;
  EXPECT_EQ(Write<Serializer>(record, bytes, options), 0);
  return bytes;
}

template <class Serializer, class Record>
ulo::ResultCode Read(const Bytes& bytes, Record& record, std::uint32_t options = 0) {
  typename Serializer::ReadHolder holder(serializer::BasicContext{options, 0});
  holder.data = Vec(bytes);
  return Serializer::InsensitiveDeserialize(holder, record);
}

// A record collection made by hand: (name, data) items in the given order.
inline Bytes Collection(std::initializer_list<std::pair<Bytes, Bytes>> items) {
  ByteVector out;
  EXPECT_EQ(SerializableItemHelper::SaveCollection(MakeList(items), out), 0);
  return ToStd(out);
}

}  // namespace fde::auth::core::test
