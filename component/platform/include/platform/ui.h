#pragma once
// The user interface of the simulated machine goes to the terminal. Message boxes print their
// caption and text on standard error; a question is answered from the description's queue
// ("ui.answers": [{"caption"?, "text"?, "answer": "IDYES"|6}], first matching entry, consumed),
// else asked on the terminal when standard input is one, else given the box's default button.
// Every box, its answer and every shell "open" are recorded in the machine folder's ui.log.
//
// Windows and dialogs: a dialog is made from a template the program registers as its resource;
// shown, it draws a one-line marquee on standard error from a thread of its own while its
// progress control's marquee is on. Messages and the thread's queue behave as on Windows for
// what a modeless dialog with a message loop needs.

#include "platform/error.h"
#include "platform/handle.h"

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

inline constexpr std::uint32_t MB_OK = 0x0;
inline constexpr std::uint32_t MB_OKCANCEL = 0x1;
inline constexpr std::uint32_t MB_ABORTRETRYIGNORE = 0x2;
inline constexpr std::uint32_t MB_YESNOCANCEL = 0x3;
inline constexpr std::uint32_t MB_YESNO = 0x4;
inline constexpr std::uint32_t MB_RETRYCANCEL = 0x5;
inline constexpr std::uint32_t MB_ICONERROR = 0x10;
inline constexpr std::uint32_t MB_ICONQUESTION = 0x20;
inline constexpr std::uint32_t MB_ICONWARNING = 0x30;
inline constexpr std::uint32_t MB_ICONINFORMATION = 0x40;
inline constexpr std::uint32_t MB_DEFBUTTON2 = 0x100;
inline constexpr std::uint32_t MB_DEFBUTTON3 = 0x200;
inline constexpr std::uint32_t MB_SYSTEMMODAL = 0x1000;
inline constexpr std::uint32_t MB_SETFOREGROUND = 0x10000;

inline constexpr int IDOK = 1;
inline constexpr int IDCANCEL = 2;
inline constexpr int IDABORT = 3;
inline constexpr int IDRETRY = 4;
inline constexpr int IDIGNORE = 5;
inline constexpr int IDYES = 6;
inline constexpr int IDNO = 7;

struct WindowObject;
using HWND = WindowObject*;
using HINSTANCE = const void*;
using WPARAM = std::uintptr_t;
using LPARAM = std::intptr_t;
using LRESULT = std::intptr_t;
using INT_PTR = std::intptr_t;
using DLGPROC = INT_PTR (*)(HWND, std::uint32_t, WPARAM, LPARAM);

// Returns the button chosen, or 0 with the last error when no box can be shown.
int MessageBoxW(HWND owner, const char16_t* text, const char16_t* caption, std::uint32_t type);

inline constexpr std::uint32_t WM_DESTROY = 0x0002;
inline constexpr std::uint32_t WM_SETTEXT = 0x000C;
inline constexpr std::uint32_t WM_CLOSE = 0x0010;
inline constexpr std::uint32_t WM_QUIT = 0x0012;
inline constexpr std::uint32_t WM_INITDIALOG = 0x0110;
inline constexpr std::uint32_t WM_USER = 0x0400;
inline constexpr std::uint32_t PBM_SETMARQUEE = WM_USER + 10;
inline constexpr std::uint32_t PM_NOREMOVE = 0x0;
inline constexpr std::uint32_t PM_REMOVE = 0x1;
inline constexpr std::uint32_t QS_ALLEVENTS = 0x04BF;
inline constexpr std::uint32_t ICC_PROGRESS_CLASS = 0x0020;
inline constexpr std::uint32_t ICC_STANDARD_CLASSES = 0x4000;


struct MSG {
  HWND hwnd;
  std::uint32_t message;
  WPARAM wParam;
  LPARAM lParam;
};
struct RECT {
  std::int32_t left;
  std::int32_t top;
  std::int32_t right;
  std::int32_t bottom;
};
struct INITCOMMONCONTROLSEX {
  std::uint32_t dwSize;
  std::uint32_t dwICC;
};

// A dialog resource of the program: caption, size in dialog units, and its controls.
struct DialogItemTemplate {
  int id;
  std::u16string class_name;  // "static", "msctls_progress32", ...
  std::u16string text;
  int x, y, cx, cy;
};
struct DialogTemplate {
  std::u16string caption;
  int cx, cy;
  std::vector<DialogItemTemplate> items;
};
// The program's resources: registered once at start-up, found by CreateDialogParamW.
void RegisterDialogTemplate(int resource_id, DialogTemplate dialog);

bool InitCommonControlsEx(const INITCOMMONCONTROLSEX* controls);
// Sends WM_INITDIALOG to the procedure before returning. Unknown resource:
// ERROR_RESOURCE_NAME_NOT_FOUND.
HWND CreateDialogParamW(HINSTANCE instance, int resource_id, HWND parent, DLGPROC procedure,
                        LPARAM parameter);
bool ShowWindow(HWND window, int show);
HWND GetDlgItem(HWND dialog, int id);
bool SetWindowTextW(HWND window, const char16_t* text);
// WM_SETTEXT, PBM_SETMARQUEE on a progress control, anything else to the dialog procedure.
LRESULT SendMessageW(HWND window, std::uint32_t message, WPARAM w_param, LPARAM l_param);
// Sends WM_DESTROY to the dialog procedure, stops the marquee and frees the window.
bool DestroyWindow(HWND window);
bool GetWindowRect(HWND window, RECT* rect);
bool MoveWindow(HWND window, int x, int y, int width, int height, bool repaint);

// The calling thread's message queue.
void PostQuitMessage(int exit_code);
bool PostMessageW(HWND window, std::uint32_t message, WPARAM w_param, LPARAM l_param);
bool PeekMessageW(MSG* message, HWND window, std::uint32_t filter_min, std::uint32_t filter_max,
                  std::uint32_t remove);
// True (and the message handed to the dialog procedure) when it is meant for the dialog.
bool IsDialogMessageW(HWND dialog, MSG* message);
bool TranslateMessage(const MSG* message);
LRESULT DispatchMessageW(const MSG* message);
// Waits for any of the handles or for a message in the calling thread's queue
// (WAIT_OBJECT_0 + count).
std::uint32_t MsgWaitForMultipleObjects(std::uint32_t count, const HANDLE* handles, bool wait_all,
                                        std::uint32_t milliseconds, std::uint32_t wake_mask);

}  // namespace platform
