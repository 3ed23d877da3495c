#pragma once
// The contexts of the sensitive passes, and the lists of sensitive records turned into lists
// of insensitive records and back. `ElementSerializer` names the element's serializer: its
// static SensitiveSerialize(context, sensitive, insensitive) and
// SensitiveDeserialize(context, insensitive, sensitive).

#include <cstddef>
#include <memory>
#include <utility>

#include "auth/core/common/byte_strings.h"
#include "auth/core/common/memory_input.h"
#include "auth/core/common/random_generator.h"
#include "auth/core/common/record_copy.h"
#include "auth/core/serializer/context/contexts.h"
#include "component/ulo/util/trace/operation.h"

namespace fde::auth::core::serializer {

// One sensitive save: the generator of the sections' IVs and the two keys, all the
// caller's and valid for the call.
struct SensitiveSerializationContext {
  BasicContext basic;
  RandomGenerator& random;
  const SecureByteVector& masterKey;
  const SecureByteVector& serviceDataKey;
};

// One sensitive load. The service data key is empty until the key storage is read, which
// unwraps it here for every later section.
struct SensitiveDeserializationContext {
  SensitiveDeserializationContext(const BasicContext& basicContext, const SecureByteVector& master) noexcept
      : basic(basicContext), masterKey(master) {}

  BasicContext basic;
  const SecureByteVector& masterKey;
  SecureByteVector serviceDataKey;
};

// The list being read and the element being made.
template <class T, class Context>
class SensitiveListDeserializationHelper {
 public:
  static ulo::ResultCode Create(std::size_t count, std::unique_ptr<SensitiveListDeserializationHelper>& helper) noexcept {
    const ulo::trace::Function fn("fde::auth::core::serializer::SensitiveListDeserializationHelper::Create");
    auto fresh = context::MakeUnique<SensitiveListDeserializationHelper>();
    ULO_FAIL_IF(fn, fresh == nullptr, ulo::result::kOutOfMemory) << "Failed to allocate helper context";
    ULO_RETURN_IF_FAILED(fn, fresh->list.reserve(count)) << "Failed to resize list";
    helper = std::move(fresh);
    return ulo::result::kNoError;
  }

  // A new default element in place of the current one.
  ulo::ResultCode CreateNewItem() noexcept {
    const ulo::trace::Function fn("fde::auth::core::serializer::SensitiveListDeserializationHelper::CreateNewItem");
    auto fresh = context::MakeUnique<T>();
    ULO_FAIL_IF(fn, fresh == nullptr, ulo::result::kOutOfMemory) << "Failed to allocate item";
    current = std::move(fresh);
    return ulo::result::kNoError;
  }

  List<T> list;
  std::unique_ptr<T> current;
};

// Every sensitive record into a new insensitive record; `insensitive` is replaced only when
// all succeeded.
template <class ElementSerializer, class S, class I>
ulo::ResultCode SensitiveSerializeList(SensitiveSerializationContext& context, const List<S>& sensitive,
                                       List<I>& insensitive) noexcept {
  const ulo::trace::Function fn("fde::auth::core::serializer::SensitiveSerializeList");
  fn.Begin(ulo::trace_level::kPrint);
  List<I> fresh;
  ULO_RETURN_IF_FAILED(fn, fresh.reserve(sensitive.size())) << "Failed to resize list";
  for (std::size_t i = 0; i < sensitive.size(); ++i) (void)fresh.append(I{});
  for (std::size_t i = 0; i < sensitive.size(); ++i) {
    ULO_RETURN_IF_FAILED(fn, ElementSerializer::SensitiveSerialize(context, sensitive[i], fresh[i]))
        << "Failed to serialize item";
  }
  insensitive = std::move(fresh);
  fn.End(ulo::result::kNoError, ulo::trace_level::kPrint);
  return ulo::result::kNoError;
}

// Every insensitive record into a new sensitive record. With option 4 an element that does
// not decrypt or load is dropped with a level-700 line; `sensitive` is replaced only on
// success.
template <class ElementSerializer, class I, class S>
ulo::ResultCode SensitiveDeserializeList(SensitiveDeserializationContext& context, const List<I>& insensitive,
                                         List<S>& sensitive) noexcept {
  const ulo::trace::Function fn("fde::auth::core::serializer::SensitiveDeserializeList");
  fn.Begin(ulo::trace_level::kPrint);
  std::unique_ptr<SensitiveListDeserializationHelper<S, SensitiveDeserializationContext>> helper;
  ULO_RETURN_IF_FAILED(fn, (SensitiveListDeserializationHelper<S, SensitiveDeserializationContext>::Create(
                               insensitive.size(), helper)))
      << "Failed to create helper";
  for (const I& element : insensitive) {
    ULO_RETURN_IF_FAILED(fn, helper->CreateNewItem()) << "Failed to create item";
    if (const ulo::ResultCode rc = ElementSerializer::SensitiveDeserialize(context, element, *helper->current);
        ulo::Failed(rc)) {
      if ((context.basic.options & 4u) != 0) {
        fn.ResultNote(rc, ulo::trace_level::kInfo) << "Skipping broken item";
        continue;
      }
      return fn.Fail(rc) << "Failed to deserialize item";
    }
    ULO_RETURN_IF_FAILED(fn, helper->list.append(std::move(*helper->current))) << "Failed to append item";
  }
  sensitive = std::move(helper->list);
  fn.End(ulo::result::kNoError, ulo::trace_level::kPrint);
  return ulo::result::kNoError;
}

}  // namespace fde::auth::core::serializer
