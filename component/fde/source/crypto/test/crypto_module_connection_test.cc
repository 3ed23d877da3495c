/*
 * Tests the loader that connects to a crypto module by path, checks its export table's major
 * version and size, and counts connections, together with the proxy functions that forward calls
 * through the current table. A FakeModule serves tables that each test builds from ValidFakeTable
 * and then alters. Messages are checked by substring in the tracer. The connection state is
 * global: a connect adds one to the count, a disconnect takes one away, and the table is cleared
 * only when the count reaches zero.
 */
#include "crypto/crypto_module_connection.h"

#include <gtest/gtest.h>

#include "crypto/crypto_module_proxies.h"
#include "test_support.h"

namespace fde::crypto::test {
namespace {

// The code returned for a table with an unsupported major version or too small a size.
constexpr std::int32_t kInvalidVersion = static_cast<std::int32_t>(0x8000005B);

class ConnectionTest : public TracedTest {
 protected:
  void TearDown() override {
    while (CryptoModuleConnectionCount() != 0) CmProxyDisconnect();
    TracedTest::TearDown();
  }

  void ExpectDisconnected() {
    EXPECT_EQ(CryptoModuleConnectionCount(), 0u);
    EXPECT_EQ(CurrentExportTable(), nullptr);
  }

  FakeModule fake_;
};

TEST_F(ConnectionTest, RefusesIncompatibleTables) {
  // Majors 1 and 3 are refused at full size. Major 2 is refused one byte below the minimum size.
  // The minor version is fixed at 4 so it appears in the trace.
  const struct {
    std::uint16_t major;
    std::uint32_t size;
  } cases[] = {{1, sizeof(CryptoModuleExportTable)},
               {3, sizeof(CryptoModuleExportTable)},
               {2, crypto_module::kMinimumTableSize - 1}};
  for (const auto& c : cases) {
    CryptoModuleExportTable table = ValidFakeTable();
    table.majorVersion = c.major;
    table.minorVersion = 4;
    table.size = c.size;
    fake_.SetTable(&table);
    // Clearing the tracer makes Find see only this case's messages.
    tracer_.Clear();
    EXPECT_EQ(CmProxyConnect(kFakeModulePath), kInvalidVersion);
    ExpectDisconnected();
    EXPECT_NE(tracer_.Find("crypto_module_pdk\tCmProxyConnect("), "");
    EXPECT_NE(tracer_.Find(") returned 0x8000005B code, message: incompatible crypto module export table: version=" +
                           std::to_string(c.major) + ".4, size=" + std::to_string(c.size)),
              "");
  }
}

TEST_F(ConnectionTest, AcceptsTheMinimumSizeWhateverTheMinorVersion) {
  CryptoModuleExportTable table = ValidFakeTable();
  // Exactly the minimum size is accepted, and an unusual minor version does not matter. Pointer
  // equality shows the connection keeps the table's address.
  table.size = crypto_module::kMinimumTableSize;
  table.minorVersion = 77;
  fake_.SetTable(&table);
  ASSERT_EQ(CmProxyConnect(kFakeModulePath), 0);
  EXPECT_EQ(CurrentExportTable(), &table);
  const std::string size = std::to_string(crypto_module::kMinimumTableSize);
  EXPECT_NE(tracer_.Find("): Crypto module 'fake_crypto\\fake_tesvor.dll' export table: version=2.77, size=" + size),
            "");
  EXPECT_NE(tracer_.Find("): Connected to crypto module 'fake_crypto\\fake_tesvor.dll' version=1.2.3.4 edition=fake"),
            "");
}

TEST_F(ConnectionTest, NullTableAndFailingVersionInfoAreRefused) {
  fake_.SetTable(nullptr);
  EXPECT_EQ(CmProxyConnect(kFakeModulePath), static_cast<std::int32_t>(0x8000004B));
  EXPECT_NE(tracer_.Find("Cannot initialize table of exported functions"), "");
  ExpectDisconnected();

  CryptoModuleExportTable table = ValidFakeTable();
  // A captureless lambda converts to the entry's function-pointer type. Its error code comes back
  // from connect unchanged.
  table.CmGetVersionInfo = [](CmVersionInfo*) -> CmResult { return static_cast<CmResult>(0x80000046); };
  fake_.SetTable(&table);
  EXPECT_EQ(CmProxyConnect(kFakeModulePath), static_cast<std::int32_t>(0x80000046));
  EXPECT_NE(tracer_.Find("CmGetVersionInfo failed"), "");
  ExpectDisconnected();
}

TEST_F(ConnectionTest, MissingFileSymbolOrPath) {
  // A missing file, a file without the export symbol, and a null path each give their own code.
  EXPECT_EQ(CmProxyConnect(u"fake_crypto\\absent.dll"), static_cast<std::int32_t>(0x80010112));
  EXPECT_NE(tracer_.Find("Failed to load module \"fake_crypto\\absent.dll\""), "");
  EXPECT_EQ(CmProxyConnect(u"fake_crypto\\no_export.dll"), static_cast<std::int32_t>(0x80010107));
  EXPECT_NE(tracer_.Find("Cannot find symbol \"CryptoGetExportTable\" in module \"fake_crypto\\no_export.dll\""), "");
  EXPECT_EQ(CmProxyConnect(nullptr), static_cast<std::int32_t>(0x80000046));
  EXPECT_NE(tracer_.Find("Crypto module path not provided"), "");
  ExpectDisconnected();
}

TEST_F(ConnectionTest, ConnectionsAreCounted) {
  CryptoModuleExportTable table = ValidFakeTable();
  fake_.SetTable(&table);
  ASSERT_EQ(CmProxyConnect(kFakeModulePath), 0);
  // A second connect only counts, even with a path that does not exist.
  EXPECT_EQ(CmProxyConnect(u"nowhere\\other.dll"), 0);
  EXPECT_EQ(CryptoModuleConnectionCount(), 2u);
  CmProxyDisconnect();
  // After one of two disconnects the count is 1 and the table stays in place. Only the second
  // disconnect clears it.
  EXPECT_EQ(CurrentExportTable(), &table);
  CmProxyDisconnect();
  ExpectDisconnected();
  CmProxyDisconnect();  // without a connection: nothing happens
  ExpectDisconnected();
}

TEST_F(ConnectionTest, ProxiesWithoutModuleOrEntry) {
  std::uint8_t data[4] = {};
  // With no module connected, each proxy returns the same code. Once connected, CmHashUpdate no
  // longer reports that code.
  EXPECT_EQ(CmHashUpdate(1, data, 4), static_cast<std::int32_t>(0x8000006B));
  EXPECT_EQ(CmInitialize(), static_cast<std::int32_t>(0x8000006B));
  EXPECT_EQ(CmKeyAgreementDomainDestroy(1), static_cast<std::int32_t>(0x8000006B));

  CryptoModuleExportTable table = ValidFakeTable();
  fake_.SetTable(&table);
  ASSERT_EQ(CmProxyConnect(kFakeModulePath), 0);
  EXPECT_EQ(CmHashUpdate(1, data, 4), static_cast<std::int32_t>(0x80000043));
}

// The proxies add the numbers the system always passes.
TEST_F(ConnectionTest, ProxiesSupplyFixedNumbers) {
  // This is static because captureless lambdas can reach it; a capture would stop them converting
  // to the table's function pointers.
  static std::uint32_t seen[3];
  CryptoModuleExportTable table = ValidFakeTable();
  table.CmHashCreate = [](std::uint32_t algorithm, std::uint32_t bits, std::uint8_t*, std::uint32_t*,
                          CmHandle*) -> CmResult {
    seen[0] = algorithm;
    seen[1] = bits;
    return 0;
  };
  table.CmAsymmetricGenerateKeyPair = [](std::uint32_t algorithm, std::uint32_t bits, std::uint32_t exponent,
                                         CmHandle, std::uint8_t*, std::uint32_t*) -> CmResult {
    seen[0] = algorithm;
    seen[1] = bits;
    seen[2] = exponent;
    return 0;
  };
  table.CmKeyAgreementContextImport = [](const std::uint8_t*, std::uint32_t length, std::uint8_t*, std::uint32_t*,
                                         CmHandle*) -> CmResult {
    seen[0] = length;
    return 0;
  };
  fake_.SetTable(&table);
  ASSERT_EQ(CmProxyConnect(kFakeModulePath), 0);
  std::uint32_t size = 0;
  CmHandle handle = 0;
  // The proxy takes no algorithm or size and passes 3 and 256 itself. CmAsymmetricGenerateKeyPair
  // likewise passes 1, 2048 and 65537.
  ASSERT_EQ(CmHashCreate(nullptr, &size, &handle), 0);
  EXPECT_EQ(seen[0], 3u);
  EXPECT_EQ(seen[1], 256u);
  ASSERT_EQ(CmAsymmetricGenerateKeyPair(5, nullptr, &size), 0);
  EXPECT_EQ(seen[0], 1u);
  EXPECT_EQ(seen[1], 2048u);
  EXPECT_EQ(seen[2], 65537u);
  const std::uint8_t blob[9] = {};
  // The import proxy turns the begin/end range into a length, 9 here, end minus begin.
  ASSERT_EQ(CmKeyAgreementContextImport(blob, blob + 9, nullptr, &size, &handle), 0);
  EXPECT_EQ(seen[0], 9u);
}

// The real module by its specified path, beside the program.
TEST_F(ConnectionTest, RealModuleEndToEnd) {
  // Loads the real module by relative path, so the test needs it beside the program.
  ASSERT_EQ(CmProxyConnect(u"aes256\\tesvor.dll"), 0);
  EXPECT_NE(tracer_.Find("Connected to crypto module 'aes256\\tesvor.dll' version="), "");
  ASSERT_EQ(CmInitialize(), 0);
  ASSERT_EQ(CmSetConfig(1, 1), 0);
  std::uint16_t parts[4] = {};
  EXPECT_EQ(CmGetVersion(&parts[0], &parts[1], &parts[2], &parts[3]), 0);
  (void)CmDeinitialize();
  CmProxyDisconnect();
  ExpectDisconnected();
}

}  // namespace
}  // namespace fde::crypto::test
