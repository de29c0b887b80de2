/*
 * Makes a throwaway certificate and key by running the openssl command as a child process that
 * writes both files into the new object's own temporary folder.
 */
#include "support/test_certificate.h"

#include <chrono>

#include "platform/child_process.h"

namespace LURNA::test {

std::unique_ptr<TestCertificate> TestCertificate::Make(std::string* error) {
  std::unique_ptr<TestCertificate> certificate(new TestCertificate());
  platform::ProcessOptions options;
  options.argv = {"/usr/bin/env",  "openssl", "req",    "-x509",  "-newkey",    "ec",
                  "-pkeyopt",      "ec_paramgen_curve:prime256v1", "-nodes", "-days", "2",
                  "-subj",         "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1,DNS:localhost",
                  "-keyout",       certificate->KeyFile(),          "-out",   certificate->CertFile()};
  auto process = platform::ChildProcess::Start(options, error);
  if (!process) return nullptr;
  auto status = process->Wait(std::chrono::seconds(30));
  // No status means the child did not end within the 30 seconds. A child ended by a signal has no
  // exit code to judge, so exited is tested before code.
  if (!status || !status->exited || status->code != 0) {
    *error = "openssl did not make the certificate: " + process->ErrorOutput();
    return nullptr;
  }
  return certificate;
}

}  // namespace LURNA::test
