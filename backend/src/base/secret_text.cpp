/*
 * Makes random hex text with OpenSSL's generator and compares secrets in constant time for a given
 * length.
 */
#include "base/secret_text.hpp"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <vector>

namespace velmora {

std::string random_hex(std::size_t bytes) {
  std::vector<unsigned char> random(bytes);
  if (RAND_bytes(random.data(), static_cast<int>(random.size())) != 1) return {};
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(2 * bytes);
  for (const unsigned char byte : random) {
    // The high half goes first, so byte 0x0a becomes "0a".
    hex += kDigits[byte >> 4];
    hex += kDigits[byte & 0x0f];
  }
  return hex;
}

bool same_secret(std::string_view given, std::string_view expected) {
  // Sizes are compared first because CRYPTO_memcmp reads expected.size() bytes from both sides.
  return given.size() == expected.size() && CRYPTO_memcmp(given.data(), expected.data(), expected.size()) == 0;
}

}  // namespace velmora
