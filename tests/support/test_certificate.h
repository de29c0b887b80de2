#pragma once

#include <memory>
#include <string>

#include "support/temp_dir.h"

namespace LURNA::test {

// A throwaway self-signed TLS certificate for 127.0.0.1 and localhost (an
// EC P-256 key, valid two days), made when the object is made with the
// openssl command, in a temporary folder removed with it. The certificate
// is its own authority: a client that trusts CertFile() accepts the server
// that presents it, and no other.
class TestCertificate {
 public:
  // nullptr with `*error` set when openssl fails.
  [[nodiscard]] static std::unique_ptr<TestCertificate> Make(std::string* error);

  [[nodiscard]] std::string CertFile() const { return dir_.Join("cert.pem"); }
  [[nodiscard]] std::string KeyFile() const { return dir_.Join("key.pem"); }

 private:
  TestCertificate() = default;
  TempDir dir_;
};

}  // namespace LURNA::test
