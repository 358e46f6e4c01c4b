#pragma once
// Secrets made for one launch: `bytes` random bytes from OpenSSL, as lowercase hex.
#include <cstddef>
#include <string>

namespace velmora {

// Empty when the random source fails.
std::string random_hex(std::size_t bytes);

}  // namespace velmora
