#pragma once
// Whether the pre-boot code can honour a set of input locales: at least one language, at
// least one layout per language, and no hot key whose key is itself a modifier key pressed
// with more than one modifier (the pre-boot keyboard handling cannot tell such a chord
// from the modifiers alone).

#include "boot/settings/input_locales.h"
#include "component/ulo/result/result_code.h"

namespace fde::boot {

// 0, or 0x80000046 for the first rule broken (traced).
ulo::ResultCode CheckInputLocales(const InputLocales& locales) noexcept;

}  // namespace fde::boot
