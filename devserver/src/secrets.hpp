#pragma once
// Random identifiers and password hashing on OpenSSL.
#include "base/bytes.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::devserver {

// Hex of n bytes from the OS random source; nothing if the source fails.
std::optional<std::string> random_hex(std::size_t n);
// A random (version 4) UUID in its usual text form.
std::optional<std::string> random_uuid();

inline constexpr std::uint32_t kPasswordIterations = 100000;
inline constexpr std::size_t kSaltSize = 16;

// PBKDF2-HMAC-SHA-256, 32 bytes, as hex; nothing if OpenSSL refuses.
std::optional<std::string> hash_password(std::string_view password, std::string_view salt_hex,
                                         std::uint32_t iterations);
// SHA-256 as hex: tokens are kept and stored only in this form.
std::string sha256_hex(std::string_view text);
// Compares without leaking where the first difference is.
bool equal_secret(std::string_view a, std::string_view b);

std::string to_hex(ByteView data);
std::optional<Bytes> from_hex(std::string_view hex);

}  // namespace velmora::devserver
