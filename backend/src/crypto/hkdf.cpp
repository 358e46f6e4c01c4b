/*
 * Derives key bytes from a secret by running OpenSSL's HKDF once, with salt, secret and info
 * passed as a parameter list; the size of `out` sets how many bytes are made.
 */
#include "crypto/hkdf.hpp"

#include <openssl/core_names.h>
#include <openssl/kdf.h>
#include <openssl/params.h>

namespace velmora::crypto {

bool hkdf_sha256(ByteView salt, ByteView input_key, ByteView info, std::span<std::uint8_t> out) {
  EVP_KDF* kdf = EVP_KDF_fetch(nullptr, "HKDF", nullptr);
  if (kdf == nullptr) return false;
  EVP_KDF_CTX* ctx = EVP_KDF_CTX_new(kdf);
  // The context holds its own reference to the KDF, so this one can go.
  EVP_KDF_free(kdf);
  if (ctx == nullptr) return false;

  // OpenSSL reads these buffers only; the casts are for its non-const parameter type.
  auto as_param = [](ByteView bytes) { return const_cast<std::uint8_t*>(bytes.data()); };
  // A writable array because the parameter takes a non-const char*; the length 0 below makes
  // OpenSSL measure the string.
  char digest[] = "SHA256";
  const OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, as_param(input_key), input_key.size()),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, as_param(salt), salt.size()),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, as_param(info), info.size()),
      OSSL_PARAM_construct_end(),
  };
  const bool ok = EVP_KDF_derive(ctx, out.data(), out.size(), params) == 1;
  EVP_KDF_CTX_free(ctx);
  return ok;
}

}  // namespace velmora::crypto
