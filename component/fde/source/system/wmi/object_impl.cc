/*
 * Reads and writes named properties of one WMI object through VARIANTs. Every read goes through
 * GetImpl, which fetches the property, handles a null value, and hands the VARIANT to a per-type
 * lambda. The lambda uses the value directly when its type already matches and otherwise converts
 * a copy with VariantChangeType. Conversion failures are thrown as ComError and come back as Win32
 * result codes. Every write builds a VARIANT of the matching type, and SetImpl puts it and then
 * clears it.
 */
#include "system/wmi/object_impl.h"

#include "component/ulo/util/trace/operation.h"
#include "component/ulo/util/trace/exception_result.h"

namespace fde::system::wmi {
namespace {

using ulo::trace::Win32;

// Shared by all overloads, so every read traces under one name and every write under the other.
constexpr const char* kGetName = "fde::system::wmi::ObjectImpl::GetAndConvert";
constexpr const char* kSetName = "fde::system::wmi::ObjectImpl::ConvertAndSet";

// Clears a VARIANT on every path.
struct VariantHolder {
  platform::VARIANT variant;
  VariantHolder() { platform::VariantInit(&variant); }
  ~VariantHolder() { platform::VariantClear(&variant); }
};

// VariantChangeType into a fresh VARIANT; a failure is raised as a COM error.
void ChangeType(const platform::VARIANT& from, platform::VARTYPE type, VariantHolder& to) {
  // The target holder is cleared by its own destructor, so a throw here still releases whatever
  // VariantChangeType left in it.
  const platform::HResult hr = platform::VariantChangeType(&to.variant, &from, 0, type);
  if (hr < 0) throw ComError(hr);
}

String ToString(const std::u16string& text) { return String(text.data(), text.size()); }

}  // namespace

ObjectImpl::ObjectImpl(ulo::ITracer* tracer, platform::WbemObjectPtr object) noexcept
    : tracer_(tracer), object_(std::move(object)) {}

ObjectImpl::~ObjectImpl() {
  object_.reset();
  tracer_.reset();
}

template <class T, class Convert>
ulo::ResultCode ObjectImpl::GetImpl(const String& name, T& value, bool* isNull, Convert convert) noexcept {
  const ulo::trace::Function fn(kGetName, tracer_);
  // Reset first, so the caller sees false on every path except a null property, including all
  // failures.
  if (isNull != nullptr) *isNull = false;
  try {
    VariantHolder holder;
    const platform::HResult hr = object_->Get(name.c_str(), 0, &holder.variant, nullptr, nullptr);
    ULO_FAIL_IF(fn, hr < 0, Win32(static_cast<std::uint32_t>(hr))) << "Cannot get property " << name;
    // With isNull given, a null property returns success and leaves value untouched. Without
    // isNull, a null property is a kInvalidType failure, because there is no way to report it.
    if (holder.variant.vt == platform::VT_NULL) {
      if (isNull != nullptr) {
        *isNull = true;
        return 0;
      }
      return fn.Fail(ulo::result::kInvalidType) << "Property " << name << " is null but no default value given";
    }
    // convert may throw ComError from ChangeType or ConvertFromVariant; the handler below turns
    // that into a result code.
    convert(holder.variant, value);
    return 0;
  } catch (const ComError& error) {
    // The HRESULT kept in the ComError becomes the Win32 result, and ErrorMessage adds its text.
    return fn.Fail(Win32(static_cast<std::uint32_t>(error.Error())))
           << "Variant conversion error: " << error.ErrorMessage();
  } catch (...) {
    // Covers any other exception, such as an allocation failure while copying text.
    return ulo::trace::ResultFromExceptionInFlight(fn);
  }
}

void ObjectImpl::ConvertFromVariant(const platform::VARIANT& variant, ulo::types::vector_t<String>& value) const {
  const ulo::trace::Function fn("fde::system::wmi::ObjectImpl::ConvertFromVariant", tracer_);
  // Only this exact type combination is accepted; a single BSTR or an array of another element
  // type is rejected.
  if (variant.vt != (platform::VT_ARRAY | platform::VT_BSTR)) {
    fn.Note(ulo::trace_level::kError) << "Variant is not an array of BSTR: " << static_cast<std::uint32_t>(variant.vt);
    throw ComError(platform::E_INVALIDARG);
  }
  if (variant.dimensions != 1) {
    fn.Note(ulo::trace_level::kError) << "Array should have single dimension";
    throw ComError(platform::E_INVALIDARG);
  }
  // Built into a local vector and swapped in at the end, so value is left unchanged if copying
  // throws partway.
  ulo::types::vector_t<String> strings;
  for (const std::u16string& text : variant.texts) strings.push_back(ToString(text));
  value.swap(strings);
}

ulo::ResultCode ObjectImpl::GetAndConvert(const String& name, ulo::types::vector_t<String>& value,
                                          bool* isNull) noexcept {
  // Captures this because ConvertFromVariant is a member that traces through tracer_.
  return GetImpl(name, value, isNull, [this](const platform::VARIANT& v, ulo::types::vector_t<String>& out) {
    ConvertFromVariant(v, out);
  });
}

ulo::ResultCode ObjectImpl::GetAndConvert(const String& name, String& value, bool* isNull) noexcept {
  return GetImpl(name, value, isNull, [](const platform::VARIANT& v, String& out) {
    if (v.vt == platform::VT_BSTR) {
      out = ToString(v.text);  // a null BSTR is the empty text
      return;
    }
    VariantHolder changed;
    ChangeType(v, platform::VT_BSTR, changed);
    out = ToString(changed.variant.text);
  });
}

ulo::ResultCode ObjectImpl::GetAndConvert(const String& name, std::uint64_t& value, bool* isNull) noexcept {
  return GetImpl(name, value, isNull, [](const platform::VARIANT& v, std::uint64_t& out) {
    if (v.vt == platform::VT_UI8) {
      out = v.unsigned_integer;
      return;
    }
    VariantHolder changed;
    ChangeType(v, platform::VT_UI8, changed);
    out = changed.variant.unsigned_integer;
  });
}

ulo::ResultCode ObjectImpl::GetAndConvert(const String& name, std::uint32_t& value, bool* isNull) noexcept {
  return GetImpl(name, value, isNull, [](const platform::VARIANT& v, std::uint32_t& out) {
    if (v.vt == platform::VT_UINT) {
      out = static_cast<std::uint32_t>(v.unsigned_integer);
      return;
    }
    VariantHolder changed;
    ChangeType(v, platform::VT_UINT, changed);
    out = static_cast<std::uint32_t>(changed.variant.unsigned_integer);
  });
}

ulo::ResultCode ObjectImpl::GetAndConvert(const String& name, bool& value, bool* isNull) noexcept {
  return GetImpl(name, value, isNull, [](const platform::VARIANT& v, bool& out) {
    // The direct path treats any nonzero value as true, while the converted path compares against
    // VARIANT_TRUE.
    if (v.vt == platform::VT_BOOL) {
      out = v.integer != 0;
      return;
    }
    VariantHolder changed;
    ChangeType(v, platform::VT_BOOL, changed);
    out = changed.variant.integer == platform::VARIANT_TRUE;
  });
}

ulo::ResultCode ObjectImpl::SetImpl(const String& name, platform::VARIANT& variant) noexcept {
  const ulo::trace::Function fn(kSetName, tracer_);
  const platform::HResult hr = object_->Put(name.c_str(), 0, &variant, 0);
  // Cleared whatever Put returned, so each ConvertAndSet releases its VARIANT on both success and
  // failure.
  platform::VariantClear(&variant);
  ULO_FAIL_IF(fn, hr < 0, Win32(static_cast<std::uint32_t>(hr))) << "Cannot set property " << name;
  return 0;
}

ulo::ResultCode ObjectImpl::ConvertAndSet(const String& name, const String& value) noexcept {
  const ulo::trace::Function fn(kSetName, tracer_);
  // Copying the text can throw, so this is the one setter that needs its own catch to stay
  // noexcept.
  try {
    platform::VARIANT variant;
    variant.vt = platform::VT_BSTR;
    variant.text.assign(value.data(), value.size());
    return SetImpl(name, variant);
  } catch (...) {
    return ulo::trace::ResultFromExceptionInFlight(fn);
  }
}

ulo::ResultCode ObjectImpl::ConvertAndSet(const String& name, std::uint64_t value) noexcept {
  platform::VARIANT variant;
  variant.vt = platform::VT_UI8;
  variant.unsigned_integer = value;
  return SetImpl(name, variant);
}

ulo::ResultCode ObjectImpl::ConvertAndSet(const String& name, std::uint32_t value) noexcept {
  platform::VARIANT variant;
  variant.vt = platform::VT_UINT;
  variant.unsigned_integer = value;
  return SetImpl(name, variant);
}

ulo::ResultCode ObjectImpl::ConvertAndSet(const String& name, bool value) noexcept {
  platform::VARIANT variant;
  variant.vt = platform::VT_BOOL;
  // VT_BOOL holds VARIANT_TRUE or VARIANT_FALSE rather than 1 or 0, so the C++ bool is mapped
  // explicitly.
  variant.integer = value ? platform::VARIANT_TRUE : platform::VARIANT_FALSE;
  return SetImpl(name, variant);
}

}  // namespace fde::system::wmi
