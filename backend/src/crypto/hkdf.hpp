#pragma once
// HKDF with SHA-256 (extract, then expand), over OpenSSL's KDF provider.
#include "base/bytes.hpp"

#include <cstdint>
#include <span>

namespace velmora::crypto {

// Fills `out` with the expanded key; false if the KDF refuses (too long an output).
bool hkdf_sha256(ByteView salt, ByteView input_key, ByteView info, std::span<std::uint8_t> out);

}  // namespace velmora::crypto
