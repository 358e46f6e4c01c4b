#pragma once
// Which server certificates the viewer trusts, one rule for the HTTP client and the stream:
// OpenSSL checks the chain against the system's roots (SSL_CERT_FILE when set) and the host
// as part of the same verification, so a certificate serves both paths or neither, and a
// refusal names the check that failed.
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

#include <string>
#include <string_view>

namespace velmora::net {

// What every client context starts from: TLS 1.2 or newer, and the system's roots (OpenSSL's
// default paths, which honour SSL_CERT_FILE and SSL_CERT_DIR; tests bring their own CA so).
bool use_system_trust(SSL_CTX* context);

// Makes the verification with `param` also require that the leaf certificate names `host`, a
// DNS name or an IP address literal (without brackets). An address must be among the
// certificate's IP addresses; a name among its DNS names, with a wildcard only as the whole
// left-most label, or in its common name when it lists no DNS name. False when OpenSSL takes
// no such host.
bool expect_peer(X509_VERIFY_PARAM* param, std::string_view host);

// "SSL certificate problem: " and OpenSSL's words for a verification result, e.g.
// "SSL certificate problem: certificate has expired".
std::string certificate_problem(long verify_result);

}  // namespace velmora::net
