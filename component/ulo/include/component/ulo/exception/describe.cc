// The description of a framework exception, as what() returns it: one line for the source
// position, the text and the properties, then one line per call-stack frame, each naming
// its module, the module's debug identity and the offset, so a log can be matched to
// symbols later.

#include <cstring>

#include "component/ulo/exception/exception.h"
#include "component/ulo/text/format.h"

namespace ulo {
namespace {

void Append(detail::heap_string_t& out, std::string_view text) {
  out.append(text.data(), static_cast<std::uint32_t>(text.size()));
}

// "0x" and the given number of digits, or (digits 0) the bare digits without padding.
void AppendHex(detail::heap_string_t& out, std::uint64_t value, std::uint32_t digits) {
  if (digits != 0) Append(out, "0x");
  text::FormatSpec spec;
  spec.base = 16;
  spec.width = digits;
  spec.fill = U'0';
  text::FormatUnsigned64(out, spec, value);
}

void AppendPropertyValue(detail::heap_string_t& out, const detail::PropertyValue& original) {
  // Printed from a copy made by the value's own type.
  const detail::PropertyValue value(original);
  switch (value.tag()) {
    case detail::kTagResultCode:
      AppendHex(out, static_cast<std::uint32_t>(*value.AsResultCode()), 8);
      return;
    case detail::kTagUint32:
      AppendHex(out, *value.AsUint32(), 8);
      return;
    case detail::kTagInt64:
    case detail::kTagUint64:
      AppendHex(out, *value.AsUint64(), 16);
      return;
    case detail::kTagString8:
      if (value.storage() != nullptr) {
        const auto* s = static_cast<const types::basic_string_t<char>*>(value.storage());
        out.append(s->data(), s->size());
      }
      return;
    default: {
      Append(out, "<typeid=");
      text::FormatUnsigned(out, text::FormatSpec{}, value.tag());
      Append(out, ">");
      return;
    }
  }
}

}  // namespace

void exception::DescribeTo(const exception& e, detail::heap_string_t& out) {
  if (e.m_file != nullptr) Append(out, e.m_file);
  Append(out, "(");
  text::FormatSigned(out, text::FormatSpec{}, e.m_line);
  Append(out, "): ");
  if (e.m_data == nullptr) return;
  detail::ExceptionData& data = *e.m_data;
  out.append(data.text.data(), data.text.size());
  Append(out, ".");

  if (data.properties.empty()) {
    Append(out, " ");
  } else {
    Append(out, " Properties:");
    for (const detail::PropertyEntry& entry : data.properties) {
      Append(out, "\n");
      Append(out, entry.Key());
      Append(out, "=");
      AppendPropertyValue(out, entry.value);
    }
    Append(out, "\n");
  }

  Append(out, "Call stack:\n");
  detail::CallStack& stack = data.callStack;
  if (stack.modules.empty() && !stack.frames.empty()) detail::ResolveModules(stack);
  text::FormatSpec number;
  number.width = 2;
  std::uint32_t index = 0;
  for (const std::uint64_t address : stack.frames) {
    text::FormatUnsigned(out, number, index++);
    Append(out, "# ");
    if (const detail::ModuleInfo* module = detail::FindModule(stack.modules, address)) {
      out.append(module->name.data(), module->name.size());
      Append(out, "!");
      out.append(module->debugId.data(), module->debugId.size());
      Append(out, "!");
      AppendHex(out, address - module->base, 0);
    } else {
      AppendHex(out, address, 0);
    }
    Append(out, "\n");
  }
}

}  // namespace ulo
