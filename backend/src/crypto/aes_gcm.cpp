/*
 * Seals and opens messages with AES-256-GCM through two OpenSSL contexts that create() keys once.
 * After that, a seal or open runs on its own context: set the nonce, process the data, finish,
 * with the tag read after the finish when sealing and supplied before it when opening. A call
 * changes its context, so calls in the same direction on one object must not overlap.
 */
#include "crypto/aes_gcm.hpp"

#include <openssl/evp.h>

#include <climits>

namespace velmora::crypto {
namespace {

// Fetched once: passing EVP_aes_256_gcm() would fetch the implementation on every init.
const EVP_CIPHER* gcm_cipher() {
  // Set on first use and kept until the process ends. A failed fetch is kept too, as null, and
  // makes later create() calls return null.
  static EVP_CIPHER* const cipher = EVP_CIPHER_fetch(nullptr, "AES-256-GCM", nullptr);
  return cipher;
}

// EVP takes int lengths; anything larger is refused rather than split.
bool length_ok(std::size_t n) { return n <= static_cast<std::size_t>(INT_MAX); }

}  // namespace

struct AesGcm::Contexts {
  EVP_CIPHER_CTX* seal = EVP_CIPHER_CTX_new();
  EVP_CIPHER_CTX* open = EVP_CIPHER_CTX_new();
  // Freeing a context cleanses its key schedule.
  ~Contexts() {
    EVP_CIPHER_CTX_free(seal);
    EVP_CIPHER_CTX_free(open);
  }
};

AesGcm::AesGcm(std::unique_ptr<Contexts> contexts) : contexts_(std::move(contexts)) {}
AesGcm::~AesGcm() = default;

std::unique_ptr<AesGcm> AesGcm::create(AesKey key) {
  const EVP_CIPHER* cipher = gcm_cipher();
  auto contexts = std::make_unique<Contexts>();
  if (cipher == nullptr || contexts->seal == nullptr || contexts->open == nullptr) return nullptr;
  if (EVP_EncryptInit_ex2(contexts->seal, cipher, key.data(), nullptr, nullptr) != 1 ||
      EVP_DecryptInit_ex2(contexts->open, cipher, key.data(), nullptr, nullptr) != 1) {
    return nullptr;
  }
  // make_unique cannot reach the private constructor.
  return std::unique_ptr<AesGcm>(new AesGcm(std::move(contexts)));
}

bool AesGcm::seal(GcmNonce nonce, ByteView plaintext, std::uint8_t* ciphertext, std::uint8_t* tag) {
  if (!length_ok(plaintext.size())) return false;
  EVP_CIPHER_CTX* ctx = contexts_->seal;
  int written = 0;
  // Null cipher and key keep those set in create(); just the nonce changes.
  if (EVP_EncryptInit_ex2(ctx, nullptr, nullptr, nonce.data(), nullptr) != 1) return false;
  if (!plaintext.empty() &&
      EVP_EncryptUpdate(ctx, ciphertext, &written, plaintext.data(), static_cast<int>(plaintext.size())) != 1) {
    return false;
  }
  int tail = 0;
  // For GCM this writes no further bytes but completes the tag, which cannot be read before it.
  if (EVP_EncryptFinal_ex(ctx, ciphertext + written, &tail) != 1) return false;
  return EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, static_cast<int>(kGcmTagSize), tag) == 1;
}

bool AesGcm::open(GcmNonce nonce, ByteView ciphertext, std::span<const std::uint8_t, kGcmTagSize> tag,
                  std::uint8_t* plaintext) {
  if (!length_ok(ciphertext.size())) return false;
  EVP_CIPHER_CTX* ctx = contexts_->open;
  int written = 0;
  if (EVP_DecryptInit_ex2(ctx, nullptr, nullptr, nonce.data(), nullptr) != 1) return false;
  if (!ciphertext.empty() &&
      EVP_DecryptUpdate(ctx, plaintext, &written, ciphertext.data(), static_cast<int>(ciphertext.size())) != 1) {
    return false;
  }
  // OpenSSL copies the expected tag; it never writes through this pointer.
  if (EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, static_cast<int>(kGcmTagSize),
                          const_cast<std::uint8_t*>(tag.data())) != 1) {
    return false;
  }
  int tail = 0;
  // The tag is compared here, after the plaintext has been written: on false the caller must
  // discard what is in the buffer.
  return EVP_DecryptFinal_ex(ctx, plaintext + written, &tail) == 1;
}

}  // namespace velmora::crypto
