/*
 * Declares the IObject implementation over one WMI class object, which can be an instance or a
 * method's parameter or result object. Typed reads and writes of named properties are converted
 * through VARIANTs, and all reads share one templated path. The underlying object stays reachable
 * for callers that need the raw interface.
 */
#pragma once
// IObject over one WMI class object (an instance, a method's parameter or result object).

#include "platform/wmi.h"
#include "component/ulo/types/interface_ref.h"
#include "system/wmi/connection.h"

namespace fde::system::wmi {

class ObjectImpl final : public IObject {
 public:
  ObjectImpl(ulo::ITracer* tracer, platform::WbemObjectPtr object) noexcept;
  ~ObjectImpl() override;

  ulo::ResultCode GetAndConvert(const String& name, ulo::types::vector_t<String>& value, bool* isNull) noexcept override;
  ulo::ResultCode GetAndConvert(const String& name, String& value, bool* isNull) noexcept override;
  ulo::ResultCode GetAndConvert(const String& name, std::uint64_t& value, bool* isNull) noexcept override;
  ulo::ResultCode GetAndConvert(const String& name, std::uint32_t& value, bool* isNull) noexcept override;
  ulo::ResultCode GetAndConvert(const String& name, bool& value, bool* isNull) noexcept override;
  ulo::ResultCode ConvertAndSet(const String& name, const String& value) noexcept override;
  ulo::ResultCode ConvertAndSet(const String& name, std::uint64_t value) noexcept override;
  ulo::ResultCode ConvertAndSet(const String& name, std::uint32_t value) noexcept override;
  ulo::ResultCode ConvertAndSet(const String& name, bool value) noexcept override;

  // Returns the raw object so code outside the IObject interface can use it, for example in method
  // calls.
  const platform::WbemObjectPtr& ClassObject() const noexcept { return object_; }

  // The string-list conversion; raises ComError(E_INVALIDARG) with a note for anything but
  // a one-dimensional array of strings.
  void ConvertFromVariant(const platform::VARIANT& variant, ulo::types::vector_t<String>& value) const;

 private:
  // Convert receives the fetched, non-null VARIANT and the output, and may throw ComError; GetImpl
  // turns that into a result code.
  template <class T, class Convert>
  ulo::ResultCode GetImpl(const String& name, T& value, bool* isNull, Convert convert) noexcept;
  // Takes the VARIANT by reference because it clears it after the put.
  ulo::ResultCode SetImpl(const String& name, platform::VARIANT& variant) noexcept;

  ulo::InterfaceRef<ulo::ITracer> tracer_;
  platform::WbemObjectPtr object_;
};

}  // namespace fde::system::wmi
