/*
 * Creates a peer connection's DTLS identity: a P-256 key and a self-signed X.509 certificate over
 * it, both owned through shared pointers that release them with OpenSSL's free functions. It also
 * digests certificates for SDP fingerprints with the hash the SDP names.
 */
#include "rtc/certificate.h"

#include <openssl/bn.h>
#include <openssl/rand.h>

namespace corvane::rtc {

Result<Certificate> Certificate::generate() {
  EVP_PKEY* raw_key = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
  if (!raw_key) return Error{"cannot generate the DTLS key"};
  // Owned from here on, so every early return below frees the key.
  std::shared_ptr<EVP_PKEY> key(raw_key, EvpPkeyFree{});

  std::shared_ptr<X509> cert(X509_new(), X509Free{});
  if (!cert) return Error{"cannot allocate the DTLS certificate"};
  // The version field counts from zero: 2 marks an X.509 v3 certificate.
  X509_set_version(cert.get(), 2);
  std::uint8_t serial_bytes[8];
  if (RAND_bytes(serial_bytes, sizeof serial_bytes) != 1) return Error{"no random serial number"};
  // An ASN.1 INTEGER is signed; clearing the top bit of the first big-endian byte keeps the 64-bit
  // serial positive.
  serial_bytes[0] &= 0x7f;
  BIGNUM* serial = BN_bin2bn(serial_bytes, sizeof serial_bytes, nullptr);
  BN_to_ASN1_INTEGER(serial, X509_get_serialNumber(cert.get()));
  BN_free(serial);
  // Valid from a day ago (clock skew between peers) for 30 days.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -86400L);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 30L * 86400L);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("WebRTC"), -1, -1, 0);
  // Self-signed: the issuer is the subject just built, and the signature below uses the
  // certificate's own key.
  X509_set_issuer_name(cert.get(), name);
  X509_set_pubkey(cert.get(), key.get());
  if (X509_sign(cert.get(), key.get(), EVP_sha256()) == 0)
    return Error{"cannot sign the DTLS certificate"};

  Certificate result;
  result.key_ = std::move(key);
  result.cert_ = std::move(cert);
  return result;
}

std::vector<std::uint8_t> Certificate::sha256_fingerprint() const {
  auto digest = certificate_digest(cert_.get(), "sha-256");
  // A digest failure yields an empty fingerprint rather than an error.
  return digest ? digest.value() : std::vector<std::uint8_t>{};
}

Result<std::vector<std::uint8_t>> certificate_digest(X509* cert, std::string_view algorithm) {
  const EVP_MD* md = nullptr;
  if (algorithm == "sha-256") md = EVP_sha256();
  else if (algorithm == "sha-384") md = EVP_sha384();
  else if (algorithm == "sha-512") md = EVP_sha512();
  else return Error{"unsupported fingerprint algorithm " + std::string(algorithm)};
  std::vector<std::uint8_t> out(EVP_MAX_MD_SIZE);
  unsigned int length = 0;
  if (X509_digest(cert, md, out.data(), &length) != 1) return Error{"cannot digest a certificate"};
  // The buffer is sized for the largest digest, then cut to the real one: 32 bytes for sha-256, 48
  // for sha-384, 64 for sha-512.
  out.resize(length);
  return out;
}

}  // namespace corvane::rtc
