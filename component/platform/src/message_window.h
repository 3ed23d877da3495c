#pragma once
// The windows of window.h inside the calls ui.h offers for every window: DestroyWindow,
// PostMessageW and DispatchMessageW hand such a window over to these.

#include <cstdint>

#include "platform/ui.h"

namespace platform::detail {

bool IsMessageWindow(HWND window);
bool DestroyMessageWindow(HWND window);
bool PostToMessageWindow(HWND window, std::uint32_t message, WPARAM w_param, LPARAM l_param);
LRESULT DispatchToMessageWindow(const MSG* message);

}  // namespace platform::detail
