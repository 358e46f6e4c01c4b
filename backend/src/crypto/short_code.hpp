#pragma once
// The short authentication code both ends of a sealed session show, so a user can compare
// them: a relay that put its own keys in between makes the two ends show different codes.
#include "base/bytes.hpp"
#include "base/result.hpp"

#include <string>

namespace velmora::crypto {

// SHA-256 over viewer_public_key || agent_public_key (raw 32-byte X25519 keys, the viewer's
// first); the digest's first 8 bytes as a big-endian unsigned number, modulo 10^16, written as
// 16 digits in four groups of four: "0123 4567 8901 2345". Fails when a key is not 32 bytes.
Result<std::string> short_code(ByteView viewer_public_key, ByteView agent_public_key);

}  // namespace velmora::crypto
