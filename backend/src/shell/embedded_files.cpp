/*
 * Finds the embedded UI file for a request path, names its content type and unpacks its Brotli
 * data. A lookup returns a pointer into the caller's table, and null only when the table has no
 * index page to fall back on. Nothing is cached: each decompress call decodes the file anew.
 */
#include "shell/embedded_files.hpp"

#include <brotli/decode.h>

#include <array>
#include <string>
#include <utility>

namespace velmora {
namespace {

const EmbeddedFile* find_exact(std::span<const EmbeddedFile> files, std::string_view path) {
  for (const EmbeddedFile& file : files) {
    if (file.path == path) return &file;
  }
  return nullptr;
}

bool ends_with(std::string_view text, std::string_view suffix) {
  // The size check comes first because the subtraction would wrap for a text shorter than the
  // suffix.
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

}  // namespace

const EmbeddedFile* find_embedded_file(std::span<const EmbeddedFile> files, std::string_view path) {
  if (path.empty()) path = "/index.html";
  const std::string requested(path);
  for (const std::string& candidate : {requested, requested + ".html", requested + "/index.html"}) {
    if (const EmbeddedFile* file = find_exact(files, candidate)) return file;
  }
  return find_exact(files, "/index.html");
}

std::string_view content_type_for(std::string_view path) {
  // The count must match the entries: a spare slot would hold an empty suffix, which matches any
  // path. Matching is case-sensitive, and the leading dot keeps ".js" from matching "app.mjs".
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 14> kTypes = {{
      {".html", "text/html"},
      {".js", "text/javascript"},
      {".mjs", "text/javascript"},
      {".css", "text/css"},
      {".map", "application/json"},
      {".json", "application/json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".ico", "image/x-icon"},
      {".woff2", "font/woff2"},
      {".woff", "font/woff"},
      {".wasm", "application/wasm"},
      {".txt", "text/plain"},
      {".jpg", "image/jpeg"},
  }};
  for (const auto& [extension, type] : kTypes) {
    if (ends_with(path, extension)) return type;
  }
  return "application/octet-stream";
}

Result<Bytes> decompress(const EmbeddedFile& file) {
  BrotliDecoderState* decoder = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (!decoder) return fail("brotli: out of memory");
  Bytes out;
  // A first guess that doubles when too small: 1000 compressed bytes get 5024, then 10048. The
  // added 1024 keeps the size above zero, so doubling always grows it.
  out.resize(file.compressed_size * 4 + 1024);
  std::size_t available_in = file.compressed_size;
  const std::uint8_t* next_in = file.compressed;
  std::size_t total_out = 0;
  BrotliDecoderResult result;
  do {
    // Worked out again each round, since resize may move the buffer. The input position carries
    // over, so decoding resumes where it stopped.
    std::size_t available_out = out.size() - total_out;
    std::uint8_t* next_out = out.data() + total_out;
    result = BrotliDecoderDecompressStream(decoder, &available_in, &next_in, &available_out, &next_out, nullptr);
    total_out = out.size() - available_out;
    if (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) out.resize(out.size() * 2);
  } while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT);
  BrotliDecoderDestroyInstance(decoder);
  // Input that ends too early also lands here, as the decoder then asks for more instead of
  // reporting success.
  if (result != BROTLI_DECODER_RESULT_SUCCESS) return fail("brotli: corrupt embedded file " + std::string(file.path));
  out.resize(total_out);
  return out;
}

}  // namespace velmora
