#pragma once
// AES-256-GCM with a 12-byte nonce, 16-byte tag and no associated data.
// Keeps one OpenSSL context per direction with the key schedule set up once, so each
// message only sets its nonce: no allocation and no key expansion per message.
#include "base/bytes.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

namespace velmora::crypto {

inline constexpr std::size_t kAesKeySize = 32;
inline constexpr std::size_t kGcmNonceSize = 12;
inline constexpr std::size_t kGcmTagSize = 16;

using AesKey = std::span<const std::uint8_t, kAesKeySize>;
using GcmNonce = std::span<const std::uint8_t, kGcmNonceSize>;

class AesGcm {
 public:
  // Nothing if OpenSSL cannot set up the contexts.
  static std::unique_ptr<AesGcm> create(AesKey key);
  ~AesGcm();
  AesGcm(const AesGcm&) = delete;
  AesGcm& operator=(const AesGcm&) = delete;

  // Writes plaintext.size() bytes of ciphertext to `ciphertext` (may equal plaintext's data)
  // and the tag to `tag`.
  bool seal(GcmNonce nonce, ByteView plaintext, std::uint8_t* ciphertext, std::uint8_t* tag);
  // Writes ciphertext.size() bytes of plaintext (may equal ciphertext's data); false when
  // the tag does not match.
  bool open(GcmNonce nonce, ByteView ciphertext, std::span<const std::uint8_t, kGcmTagSize> tag,
            std::uint8_t* plaintext);

 private:
  struct Contexts;
  explicit AesGcm(std::unique_ptr<Contexts> contexts);
  std::unique_ptr<Contexts> contexts_;
};

}  // namespace velmora::crypto
