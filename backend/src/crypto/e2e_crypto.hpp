#pragma once
// Encryption state of one stream session: X25519 key pair, HKDF-SHA-256 derived
// AES-256-GCM key, and the send counter that makes each nonce unique.
// Holds no lock; the LiveStream that owns it guards it. Key material is cleansed when dropped.
#include "base/bytes.hpp"
#include "base/result.hpp"
#include "crypto/aes_gcm.hpp"

#include <array>
#include <cstdint>
#include <memory>
#include <optional>

namespace velmora {

inline constexpr std::size_t kPublicKeySize = 32;
// A sealed message is nonce, ciphertext, tag: the cipher's own sizes.
inline constexpr std::size_t kNonceSize = crypto::kGcmNonceSize;
inline constexpr std::size_t kTagSize = crypto::kGcmTagSize;
inline constexpr std::size_t kSealOverhead = kNonceSize + kTagSize;

class E2eCrypto {
 public:
  // Fresh key pair from the OS random source. Fails with "keygen failed" or "pubkey failed".
  static Result<E2eCrypto> generate();
  // The same from a given X25519 private key (32 bytes); for known-answer tests.
  static Result<E2eCrypto> from_private_key(ByteView private_key);

  E2eCrypto(E2eCrypto&&) noexcept;
  E2eCrypto& operator=(E2eCrypto&&) noexcept;
  ~E2eCrypto();

  const std::array<std::uint8_t, kPublicKeySize>& public_key() const { return public_key_; }

  // Uses up the private key whatever the outcome; true if a cipher key was set.
  bool derive_shared_key(ByteView peer_public_key);
  bool is_ready() const { return cipher_ != nullptr; }

  // nonce | ciphertext | tag, or nothing without a key or when the cipher refuses.
  std::optional<Bytes> encrypt(ByteView message);
  // Writes the sealed form into `out` (resized), reusing its capacity; false as above.
  bool encrypt_into(ByteView message, Bytes& out);
  // The stream message inside, or nothing without a key, when shorter than 28 bytes,
  // or when the tag does not match.
  std::optional<Bytes> decrypt(ByteView sealed);
  // Opens in place: on success `message` holds the plaintext (no new allocation); on failure
  // it keeps its length but its bytes are no longer the sealed message.
  bool decrypt_in_place(Bytes& message);

  std::uint64_t send_counter() const { return send_counter_; }

  // The first four bytes of every nonce this side seals; zeros unless set. Both sides seal
  // under one key, so a peer that counts from 0 as well must use a different prefix.
  void set_nonce_prefix(const std::array<std::uint8_t, 4>& prefix) { nonce_prefix_ = prefix; }

 private:
  E2eCrypto();

  struct PrivateKey;  // OpenSSL key handle, freed (and cleansed) on drop
  // A context around a private key (nothing: keygen failed): its public key, no cipher key.
  static Result<E2eCrypto> adopt(std::unique_ptr<PrivateKey> key);
  std::unique_ptr<PrivateKey> private_key_;
  std::array<std::uint8_t, kPublicKeySize> public_key_{};
  // The cipher key lives only inside the cipher's contexts, which cleanse it when freed.
  std::unique_ptr<crypto::AesGcm> cipher_;
  std::uint64_t send_counter_ = 0;
  std::array<std::uint8_t, 4> nonce_prefix_{};
};

}  // namespace velmora
