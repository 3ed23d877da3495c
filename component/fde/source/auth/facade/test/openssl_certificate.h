#pragma once
// An RSA certificate made once per test program by the openssl command line, in DER, with
// openssl's own RSAPublicKey encoding of its key.

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "auth/facade/test/facade_test_support.h"

namespace fde::auth::facade::test {

class OpensslCertificate {
 public:
  static const OpensslCertificate& Get() {
    static const OpensslCertificate certificate;
    return certificate;
  }

  bool ok() const { return ok_; }
  const Bytes& der() const { return der_; }
  const Bytes& pem() const { return pem_; }
  // DER RSAPublicKey of the key, as openssl writes it (INTEGERs with their sign bytes).
  const Bytes& rsaPublicKey() const { return rsaPublicKey_; }

 private:
  OpensslCertificate() {
    namespace fs = std::filesystem;
    std::string pattern = (fs::temp_directory_path() / "facade-certificate-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) return;
    const fs::path dir = pattern;
    const auto path = [&](const char* name) { return (dir / name).string(); };
    ok_ = Run("openssl req -x509 -newkey rsa:2048 -nodes -keyout " + path("rsa.key") + " -out " + path("rsa.pem") +
              " -subj /CN=credential -days 2") &&
          Run("openssl x509 -in " + path("rsa.pem") + " -outform DER -out " + path("rsa.der")) &&
          Run("openssl rsa -in " + path("rsa.key") + " -RSAPublicKey_out -outform DER -out " + path("rsa.pub"));
    if (ok_) {
      der_ = Read(path("rsa.der"));
      pem_ = Read(path("rsa.pem"));
      rsaPublicKey_ = Read(path("rsa.pub"));
      ok_ = !der_.empty() && !rsaPublicKey_.empty();
    }
    std::error_code ignored;
    fs::remove_all(dir, ignored);
  }
  static bool Run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }
  static Bytes Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  bool ok_ = false;
  Bytes der_;
  Bytes pem_;
  Bytes rsaPublicKey_;
};

}  // namespace fde::auth::facade::test
