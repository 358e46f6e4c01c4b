#pragma once
// Secrets made for one launch, and their comparison.
#include <cstddef>
#include <string>
#include <string_view>

namespace velmora {

// `bytes` random bytes from OpenSSL as lowercase hex; empty when the random source fails.
std::string random_hex(std::size_t bytes);

// Whether `given` is `expected`, in a time that does not tell how much of it matched.
bool same_secret(std::string_view given, std::string_view expected);

}  // namespace velmora
