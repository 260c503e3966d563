// Code signing for tests: a makers' CA made at test time, signer certificates
// with the code-signing usage, and detached DER CMS signatures "<file>.sig".
#pragma once

#include "testserver/harness/TestServerHarness.h"

#include <string>

namespace tstest {

struct Signer {
  std::string commonName;
  std::string certFile;  // PEM
  std::string keyFile;   // PEM, not enciphered
};

struct SignerOptions {
  bool expired = false;  // valid until a day ago
};

struct SignOptions {
  const Signer* second = nullptr;         // signs beside the first signer
  const Signer* counterSigner = nullptr;  // counter-signs the first signer's signature
                                          // (attribute 1.2.840.113549.1.9.6); its
                                          // certificate is left out of the signature
};

class SigningCa {
 public:
  explicit SigningCa(const std::string& commonName = "Kelmo Drive Test Makers CA");
  SigningCa(const SigningCa&) = delete;
  SigningCa& operator=(const SigningCa&) = delete;

  const std::string& CertFile() const { return certFile_; }  // PEM of the CA certificate

  // A signer certificate for digital signatures with the code-signing usage.
  Signer Issue(const std::string& commonName, const SignerOptions& options = {});

  // Signs the file with SHA-256 into file + ".sig", the signer certificates
  // embedded, and answers that path. Throws on failure. With a second signer
  // the signer infos form a DER set, ordered in the file by their encoding;
  // the counter-signature belongs to `signer`'s.
  static std::string Sign(const std::string& file, const Signer& signer, const SignOptions& options = {});

 private:
  TempDir dir_;
  std::string certFile_, keyFile_;
  int issued_ = 0;
};

}  // namespace tstest
