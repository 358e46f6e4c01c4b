/*
 * Builds the test certificates with OpenSSL and hands them out as PEM text. The first test_pki()
 * call runs build(), which makes a CA, signs one certificate per case with it, and adds a
 * self-signed one and one from a second CA. It then writes the first CA to a file and points
 * SSL_CERT_FILE there. make_server_context() turns an identity into a server's TLS context, and
 * tls_cases() pairs identities with hosts and expected verdicts.
 */
#include "support/tls/test_ca.hpp"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <unistd.h>

namespace velmora::test {
namespace {

struct KeyDeleter {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct CertDeleter {
  void operator()(X509* cert) const { X509_free(cert); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, KeyDeleter>;
using CertPtr = std::unique_ptr<X509, CertDeleter>;

void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("test PKI: ") + what);
}

KeyPtr make_key() {
  KeyPtr key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
  check(key != nullptr, "keygen");
  return key;
}

// The context gives OpenSSL both certificates, since some values are computed from them: "hash"
// for the subject key identifier reads the subject's public key, which must be set by then.
// X509_add_ext() stores a copy, so the extension made here is freed here.
void add_extension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  check(ext != nullptr, "extension");
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

// Both offsets are added to the current time. By default a certificate began an hour ago, which
// tolerates small clock differences, and ends in seven days.
struct Validity {
  long from = -3600;  // seconds from now
  long until = 7L * 24 * 3600;
};

// A CA certificate when `ca`, else a server's, naming `subject_alt_names` if given.
CertPtr make_certificate(EVP_PKEY* key, const char* common_name, X509* issuer, EVP_PKEY* issuer_key,
                         const char* subject_alt_names, long serial, bool ca = false, Validity validity = {}) {
  CertPtr cert(X509_new());
  // The field counts from zero, so 2 means X.509 version 3, the one that may carry extensions.
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), validity.from);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), validity.until);
  X509_set_pubkey(cert.get(), key);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(common_name),
                             -1, -1, 0);
  // Without an issuer the certificate names itself as issuer. Its subject name must therefore be
  // filled in before this point, and the caller must pass the certificate's own key as issuer_key.
  X509* signer = issuer ? issuer : cert.get();
  X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
  if (!ca) {
    add_extension(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
    if (subject_alt_names) add_extension(cert.get(), signer, NID_subject_alt_name, subject_alt_names);
    add_extension(cert.get(), signer, NID_ext_key_usage, "serverAuth");
  } else {
    add_extension(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
    add_extension(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
  }
  add_extension(cert.get(), signer, NID_subject_key_identifier, "hash");
  // Signing comes last because the signature covers all fields and extensions; a later change
  // would invalidate it.
  check(X509_sign(cert.get(), issuer_key, EVP_sha256()) > 0, "sign");
  return cert;
}

// BIO_get_mem_data() points into the BIO's own buffer, so the text is copied before the BIO is
// freed.
std::string to_pem(X509* cert) {
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(bio, cert);
  char* data = nullptr;
  long size = BIO_get_mem_data(bio, &data);
  std::string pem(data, static_cast<std::size_t>(size));
  BIO_free(bio);
  return pem;
}

// With no cipher and no passphrase given, the key is written unencrypted, and a server context can
// load it without a password callback.
std::string to_pem(EVP_PKEY* key) {
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
  char* data = nullptr;
  long size = BIO_get_mem_data(bio, &data);
  std::string pem(data, static_cast<std::size_t>(size));
  BIO_free(bio);
  return pem;
}

CertificateAndKey issue(X509* ca, EVP_PKEY* ca_key, const char* common_name, const char* names, long serial,
                        Validity validity = {}) {
  KeyPtr key = make_key();
  CertPtr cert = make_certificate(key.get(), common_name, ca, ca_key, names, serial, false, validity);
  return {to_pem(cert.get()), to_pem(key.get())};
}

// It keeps the default ca = false, so it is marked as a server's certificate although it signs
// itself.
CertificateAndKey self_signed(const char* common_name, const char* names) {
  KeyPtr key = make_key();
  CertPtr cert = make_certificate(key.get(), common_name, nullptr, key.get(), names, 1);
  return {to_pem(cert.get()), to_pem(key.get())};
}

TestPki build() {
  TestPki pki;
  KeyPtr ca_key = make_key();
  CertPtr ca = make_certificate(ca_key.get(), "Velmora Test CA", nullptr, ca_key.get(), nullptr, 1, true);
  pki.ca_certificate_pem = to_pem(ca.get());
  constexpr const char* kBoth = "DNS:localhost,IP:127.0.0.1";
  pki.localhost = issue(ca.get(), ca_key.get(), "localhost", kBoth, 2);
  pki.wrong_host = issue(ca.get(), ca_key.get(), "wrong.invalid", "DNS:wrong.invalid", 3);
  // The window runs from seven days ago to 24 hours ago, so it has closed; the next one opens in
  // 24 hours.
  pki.expired = issue(ca.get(), ca_key.get(), "localhost", kBoth, 4, {-7L * 24 * 3600, -24L * 3600});
  pki.not_yet_valid = issue(ca.get(), ca_key.get(), "localhost", kBoth, 5, {24L * 3600, 7L * 24 * 3600});
  // A null name list leaves out the subject alternative names, so the common name is all a client
  // could match. tls_cases() expects that to work for a host name but not for an address.
  pki.name_in_common_name = issue(ca.get(), ca_key.get(), "localhost", nullptr, 6);
  pki.address_in_common_name = issue(ca.get(), ca_key.get(), "127.0.0.1", nullptr, 7);
  pki.self_signed = self_signed("localhost", kBoth);

  // This CA's certificate goes neither into the result nor into the file, so a client cannot find
  // the issuer. Serial 2 may repeat below because serials need only be unique per issuer.
  KeyPtr other_ca_key = make_key();
  CertPtr other_ca =
      make_certificate(other_ca_key.get(), "Untrusted Test CA", nullptr, other_ca_key.get(), nullptr, 1, true);
  pki.untrusted = issue(other_ca.get(), other_ca_key.get(), "localhost", kBoth, 2);

  // The process id keeps test processes running at the same time from overwriting each other's
  // file.
  pki.ca_file = std::filesystem::temp_directory_path() /
                ("velmora-test-ca-" + std::to_string(::getpid()) + ".pem");
  // The temporary stream is closed at the end of this statement, so the file is complete before
  // the variable names it.
  std::ofstream(pki.ca_file) << pki.ca_certificate_pem;
  ::setenv("SSL_CERT_FILE", pki.ca_file.c_str(), 1);
  return pki;
}

}  // namespace

// The static is initialised once even if several threads call at the same time; if build() throws,
// the next call tries again.
const TestPki& test_pki() {
  static const TestPki pki = build();
  return pki;
}

// Only the server's own certificate is sent, without its CA, so a client must find the issuer in
// its own trust store.
boost::asio::ssl::context make_server_context(const CertificateAndKey& identity) {
  boost::asio::ssl::context context(boost::asio::ssl::context::tls_server);
  context.set_options(boost::asio::ssl::context::default_workarounds | boost::asio::ssl::context::no_sslv2 |
                      boost::asio::ssl::context::no_sslv3);
  context.use_certificate_chain(boost::asio::buffer(identity.certificate_pem));
  context.use_private_key(boost::asio::buffer(identity.private_key_pem), boost::asio::ssl::context::pem);
  return context;
}

// The cases point into the static PKI, so the pointers stay valid after this returns.
std::vector<TlsCase> tls_cases() {
  const TestPki& pki = test_pki();
  return {
      {"trusted, by name", &pki.localhost, "localhost", ""},
      {"trusted, by address", &pki.localhost, "127.0.0.1", ""},
      {"other host name", &pki.wrong_host, "localhost", "hostname mismatch"},
      {"other host name, by address", &pki.wrong_host, "127.0.0.1", "IP address mismatch"},
      {"unknown CA", &pki.untrusted, "localhost", "unable to get local issuer certificate"},
      {"expired", &pki.expired, "localhost", "certificate has expired"},
      {"not yet valid", &pki.not_yet_valid, "localhost", "certificate is not yet valid"},
      {"self-signed", &pki.self_signed, "localhost", "self-signed certificate"},
      {"name only in the common name", &pki.name_in_common_name, "localhost", ""},
      // An address is only ever looked for among the certificate's addresses.
      {"address only in the common name", &pki.address_in_common_name, "127.0.0.1", "IP address mismatch"},
  };
}

}  // namespace velmora::test
