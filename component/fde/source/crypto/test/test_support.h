// Shared helpers of the crypto tests: hex, vectors, a tracer that keeps its records,
// the real module connected for a test, and a table of fake entries.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "component/ulo/util/trace/global_tracer.h"
#include "component/ulo/util/trace/itracer.h"
#include "crypto/crypto_module_connection.h"
#include "crypto/crypto_module_proxies.h"
#include "crypto/secure_vector.h"

namespace fde::crypto::test {

using Bytes = std::vector<std::uint8_t>;

inline Bytes Hex(const std::string& text) {
  Bytes out;
  std::string digits;
  for (char c : text)
    if (!std::isspace(static_cast<unsigned char>(c))) digits += c;
  for (std::size_t i = 0; i + 1 < digits.size(); i += 2)
    out.push_back(static_cast<std::uint8_t>(std::stoul(digits.substr(i, 2), nullptr, 16)));
  return out;
}

template <class V>
std::string ToHex(const V& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    out += kDigits[bytes[i] >> 4];
    out += kDigits[bytes[i] & 15];
  }
  return out;
}

template <class V>
Bytes ToBytes(const V& vector) {
  return Bytes(vector.data(), vector.data() + vector.size());
}

template <class V = ByteVector>
V Make(const Bytes& bytes) {
  V out;
  if (!bytes.empty()) {
    EXPECT_EQ(out.append(bytes.data(), bytes.data() + bytes.size()), 0);
  }
  return out;
}

inline Bytes Text(const std::string& text) { return Bytes(text.begin(), text.end()); }

// Keeps every record body committed at or below its level.
class CaptureTracer final : public ulo::ITracer {
 public:
  std::uint32_t AddRef() noexcept override { return 2; }
  std::uint32_t Release() noexcept override { return 1; }
  std::int32_t QueryInterface(ulo::InterfaceId, void** out) noexcept override {
    *out = this;
    return 0;
  }
  std::int32_t GetRecordBuffer(ulo::TraceLevel level, char** body, std::uint32_t size) noexcept override {
    if (body == nullptr) return level <= threshold ? static_cast<std::int32_t>(0x80000079u)
                                                   : static_cast<std::int32_t>(0x8000007Au);
    if (*body == nullptr) {
      if (level > threshold) return static_cast<std::int32_t>(0x8000004Bu);
      *body = static_cast<char*>(std::malloc(size == 0 ? 1 : size));
      return *body != nullptr ? 0 : static_cast<std::int32_t>(0x80000041u);
    }
    char* grown = static_cast<char*>(std::realloc(*body, size == 0 ? 1 : size));
    if (grown == nullptr) return static_cast<std::int32_t>(0x80000041u);
    *body = grown;
    return 0;
  }
  std::int32_t CommitRecord(char* body, std::uint32_t size) noexcept override {
    {
      std::lock_guard<std::mutex> hold(mutex_);
      lines_.emplace_back(body, size);
    }
    std::free(body);
    return 0;
  }

  std::vector<std::string> Lines() {
    std::lock_guard<std::mutex> hold(mutex_);
    return lines_;
  }
  void Clear() {
    std::lock_guard<std::mutex> hold(mutex_);
    lines_.clear();
  }
  // The first record containing `text`, or "".
  std::string Find(const std::string& text) {
    for (const std::string& line : Lines())
      if (line.find(text) != std::string::npos) return line;
    return "";
  }

  ulo::TraceLevel threshold = 1000;

 private:
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

// Installs a CaptureTracer as the global tracer for one test.
class TracedTest : public ::testing::Test {
 protected:
  void SetUp() override { ulo::test::SetGlobalTracer(&tracer_); }
  void TearDown() override { ulo::test::SetGlobalTracer(nullptr); }

  CaptureTracer tracer_;
};

// The real module, loaded by its specified path, initialised and configured as the
// application does, for the duration of one test. It goes in the destructor, after the
// members of the derived fixtures: objects holding module handles are destroyed while the
// module is still there to destroy them.
class RealModuleTest : public TracedTest {
 protected:
  void SetUp() override {
    TracedTest::SetUp();
    ASSERT_EQ(CmProxyConnect(u"aes256\\tesvor.dll"), 0);
    connected_ = true;
    ASSERT_EQ(CmInitialize(), 0);
    ASSERT_EQ(CmSetConfig(1, 1), 0);
  }
  ~RealModuleTest() override {
    if (!connected_) return;
    (void)CmSetConfig(crypto_module::idConfigTestDeterministicDrbg, 0);
    (void)CmSetConfig(crypto_module::idConfigTestDrbgReseedLimit, 0);
    (void)CmDeinitialize();
    CmProxyDisconnect();
    EXPECT_EQ(CryptoModuleConnectionCount(), 0u);
  }

 private:
  bool connected_ = false;
};

}  // namespace fde::crypto::test

#include "platform/library.h"

namespace fde::crypto::test {

inline CmResult FakeVersionInfo(CmVersionInfo* info) {
  info->part1 = 1;
  info->part2 = 2;
  info->part3 = 3;
  info->part4 = 4;
  info->edition = 0;
  info->name = "fake";
  return 0;
}

// A table with only the version entry, valid unless a test changes it.
inline CryptoModuleExportTable ValidFakeTable() {
  CryptoModuleExportTable table{};
  table.size = sizeof(CryptoModuleExportTable);
  table.majorVersion = 2;
  table.minorVersion = 0;
  table.CmGetVersionInfo = &FakeVersionInfo;
  return table;
}

inline constexpr char16_t kFakeModulePath[] = u"fake_crypto\\fake_tesvor.dll";

// Keeps the stand-in module loaded and hands it a table of the test's memory.
class FakeModule {
 public:
  FakeModule() {
    module_ = platform::LoadLibraryW(kFakeModulePath);
    EXPECT_NE(module_, nullptr) << "stand-in module not found beside the test program";
    if (module_ != nullptr)
      set_ = reinterpret_cast<void (*)(const CryptoModuleExportTable*)>(
          platform::GetProcAddress(module_, "FakeModuleSetTable"));
  }
  ~FakeModule() {
    if (set_ != nullptr) set_(nullptr);
    if (module_ != nullptr) platform::FreeLibrary(module_);
  }
  FakeModule(const FakeModule&) = delete;
  FakeModule& operator=(const FakeModule&) = delete;

  void SetTable(const CryptoModuleExportTable* table) {
    ASSERT_NE(set_, nullptr);
    set_(table);
  }

 private:
  platform::HMODULE module_ = nullptr;
  void (*set_)(const CryptoModuleExportTable*) = nullptr;
};

// A fake table connected for one test; entries may be changed while connected (the
// proxies read the table at each call).
class FakeTableTest : public TracedTest {
 protected:
  void SetUp() override {
    TracedTest::SetUp();
    table_ = ValidFakeTable();
    fake_.SetTable(&table_);
    ASSERT_EQ(CmProxyConnect(kFakeModulePath), 0);
  }
  void TearDown() override {
    CmProxyDisconnect();
    TracedTest::TearDown();
  }

  FakeModule fake_;
  CryptoModuleExportTable table_{};
};

}  // namespace fde::crypto::test
