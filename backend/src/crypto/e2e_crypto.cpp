/*
 * Builds the cipher key of one session and seals and opens messages under it. A context starts
 * with a key pair; derive_shared_key() uses up the private half, runs X25519 with the peer's
 * public key, passes the secret through HKDF and installs the resulting cipher. Until that has
 * succeeded, encrypting and decrypting fail. Sealing builds its nonce from the prefix and the send
 * counter, while opening takes the nonce from the message itself.
 */
#include "crypto/e2e_crypto.hpp"

#include "base/failures.hpp"
#include "base/log.hpp"
#include "crypto/aes_gcm.hpp"
#include "crypto/hkdf.hpp"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <string_view>

namespace velmora {
namespace {

// Both sides must use the same salt and info: a change to either gives another key, and the peer's
// messages no longer open.
constexpr std::string_view kSalt = "tarnwick-kdf-salt";
constexpr std::string_view kInfo = "aes-256-gcm";
constexpr std::size_t kSharedSecretSize = 32;

ByteView as_bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Zeroes the array when it goes out of scope, whichever way the function leaves.
template <std::size_t N>
struct SecretBytes {
  std::array<std::uint8_t, N> bytes{};
  SecretBytes() = default;
  SecretBytes(const SecretBytes&) = delete;
  SecretBytes& operator=(const SecretBytes&) = delete;
  // OPENSSL_cleanse, unlike a plain memset at the end of a lifetime, is not optimized away.
  ~SecretBytes() { OPENSSL_cleanse(bytes.data(), bytes.size()); }
};

struct PkeyCtxDeleter {
  void operator()(EVP_PKEY_CTX* ctx) const { EVP_PKEY_CTX_free(ctx); }
};
struct PkeyDeleter {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
using PkeyCtxPtr = std::unique_ptr<EVP_PKEY_CTX, PkeyCtxDeleter>;
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyDeleter>;

PkeyPtr generate_x25519() {
  PkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_name(nullptr, "X25519", nullptr));
  EVP_PKEY* key = nullptr;
  if (!ctx || EVP_PKEY_keygen_init(ctx.get()) != 1 || EVP_PKEY_keygen(ctx.get(), &key) != 1) return nullptr;
  return PkeyPtr(key);
}

bool raw_public_key(EVP_PKEY* key, std::array<std::uint8_t, kPublicKeySize>& out) {
  std::size_t length = out.size();
  // `length` goes in as the buffer's size and comes back as the number of bytes written.
  if (EVP_PKEY_get_raw_public_key(key, out.data(), &length) != 1 || length != out.size()) {
    // OpenSSL's error queue is per thread; it is emptied here so that a later call does not report
    // this failure as its own.
    ERR_clear_error();
    return false;
  }
  return true;
}

bool x25519(EVP_PKEY* own, ByteView peer_public_key, std::array<std::uint8_t, kSharedSecretSize>& secret) {
  // OpenSSL refuses any length but 32 here.
  PkeyPtr peer(EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, peer_public_key.data(),
                                           peer_public_key.size()));
  if (!peer) return false;
  PkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, own, nullptr));
  std::size_t length = secret.size();
  if (!ctx || EVP_PKEY_derive_init(ctx.get()) != 1 || EVP_PKEY_derive_set_peer(ctx.get(), peer.get()) != 1 ||
      EVP_PKEY_derive(ctx.get(), secret.data(), &length) != 1 || length != secret.size()) {
    return false;
  }
  // A small-order peer point gives an all-zero secret; OpenSSL already refuses it, but the
  // key must never come from one, so check here too.
  return std::any_of(secret.begin(), secret.end(), [](std::uint8_t b) { return b != 0; });
}

}  // namespace

struct E2eCrypto::PrivateKey {
  PkeyPtr key;  // EVP_PKEY_free cleanses the private scalar
};

// Defaulted here, where PrivateKey is complete: unique_ptr needs the full type to destroy it.
E2eCrypto::E2eCrypto() = default;
E2eCrypto::E2eCrypto(E2eCrypto&&) noexcept = default;
E2eCrypto& E2eCrypto::operator=(E2eCrypto&&) noexcept = default;
E2eCrypto::~E2eCrypto() = default;

Result<E2eCrypto> E2eCrypto::adopt(std::unique_ptr<PrivateKey> key) {
  // Null when key generation failed, and also when from_private_key() got bytes that OpenSSL
  // refused, such as a wrong length.
  if (!key->key) {
    ERR_clear_error();
    return fail(Failure::kKeygenFailed);
  }
  E2eCrypto crypto;
  if (!raw_public_key(key->key.get(), crypto.public_key_)) return fail(Failure::kPubkeyFailed);
  crypto.private_key_ = std::move(key);
  return crypto;
}

