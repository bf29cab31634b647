#pragma once
// The DTLS identity of one peer connection: a fresh self-signed ECDSA P-256 certificate.
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "support/result.h"

namespace corvane::rtc {

struct EvpPkeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct X509Free {
  void operator()(X509* cert) const { X509_free(cert); }
};

class Certificate {
 public:
  static Result<Certificate> generate();

  EVP_PKEY* key() const { return key_.get(); }
  X509* x509() const { return cert_.get(); }
  // SHA-256 digest of the DER form, the fingerprint we announce.
  std::vector<std::uint8_t> sha256_fingerprint() const;

 private:
  std::shared_ptr<EVP_PKEY> key_;
  std::shared_ptr<X509> cert_;
};

// Digest of a certificate with the hash an SDP fingerprint names ("sha-256", "sha-384",
// "sha-512"); an error for any other name.
Result<std::vector<std::uint8_t>> certificate_digest(X509* cert, std::string_view algorithm);

}  // namespace corvane::rtc
