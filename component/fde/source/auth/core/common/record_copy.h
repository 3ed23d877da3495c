#pragma once
// Deep copies of the records and of their lists. A record is copied field by field into a
// default-constructed temporary, and only a complete temporary is moved into the target,
// so a failed copy leaves the target as it was and the half copy (with any secret in it)
// is wiped as it is destroyed.

#include <algorithm>
#include <concepts>
#include <cstddef>
#include <type_traits>
#include <utility>

#include "auth/core/common/byte_strings.h"
#include "component/ulo/px/vector.h"
#include "component/ulo/result/result_code.h"

namespace fde::auth::core {

// A list of records over the plain heap.
template <class T>
using List = ulo_px::vector_t<T>;

template <class R>
concept DeepCopyable = requires(R& target, const R& source) {
  { target.assign_copy(source) } -> std::same_as<ulo::ResultCode>;
};

template <class T>
ulo::ResultCode CopyField(const List<T>& source, List<T>& target) noexcept
  requires(!std::is_same_v<T, unsigned char>);

// Scalars, flags and date-times: by value, never fails.
template <class T>
  requires(std::is_trivially_copyable_v<T> && !DeepCopyable<T>)
ulo::ResultCode CopyField(const T& source, T& target) noexcept {
  target = source;
  return ulo::result::kNoError;
}

template <DeepCopyable R>
ulo::ResultCode CopyField(const R& source, R& target) noexcept {
  return target.assign_copy(source);
}

template <class FromTraits, class ToTraits>
ulo::ResultCode CopyField(const ulo_px::vector_t<unsigned char, FromTraits>& source,
                          ulo_px::vector_t<unsigned char, ToTraits>& target) noexcept {
  return CopyBytes(source, target);
}

inline ulo::ResultCode CopyField(const ulo_px::string16_t& source, ulo_px::string16_t& target) noexcept {
  return CopyText(source, target);
}

// Deep copy of a list: the target's elements are destroyed (its storage kept and grown to
// the source's count), then each source element is deep-copied onto the end. When one
// element fails, the elements copied so far are destroyed again and the list is left empty.
template <class T>
ulo::ResultCode CopyField(const List<T>& source, List<T>& target) noexcept
  requires(!std::is_same_v<T, unsigned char>)
{
  if (&source == &target) return ulo::result::kNoError;
  target.clear();
  if (target.capacity() < source.size()) {
    if (const ulo::ResultCode rc = target.reserve(source.size()); ulo::Failed(rc)) return rc;
  }
  for (const T& element : source) {
    T copy;
    if (const ulo::ResultCode rc = CopyField(element, copy); ulo::Failed(rc)) {
      target.clear();
      return rc;
    }
    (void)target.append(std::move(copy));  // room was made above
  }
  return ulo::result::kNoError;
}

// Moves `element` to the end of the list and rotates it into `position` by swaps.
template <class T>
ulo::ResultCode InsertElement(List<T>& list, std::size_t position, T&& element) noexcept {
  if (position > list.size()) return ulo::result::kInvalidArgument;
  if (const ulo::ResultCode rc = list.append(std::move(element)); ulo::Failed(rc)) return rc;
  std::rotate(list.begin() + position, list.end() - 1, list.end());
  return ulo::result::kNoError;
}

// The deep copy of a record: `copyFields(temporary)` copies the fields in the record's
// order and traces the failing one; the target takes the temporary only when all succeeded.
template <class Record, class CopyFields>
ulo::ResultCode DeepCopy(Record& target, const Record& source, CopyFields&& copyFields) noexcept {
  if (&target == &source) return ulo::result::kNoError;
  Record temporary;
  if (const ulo::ResultCode rc = copyFields(temporary); ulo::Failed(rc)) return rc;
  target = std::move(temporary);
  return ulo::result::kNoError;
}

}  // namespace fde::auth::core
