#pragma once
// The UI's build output, compiled into the executable Brotli-compressed, and the rules for
// finding a file for a requested path.
#include "base/bytes.hpp"
#include "base/result.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace velmora {

struct EmbeddedFile {
  std::string_view path;  // "/index.html", "/assets/index-....js", ...
  const std::uint8_t* compressed;
  std::size_t compressed_size;
};

// The generated table of the UI files.
std::span<const EmbeddedFile> embedded_ui_files();

// The path itself, then path + ".html", then path + "/index.html", else "/index.html";
// an empty path means "/index.html". Query and fragment must be stripped by the caller.
const EmbeddedFile* find_embedded_file(std::span<const EmbeddedFile> files, std::string_view path);

// Content type from the file extension.
std::string_view content_type_for(std::string_view path);

Result<Bytes> decompress(const EmbeddedFile& file);

}  // namespace velmora
