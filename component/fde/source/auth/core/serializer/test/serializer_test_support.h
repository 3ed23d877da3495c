#pragma once
// Helpers of the serializer tests: byte vectors from hex text and golden files, item lists
// from (name, data) pairs, and the result codes the tests expect.

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "auth/core/common/result_codes.h"
#include "auth/core/serializer/item/serializable_item_helper.h"

namespace fde::auth::core::test {

using Bytes = std::vector<std::uint8_t>;


// "AA AA 00 0D" -> bytes; blanks are ignored.
inline Bytes Hex(std::string_view text) {
  Bytes out;
  std::string digits;
  for (char c : text) {
    if (c != ' ') digits += c;
  }
  for (std::size_t i = 0; i + 1 < digits.size(); i += 2) {
    out.push_back(static_cast<std::uint8_t>(std::stoul(digits.substr(i, 2), nullptr, 16)));
  }
  return out;
}

inline Bytes ToStd(const ByteVector& bytes) { return Bytes(bytes.data(), bytes.data() + bytes.size()); }

inline ByteVector Vec(const Bytes& bytes) {
  ByteVector out;
  if (!bytes.empty()) {
    EXPECT_EQ(out.append(bytes.data(), bytes.data() + bytes.size()), 0);
  }
  return out;
}

inline ByteVector Vec(std::string_view text) {
  return Vec(Bytes(text.begin(), text.end()));
}

inline Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

// A file written by golden/make_golden.py.
inline Bytes ReadGolden(const std::string& name) {
  const std::string path =
      std::string(PROJECT_SOURCE_DIR) + "/component/fde/source/auth/core/serializer/test/golden/" + name;
  std::ifstream file(path, std::ios::binary);
  EXPECT_TRUE(file.good()) << path;
  return Bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

inline ByteView View(const Bytes& bytes) { return ByteView(bytes.data(), bytes.size()); }

// A name as the serializers store it, with its zero byte.
inline Bytes Name(std::string_view text) {
  Bytes out(text.begin(), text.end());
  out.push_back(0);
  return out;
}

inline SerializableItem MakeItem(const Bytes& name, const Bytes& data) {
  SerializableItem item;
  EXPECT_EQ(item.Set(View(name), Vec(data)), 0);
  return item;
}

inline ItemList MakeList(std::initializer_list<std::pair<Bytes, Bytes>> items) {
  ItemList list;
  for (const auto& [name, data] : items) EXPECT_EQ(list.append(MakeItem(name, data)), 0);
  return list;
}

// The (name, data) pairs of a list in order.
inline std::vector<std::pair<Bytes, Bytes>> Pairs(const ItemList& list) {
  std::vector<std::pair<Bytes, Bytes>> out;
  for (const SerializableItem& item : list) out.emplace_back(ToStd(item.name()), ToStd(item.data()));
  return out;
}

inline MemoryInput InputOver(const Bytes& bytes, std::uint32_t options = 0) {
  return MemoryInput{bytes.data(), bytes.data() + bytes.size(), serializer::BasicContext{options, 0}};
}

}  // namespace fde::auth::core::test