Result<E2eCrypto> E2eCrypto::generate() {
  return adopt(std::make_unique<PrivateKey>(PrivateKey{generate_x25519()}));
}

Result<E2eCrypto> E2eCrypto::from_private_key(ByteView private_key) {
  return adopt(std::make_unique<PrivateKey>(PrivateKey{PkeyPtr(
      EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, private_key.data(), private_key.size()))}));
}

bool E2eCrypto::derive_shared_key(ByteView peer_public_key) {
  const auto logger = log::get(log::kCrypto);
  // Taken out first: one agreement per key pair, whatever its outcome.
  const std::unique_ptr<PrivateKey> own = std::move(private_key_);
  if (!own) {
    logger->error("E2E: Private key already consumed");
    return false;
  }

  SecretBytes<kSharedSecretSize> shared;
  if (!x25519(own->key.get(), peer_public_key, shared.bytes)) {
    ERR_clear_error();
    logger->error("E2E: Key agreement failed: Unspecified");
    return false;
  }

  SecretBytes<crypto::kAesKeySize> key;
  if (!crypto::hkdf_sha256(as_bytes(kSalt), shared.bytes, as_bytes(kInfo), key.bytes)) {
    ERR_clear_error();
    logger->error("E2E: HKDF expand failed");
    return false;
  }
  auto cipher = crypto::AesGcm::create(key.bytes);
  if (!cipher) {
    ERR_clear_error();
    logger->error("E2E: Cipher setup failed");
    return false;
  }

  // Set after every step has succeeded, so a failed agreement installs no cipher. The counter can
  // restart at 0 because the key is new.
  cipher_ = std::move(cipher);
  send_counter_ = 0;
  logger->info("E2E: Shared key derived successfully");
  return true;
}

bool E2eCrypto::encrypt_into(ByteView message, Bytes& out) {
  // The counter never wraps: a repeated nonce would give the key away.
  if (!cipher_ || send_counter_ == std::numeric_limits<std::uint64_t>::max()) return false;

  std::array<std::uint8_t, kNonceSize> nonce{};
  std::copy(nonce_prefix_.begin(), nonce_prefix_.end(), nonce.begin());
  // The nonce is the 4-byte prefix, then the counter in little-endian order: 258 (0x102) puts 02
  // 01 in bytes 4 and 5 and zeros in bytes 6 to 11.
  for (std::size_t i = 0; i < 8; ++i) nonce[4 + i] = static_cast<std::uint8_t>(send_counter_ >> (8 * i));
  // Advanced before sealing, so a failed seal uses up its number and the nonce is not tried again.
  ++send_counter_;

  // A 100-byte message gives 128 bytes: nonce at 0, ciphertext at 12, tag at 112. `message` must
  // not view `out`, since resizing may move or free that storage.
  out.resize(message.size() + kSealOverhead);
  std::memcpy(out.data(), nonce.data(), nonce.size());
  std::uint8_t* const ciphertext = out.data() + kNonceSize;
  if (!cipher_->seal(nonce, message, ciphertext, ciphertext + message.size())) {
    ERR_clear_error();
    return false;
  }
  return true;
}

std::optional<Bytes> E2eCrypto::encrypt(ByteView message) {
  Bytes sealed;
  if (!encrypt_into(message, sealed)) return std::nullopt;
  return sealed;
}

std::optional<Bytes> E2eCrypto::decrypt(ByteView sealed) {
  // Exactly 28 bytes passes this check and stands for an empty message.
  if (!cipher_ || sealed.size() < kSealOverhead) return std::nullopt;
  const std::size_t length = sealed.size() - kSealOverhead;
  Bytes plaintext(length);
  const ByteView ciphertext = sealed.subspan(kNonceSize, length);
  if (!cipher_->open(sealed.first<kNonceSize>(), ciphertext, sealed.last<kTagSize>(), plaintext.data())) {
    ERR_clear_error();
    return std::nullopt;
  }
  return plaintext;
}

bool E2eCrypto::decrypt_in_place(Bytes& message) {
  if (!cipher_ || message.size() < kSealOverhead) return false;
  const std::size_t length = message.size() - kSealOverhead;
  const ByteView whole(message);
  std::uint8_t* const ciphertext = message.data() + kNonceSize;
  if (!cipher_->open(whole.first<kNonceSize>(), whole.subspan(kNonceSize, length), whole.last<kTagSize>(),
                     ciphertext)) {
    ERR_clear_error();
    return false;
  }
  // The ranges overlap whenever the plaintext is longer than 12 bytes, so memcpy would not do.
  std::memmove(message.data(), ciphertext, length);
  message.resize(length);
  return true;
}

}  // namespace velmora
