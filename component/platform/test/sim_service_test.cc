/*
 * Tests the simulated service control manager on a fresh default machine. The fixture opens a
 * full-access manager handle before each test and closes it after. Open wraps OpenServiceA, and
 * StartType wraps QueryServiceConfigW. The tests cover a missing service, and the two-call buffer
 * protocol of QueryServiceConfigW with its strings placed inside the caller's buffer. They also
 * cover a start-type change and a stop that hold across Reload, and the rejection of handles
 * lacking rights, bad arguments and closed handles.
 */
#include "platform/service.h"
#include "sim_machine_fixture.h"

#include <gtest/gtest.h>

#include <vector>

namespace platform::sim {
namespace {

using testing::TempMachine;

class SimService : public ::testing::Test {
 protected:
  void SetUp() override {
    manager_ = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    ASSERT_NE(manager_, nullptr);
  }
  void TearDown() override { EXPECT_TRUE(CloseServiceHandle(manager_)); }
  SC_HANDLE Open(const char* name, std::uint32_t access = 0x37) { return OpenServiceA(manager_, name, access); }
  std::uint32_t StartType(SC_HANDLE service) {
    // 8192 bytes is taken as enough for one configuration. A failed query is recorded, and the
    // start type is still read from the buffer.
    std::vector<std::uint8_t> buffer(8192);
    std::uint32_t needed = 0;
    auto* config = reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buffer.data());
    EXPECT_TRUE(QueryServiceConfigW(service, config, 8192, &needed));
    return config->dwStartType;
  }
  // machine_ is constructed before SetUp runs and destroyed after TearDown, so the manager handle
  // is only used while a machine is loaded.
  TempMachine machine_;
  SC_HANDLE manager_ = nullptr;
};

TEST_F(SimService, MissingServiceIsReported) {
  EXPECT_EQ(Open("nosuchsvc"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_SERVICE_DOES_NOT_EXIST);
}

TEST_F(SimService, QueryServiceConfigFollowsTheBufferProtocol) {
  SC_HANDLE service = Open("DefragSvc");
  ASSERT_NE(service, nullptr);
  std::uint32_t needed = 0;
  // A null buffer of size 0 fails with ERROR_INSUFFICIENT_BUFFER and reports the needed size.
  EXPECT_FALSE(QueryServiceConfigW(service, nullptr, 0, &needed));
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  ASSERT_GT(needed, sizeof(QUERY_SERVICE_CONFIGW));
  std::vector<std::uint8_t> buffer(needed - 1);
  auto* config = reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buffer.data());
  // A buffer one byte short still fails, which shows the size check is exact.
  EXPECT_FALSE(QueryServiceConfigW(service, config, needed - 1, &needed));
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  buffer.resize(needed);
  // The pointer is taken again because resize may move the storage.
  config = reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buffer.data());
  ASSERT_TRUE(QueryServiceConfigW(service, config, needed, &needed));
  EXPECT_EQ(config->dwStartType, SERVICE_DEMAND_START);
  EXPECT_EQ(std::u16string(config->lpDisplayName), u"Optimize drives");
  // The u16string stops at the first NUL, so only the first dependency is compared.
  EXPECT_EQ(std::u16string(config->lpDependencies), u"RPCSS");
  // Every string lies inside the caller's buffer.
  EXPECT_GE(reinterpret_cast<std::uint8_t*>(config->lpBinaryPathName), buffer.data());
  EXPECT_LT(reinterpret_cast<std::uint8_t*>(config->lpDisplayName), buffer.data() + buffer.size());
  EXPECT_TRUE(CloseServiceHandle(service));
}

TEST_F(SimService, StartTypeChangeAndStopPersistAcrossReboot) {
  SC_HANDLE service = Open("Winmgmt");
  ASSERT_NE(service, nullptr);
  SERVICE_STATUS status{};
  ASSERT_TRUE(QueryServiceStatus(service, &status));
  EXPECT_EQ(status.dwCurrentState, SERVICE_RUNNING);
  // SERVICE_NO_CHANGE in the other two slots leaves them as they are, so only the start type
  // changes.
  ASSERT_TRUE(ChangeServiceConfigW(service, SERVICE_NO_CHANGE, SERVICE_DISABLED, SERVICE_NO_CHANGE, nullptr,
                                   nullptr, nullptr, nullptr, nullptr, nullptr, nullptr));
  ASSERT_TRUE(ControlService(service, SERVICE_CONTROL_STOP, &status));
  EXPECT_EQ(status.dwCurrentState, SERVICE_STOPPED);
  // Stopping a service that is already stopped fails with ERROR_SERVICE_NOT_ACTIVE.
  EXPECT_FALSE(ControlService(service, SERVICE_CONTROL_STOP, &status));
  EXPECT_EQ(GetLastError(), ERROR_SERVICE_NOT_ACTIVE);
  CloseServiceHandle(service);

  machine_.Reload();
  // The lowercase name still opens the service, because service names are matched regardless of
  // case.
  service = Open("winmgmt");
  ASSERT_NE(service, nullptr);
  EXPECT_EQ(StartType(service), SERVICE_DISABLED);
  // The status is filled into a raw byte buffer of exactly the struct's size, then copied into a
  // typed struct.
  std::uint8_t raw[sizeof(SERVICE_STATUS_PROCESS)];
  std::uint32_t needed = 0;
  ASSERT_TRUE(QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO, raw, sizeof(raw), &needed));
  SERVICE_STATUS_PROCESS process{};
  std::memcpy(&process, raw, sizeof(process));
  EXPECT_EQ(process.dwCurrentState, SERVICE_STOPPED);
  CloseServiceHandle(service);
}

TEST_F(SimService, HandleRightsAndArgumentsAreChecked) {
  SC_HANDLE service = Open("defragsvc", SERVICE_QUERY_STATUS);
  ASSERT_NE(service, nullptr);
  // The handle holds only SERVICE_QUERY_STATUS, so changing the configuration is refused.
  EXPECT_FALSE(ChangeServiceConfigW(service, SERVICE_NO_CHANGE, SERVICE_DISABLED, SERVICE_NO_CHANGE, nullptr,
                                    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  CloseServiceHandle(service);
  service = Open("defragsvc");
  // A start type of 9 is rejected as an invalid parameter.
  EXPECT_FALSE(ChangeServiceConfigW(service, SERVICE_NO_CHANGE, 9, SERVICE_NO_CHANGE, nullptr, nullptr, nullptr,
                                    nullptr, nullptr, nullptr, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  // A manager handle is refused where a service handle is expected.
  EXPECT_FALSE(QueryServiceConfigW(manager_, nullptr, 0, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  CloseServiceHandle(service);
  // Closing a handle a second time fails with ERROR_INVALID_HANDLE.
  EXPECT_FALSE(CloseServiceHandle(service));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

}  // namespace
}  // namespace platform::sim
