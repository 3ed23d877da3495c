// The competitor-software detector of the simulated machine: it reports the products the
// machine description lists. It is loaded by the program and reads the machine the program
// has loaded, through the program's own seam (the program exports it), so that it sees the
// same machine and never takes the machine folder's lock a second time.

#include <cstdint>
#include <exception>
#include <string>
#include <vector>

#include "detector/competitor_software.h"
#include "platform/machine.h"

namespace {

constexpr const char16_t* kReportedCategory = u"incompatible_soft";

struct Product {
  std::u16string name;
  std::u16string details;
};

// UTF-8 of the description to UTF-16; a malformed sequence becomes U+FFFD.
std::u16string Utf16(const std::string& text) {
  std::u16string out;
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    std::size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
    std::uint32_t code = length == 1 ? lead : length == 2 ? (lead & 0x1F) : length == 3 ? (lead & 0x0F) : (lead & 0x07);
    bool valid = length != 0 && i + length <= text.size();
    for (std::size_t k = 1; valid && k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      valid = (next & 0xC0) == 0x80;
      code = (code << 6) | (next & 0x3F);
    }
    valid = valid && code <= 0x10FFFF && !(code >= 0xD800 && code <= 0xDFFF) &&
            !(length == 2 && code < 0x80) && !(length == 3 && code < 0x800) && !(length == 4 && code < 0x10000);
    if (!valid) {
      out.push_back(u'\uFFFD');
      ++i;
      continue;
    }
    if (code >= 0x10000) {
      code -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (code >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (code & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(code));
    }
    i += length;
  }
  return out;
}

bool SameText(const char16_t* a, const char16_t* b) {
  for (; *a != u'\0' && *a == *b; ++a, ++b) {
  }
  return *a == *b;
}

// What the description says; false when the enumeration is to fail (or cannot be read).
bool ReadProducts(std::vector<Product>& products) {
  auto machine = platform::sim::AcquireMachine();
  if (!machine) return true;
  const auto section = machine->Tree().get_child_optional("competitor_software");
  if (!section) return true;
  if (section->get<bool>("enumeration_fails", false)) return false;
  if (const auto list = section->get_child_optional("products")) {
    for (const auto& [unused, entry] : *list) {
      products.push_back({Utf16(entry.get<std::string>("name")), Utf16(entry.get<std::string>("details", ""))});
    }
  }
  return true;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) std::int32_t EnumCompetitorSoftwareW(
    const char16_t* category, void* context, CompetitorSoftwareCallback callback) {
  if (category == nullptr || callback == nullptr) return 0;
  std::vector<Product> products;
  try {
    if (!ReadProducts(products)) return 0;
  } catch (const std::exception&) {
    return 0;  // a malformed section: the detector cannot tell
  }
  if (!SameText(category, kReportedCategory)) return 1;
  for (const Product& product : products) {
    const CompetitorSoftwareInfo info{0, product.name.c_str(), product.details.c_str()};
    if (callback(0, &info, context) == 0) break;
  }
  return 1;
}
