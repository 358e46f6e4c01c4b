/*
 * Wraps OpenSSL's random source, PBKDF2 and SHA-256 so that callers deal in text. The functions
 * that make such text fill a raw byte buffer and pass it through to_hex; from_hex goes the other
 * way and turns the salt back into bytes for hash_password. The random and password functions
 * report failure as nullopt, without a reason.
 */
#include "secrets.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

namespace velmora::devserver {

std::string to_hex(ByteView data) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(data.size() * 2);
  for (std::uint8_t b : data) {
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 15]);
  }
  return out;
}

// Accepts either letter case; an odd length or a single bad digit rejects the whole text, with no
// partial result.
std::optional<Bytes> from_hex(std::string_view hex) {
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  if (hex.size() % 2) return std::nullopt;
  Bytes out(hex.size() / 2);
  for (std::size_t i = 0; i < out.size(); ++i) {
    const int hi = digit(hex[2 * i]);
    const int lo = digit(hex[2 * i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    // The digits '4' and 'f' give 4 << 4 | 15 = 79.
    out[i] = static_cast<std::uint8_t>(hi << 4 | lo);
  }
  return out;
}

std::optional<std::string> random_hex(std::size_t n) {
  Bytes buf(n);
  if (RAND_bytes(buf.data(), static_cast<int>(n)) != 1) return std::nullopt;
  return to_hex(buf);
}

std::optional<std::string> random_uuid() {
  Bytes b(16);
  if (RAND_bytes(b.data(), 16) != 1) return std::nullopt;
  // The UUID layout fixes these bits: the high half of byte 6 becomes 4, the version, and the top
  // two bits of byte 8 become binary 10, the variant.
  b[6] = (b[6] & 0x0F) | 0x40;
  b[8] = (b[8] & 0x3F) | 0x80;
  const std::string hex = to_hex(b);
  return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" + hex.substr(16, 4) + "-" +
         hex.substr(20);
}

std::optional<std::string> hash_password(std::string_view password, std::string_view salt_hex,
                                         std::uint32_t iterations) {
  auto salt = from_hex(salt_hex);
  if (!salt || iterations == 0) return std::nullopt;
  Bytes out(32);
  if (PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()), salt->data(),
                        static_cast<int>(salt->size()), static_cast<int>(iterations), EVP_sha256(),
                        static_cast<int>(out.size()), out.data()) != 1) {
    return std::nullopt;
  }
  std::string hex = to_hex(out);
  // Wipes the raw key before its buffer is freed; the compiler may not drop this call as it may a
  // plain memset.
  OPENSSL_cleanse(out.data(), out.size());
  return hex;
}

std::string sha256_hex(std::string_view text) {
  Bytes digest(SHA256_DIGEST_LENGTH);
  SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest.data());
  return to_hex(digest);
}

bool equal_secret(std::string_view a, std::string_view b) {
  // Sizes are compared first because CRYPTO_memcmp reads a.size() bytes from both.
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace velmora::devserver
