#pragma once
// A throwaway PKI for TLS tests: a test CA, a server certificate for localhost/127.0.0.1, and
// certificates each client must refuse, for a named cause. Made in memory once per process.
#include <boost/asio/ssl/context.hpp>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::test {

struct CertificateAndKey {
  std::string certificate_pem;
  std::string private_key_pem;
};

struct TestPki {
  std::string ca_certificate_pem;
  CertificateAndKey localhost;    // signed by the test CA, names localhost and 127.0.0.1
  CertificateAndKey wrong_host;   // signed by the test CA, names only wrong.invalid
  CertificateAndKey untrusted;    // names localhost, signed by a CA that is not trusted
  CertificateAndKey expired;        // as localhost, valid until yesterday
  CertificateAndKey not_yet_valid;  // as localhost, valid from tomorrow
  CertificateAndKey self_signed;    // names localhost and 127.0.0.1, signed by itself
  CertificateAndKey name_in_common_name;     // signed by the test CA, CN=localhost, no other names
  CertificateAndKey address_in_common_name;  // signed by the test CA, CN=127.0.0.1, no other names
  std::filesystem::path ca_file;  // the CA certificate as a PEM file
};

// Made on first call; also points SSL_CERT_FILE at ca_file, so call it before any TLS client starts.
const TestPki& test_pki();

boost::asio::ssl::context make_server_context(const CertificateAndKey& identity);

// Who a TLS client must accept or refuse: a server identity and the host it is reached by. Both
// clients, the API's and the stream's, give the same verdict for each.
struct TlsCase {
  const char* name;
  const CertificateAndKey* identity;
  std::string_view host;
  std::string_view refused_for;  // OpenSSL's words for the cause; empty when the client connects
};
std::vector<TlsCase> tls_cases();

}  // namespace velmora::test
