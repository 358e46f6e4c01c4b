#include "net/tls_peer.hpp"

#include <openssl/x509v3.h>

namespace velmora::net {

bool use_system_trust(SSL_CTX* context) {
  return SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION) == 1 &&
         SSL_CTX_set_default_verify_paths(context) == 1;
}

bool expect_peer(X509_VERIFY_PARAM* param, std::string_view host) {
  const std::string name(host);
  X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
  // An address literal is checked as an address: a DNS name that happens to read like one
  // must not stand in for it.
  if (X509_VERIFY_PARAM_set1_ip_asc(param, name.c_str()) == 1) return true;
  return X509_VERIFY_PARAM_set1_host(param, name.data(), name.size()) == 1;
}

std::string certificate_problem(long verify_result) {
  return std::string("SSL certificate problem: ") + X509_verify_cert_error_string(verify_result);
}

}  // namespace velmora::net
