// Decoding anything, and the round trip of whatever decodes.
#include "base/base64.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

// Decoded results are compared as optionals, so a refusal where bytes are expected counts as a
// mismatch too.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto decoded = velmora::base64::decode(text)) {
    if (velmora::base64::decode(velmora::base64::encode(*decoded)) != decoded) std::abort();
  }
  // The raw input is encoded as well, so even bytes that are not base64 text must survive the
  // trip.
  if (velmora::base64::decode(velmora::base64::encode(velmora::ByteView(data, size))) !=
      velmora::Bytes(data, data + size)) {
    std::abort();
  }
  return 0;
}
