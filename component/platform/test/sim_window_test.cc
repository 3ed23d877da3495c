// Listener windows: the owner thread's queue, timers on the message clock, device events
// for registered handles, and the description section of the simulated encryption driver.

#include "platform/device_hook.h"
#include "platform/file.h"
#include "platform/ioctl.h"
#include "platform/library.h"
#include "platform/ntdll.h"
#include "platform/window.h"
#include "sim_machine_fixture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

namespace platform::sim {
namespace {

// Messages seen by Record in dispatch order; WM_TIMER is stored as 0x10000 plus its timer id, so
// timer 7 appears as 0x10007 and cannot be confused with another message number.
std::vector<std::uint32_t> g_seen;

LRESULT Record(HWND window, std::uint32_t message, WPARAM w_param, LPARAM l_param) {
  g_seen.push_back(message == WM_TIMER ? 0x10000 + static_cast<std::uint32_t>(w_param) : message);
  // Passing everything on to DefWindowProcW is what lets WM_CLOSE destroy the window and produce
  // the WM_DESTROY the tests expect.
  return DefWindowProcW(window, message, w_param, l_param);
}

// Registers the recording window class for the length of one test and unregisters it at scope
// exit; atom is 0 when registration fails.
struct ClassGuard {
  ClassGuard() {
    WNDCLASSEXW window_class;
    window_class.lpfnWndProc = &Record;
    window_class.lpszClassName = u"SimWindowTestClass";
    atom = RegisterClassExW(&window_class);
  }
  ~ClassGuard() { UnregisterClassW(u"SimWindowTestClass", nullptr); }
  ATOM atom;
};

TEST(SimWindowTest, TimersTickOnTheMessageClockAndCoalesce) {
  ClassGuard guard;
  ASSERT_NE(guard.atom, 0);
  WNDCLASSEXW again;
  again.lpfnWndProc = &Record;
  again.lpszClassName = u"simwindowtestclass";
  // The lower-case spelling is refused as a duplicate, so class names are compared without regard
  // to case.
  EXPECT_EQ(RegisterClassExW(&again), 0);
  EXPECT_EQ(GetLastError(), ERROR_CLASS_ALREADY_EXISTS);

  HWND window = CreateWindowExW(0, u"SimWindowTestClass", u"w", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(window, nullptr);
  EXPECT_FALSE(UnregisterClassW(u"SimWindowTestClass", nullptr));  // a window still uses it
  // With a window given, SetTimer returns the caller's id, here 7.
  ASSERT_EQ(SetTimer(window, 7, 1000, nullptr), 7u);
  // The message clock only moves when the test advances it; 999 stays below the 1000 ms period.
  AdvanceMessageClock(999);
  AdvanceMessageClock(3500);  // three periods passed: one tick
  ASSERT_TRUE(PostMessageW(window, WM_CLOSE, 0, 0));
  // Cleared after setup so that only what the loop dispatches is compared.
  g_seen.clear();
  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    DispatchMessageW(&message);
    // Stopping at WM_CLOSE matters: nothing else is queued, and another GetMessageW would wait.
    if (message.message == WM_CLOSE) break;
  }
  // WM_CLOSE's default destroyed the window.
  EXPECT_EQ(g_seen, (std::vector<std::uint32_t>{0x10007, WM_CLOSE, WM_DESTROY}));
  // Both calls fail because destroying the window also removed its timer and its handle.
  EXPECT_FALSE(KillTimer(window, 7));
  EXPECT_FALSE(DestroyWindow(window));
}

TEST(SimWindowTest, DeviceEventsReachWindowsRegisteredForTheDisk) {
  testing::TempMachine machine;
  ScopedDeviceHook disk(u"\\\\.\\PhysicalDrive3");
  ClassGuard guard;
  HWND window = CreateWindowExW(0, u"SimWindowTestClass", u"w", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  HANDLE handle = CreateFileW(u"\\\\.\\PhysicalDrive3", 0, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(handle, INVALID_HANDLE_VALUE);
  // The filter is a handle-type broadcast header: byte 0 holds its size, byte 4 the device type,
  // and bytes 12 to 15 the handle value copied below.
  std::uint8_t filter[kDevBroadcastHandleSize] = {kDevBroadcastHandleSize, 0, 0, 0, DBT_DEVTYP_HANDLE};
  // Only the low 32 bits of the handle are kept, since the filter field is 4 bytes.
  const auto value = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(handle));
  std::memcpy(filter + 12, &value, 4);
  HDEVNOTIFY notification = RegisterDeviceNotificationW(window, filter, DEVICE_NOTIFY_WINDOW_HANDLE);
  ASSERT_NE(notification, nullptr);

  const std::uint8_t guid[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  // The return value counts the windows reached: none for another drive, one for this drive even
  // when its name is given in lower case.
  EXPECT_EQ(RaiseCustomDeviceEvent(u"\\\\.\\PhysicalDrive2", guid, {0xAA}), 0u);
  ASSERT_EQ(RaiseCustomDeviceEvent(u"\\\\.\\physicaldrive3", guid, {0xAA, 0xBB, 0xCC, 0xDD}), 1u);
  MSG message;
  ASSERT_EQ(GetMessageW(&message, nullptr, 0, 0), 1);
  EXPECT_EQ(message.message, WM_DEVICECHANGE);
  EXPECT_EQ(message.wParam, DBT_CUSTOMEVENT);
  const auto* image = reinterpret_cast<const std::uint8_t*>(message.lParam);
  EXPECT_EQ(image[0], 44);  // 40 + the 4 data bytes
  EXPECT_EQ(image[4], DBT_DEVTYP_HANDLE);
  EXPECT_EQ(std::memcmp(image + 12, &value, 4), 0);
  // In the delivered image the event GUID starts at offset 20 and the custom data at offset 40, so
  // the 4 bytes sit at 40 to 43.
  EXPECT_EQ(std::memcmp(image + 20, guid, 16), 0);
  EXPECT_EQ(image[40], 0xAA);
  EXPECT_EQ(image[43], 0xDD);

  EXPECT_TRUE(UnregisterDeviceNotification(notification));
  // After unregistering, the same event reaches no window.
  EXPECT_EQ(RaiseCustomDeviceEvent(u"\\\\.\\PhysicalDrive3", guid, {0xAA}), 0u);
  CloseHandle(handle);
  DestroyWindow(window);
}

TEST(SimWindowTest, MessagesPostedFromAnotherThreadReachTheOwner) {
  ClassGuard guard;
  HWND window = CreateWindowExW(0, u"SimWindowTestClass", u"w", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  std::thread poster([&] { EXPECT_TRUE(PostMessageW(window, WM_USER + 1, 5, 6)); });
  MSG message;
  // GetMessageW blocks on the owner thread until the posted message arrives, so the poster thread
  // can be joined afterwards.
  ASSERT_EQ(GetMessageW(&message, nullptr, 0, 0), 1);
  poster.join();
  EXPECT_EQ(message.message, WM_USER + 1u);
  EXPECT_EQ(message.hwnd, window);
  EXPECT_TRUE(DestroyWindow(window));
}

TEST(SimNtdllTest, BuiltInModuleConvertsStatuses) {
  // NTDLL is a module built into the simulation, loaded by name even in upper case, and only some
  // of its exports exist.
  HMODULE ntdll = LoadLibraryW(u"NTDLL.DLL");
  ASSERT_NE(ntdll, nullptr);
  auto convert = reinterpret_cast<RtlNtStatusToDosErrorFunction>(GetProcAddress(ntdll, "RtlNtStatusToDosError"));
  ASSERT_NE(convert, nullptr);
  EXPECT_EQ(convert(0), 0u);
  EXPECT_EQ(convert(static_cast<std::int32_t>(0xC0000022u)), ERROR_ACCESS_DENIED);
  EXPECT_EQ(convert(static_cast<std::int32_t>(0xC0070005u)), ERROR_ACCESS_DENIED);
  // A status with no mapping becomes ERROR_MR_MID_NOT_FOUND rather than passing through unchanged.
  EXPECT_EQ(convert(static_cast<std::int32_t>(0xE0001234u)), ERROR_MR_MID_NOT_FOUND);
  EXPECT_EQ(GetProcAddress(ntdll, "NtCreateFile"), nullptr);
  // A missing export returns null and sets ERROR_PROC_NOT_FOUND.
  EXPECT_EQ(GetLastError(), ERROR_PROC_NOT_FOUND);
  EXPECT_TRUE(FreeLibrary(ntdll));
}

TEST(SimEncryptionDriverTest, SectionIsChecked) {
  testing::TempMachine machine;
  // Each section has one field of the wrong type or shape, and each must be rejected on its own.
  for (const char* section : {R"({"version": "six"})", R"({"boot_disk_id": "0011"})",
                              R"({"disks": [{"disk": 0}]})", R"({"statistics": [1, 2]})"}) {
    Description description;
    WriteDefaultSystemDescription(description, Profile::Windows10x64Uefi);
    std::istringstream json(section);
    Description driver;
    boost::property_tree::read_json(json, driver);
    description.add_child("encryption_driver", driver);
    ASSERT_EQ(WriteDescription(machine.Folder(), description), "");
    // WriteDescription returns an empty string on success, while LoadMachine returns error text
    // when it refuses the section; the section is printed if it was accepted.
    EXPECT_NE(LoadMachine(machine.Folder()), "") << section;
  }
}

TEST(SimDeviceHookTest, AnswersAndRestoresWhatWasThere) {
  {
    ScopedDeviceHook hook(u"\\\\.\\qvfde");
    // The answer gives the output bytes, the byte count to report and the error to set.
    hook.SetAnswer(0x00222000, DeviceAnswer{{8, 0, 0, 0, 6, 0, 0, 0, 0xFF}, 8, ERROR_SUCCESS});
    HANDLE device = CreateFileW(u"\\\\.\\qvfde", 0, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(device, INVALID_HANDLE_VALUE);
    std::uint8_t out[8] = {};
    std::uint32_t returned = 0;
    EXPECT_TRUE(DeviceIoControl(device, 0x00222000, nullptr, 0, out, 8, &returned, nullptr));
    EXPECT_EQ(returned, 8u);
    EXPECT_EQ(out[4], 6);
    // A control code with no answer fails with ERROR_INVALID_FUNCTION but is still recorded, so
    // both requests are counted.
    EXPECT_FALSE(DeviceIoControl(device, 0x00222004, nullptr, 0, out, 8, &returned, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_FUNCTION);
    EXPECT_EQ(hook.Requests().size(), 2u);
    CloseHandle(device);
    EXPECT_EQ(hook.OpenHandles(), 0u);
  }
  // Once the hook's scope has ended, the device name no longer opens, because nothing was
  // registered under it before.
  EXPECT_EQ(CreateFileW(u"\\\\.\\qvfde", 0, 0, nullptr, OPEN_EXISTING, 0, nullptr), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

}  // namespace
}  // namespace platform::sim
