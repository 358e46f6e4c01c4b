/*
 * Turns the viewer's and the agent's public keys into 16 decimal digits in groups of four, taken
 * from a SHA-256 digest. Both ends must pass the keys in the same order, since swapped keys hash
 * to another code.
 */
#include "crypto/short_code.hpp"

#include <openssl/evp.h>

#include <array>
#include <cstdint>

namespace velmora::crypto {
namespace {

constexpr std::size_t kKeySize = 32;
constexpr std::uint64_t kCodeRange = 10'000'000'000'000'000ULL;  // 16 decimal digits

}  // namespace

Result<std::string> short_code(ByteView viewer_public_key, ByteView agent_public_key) {
  if (viewer_public_key.size() != kKeySize || agent_public_key.size() != kKeySize) {
    return fail("short code needs two 32-byte public keys");
  }
  std::array<std::uint8_t, 2 * kKeySize> input{};
  std::copy(viewer_public_key.begin(), viewer_public_key.end(), input.begin());
  std::copy(agent_public_key.begin(), agent_public_key.end(), input.begin() + kKeySize);
  std::array<std::uint8_t, EVP_MAX_MD_SIZE> digest{};
  unsigned int digest_size = 0;
  if (EVP_Digest(input.data(), input.size(), digest.data(), &digest_size, EVP_sha256(), nullptr) != 1 ||
      digest_size < 8) {
    return fail("short code: SHA-256 failed");
  }
  std::uint64_t number = 0;
  for (std::size_t i = 0; i < 8; ++i) number = (number << 8) | digest[i];
  number %= kCodeRange;

  std::string code(19, ' ');
  // Digits are filled from the right, and i / 4 skips the spaces: i = 15 lands at 18, i = 4 at 5,
  // i = 3 at 3. Small numbers keep their leading zeros: 42 gives 0000 0000 0000 0042.
  for (int i = 15; i >= 0; --i) {
    code[static_cast<std::size_t>(i + i / 4)] = static_cast<char>('0' + number % 10);
    number /= 10;
  }
  return code;
}

}  // namespace velmora::crypto
