// Finding an embedded UI file for a requested path, and unpacking it.
#include "shell/embedded_files.hpp"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

namespace velmora {
namespace {

// One filler byte shared by the whole table: lookup is tested on paths, and these contents are not
// read.
const std::uint8_t kNoData[] = {0};

constexpr std::array<EmbeddedFile, 5> kFiles = {{
    {"/index.html", kNoData, 1},
    {"/assets/index-abc.js", kNoData, 1},
    {"/assets/index-abc.js.map", kNoData, 1},
    {"/about.html", kNoData, 1},
    {"/docs/index.html", kNoData, 1},
}};

struct LookupCase {
  const char* requested;
  const char* served;
};

// A request is served by the entry of that exact path, or by one with ".html" or "/index.html"
// added, as /about and /docs show. What matches nothing gets /index.html, even a script such as
// /assets/missing.js, so a non-null result does not mean that the requested file exists.
constexpr LookupCase kLookupCases[] = {
    {"", "/index.html"},
    {"/", "/index.html"},  // "/" + "/index.html" does not exist; falls back
    {"/index.html", "/index.html"},
    {"/assets/index-abc.js", "/assets/index-abc.js"},
    {"/assets/index-abc.js.map", "/assets/index-abc.js.map"},
    {"/about", "/about.html"},
    {"/docs", "/docs/index.html"},
    {"/session/x", "/index.html"},
    {"/session/machine-1", "/index.html"},
    {"/assets/missing.js", "/index.html"},
    {"/INDEX.HTML", "/index.html"},
};

TEST(EmbeddedFiles, LookupOrder) {
  for (const auto& c : kLookupCases) {
    SCOPED_TRACE(c.requested);
    const EmbeddedFile* file = find_embedded_file(kFiles, c.requested);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->path, c.served);
  }
}

// With no entries, the fallback to /index.html has nothing to find either.
TEST(EmbeddedFiles, NoTableServesNothing) { EXPECT_EQ(find_embedded_file({}, "/index.html"), nullptr); }

// The last extension decides: a.js.map is JSON, not JavaScript. A name without one is a plain byte
// stream.
constexpr std::pair<const char*, const char*> kTypeCases[] = {
    {"/index.html", "text/html"},          {"/assets/a.js", "text/javascript"},
    {"/assets/a.css", "text/css"},         {"/assets/a.js.map", "application/json"},
    {"/icon.svg", "image/svg+xml"},        {"/blob", "application/octet-stream"},
};

TEST(EmbeddedFiles, ContentTypeFromExtension) {
  for (const auto& [path, type] : kTypeCases) {
    SCOPED_TRACE(path);
    EXPECT_EQ(content_type_for(path), type);
  }
}

TEST(EmbeddedFiles, DecompressesWhatTheBuildPacked) {
  std::string original;
  // 20000 lines of 6 fixed characters and 1 to 5 digits make 208,890 bytes.
  for (int i = 0; i < 20000; ++i) original += "line " + std::to_string(i) + "\n";
  std::vector<std::uint8_t> packed(BrotliEncoderMaxCompressedSize(original.size()));
  // Goes in as the buffer's capacity and comes back as the number of bytes written, which is the
  // length decompress() must be given.
  std::size_t packed_size = packed.size();
  ASSERT_TRUE(BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, original.size(),
                                    reinterpret_cast<const std::uint8_t*>(original.data()), &packed_size,
                                    packed.data()));
  auto content = decompress({"/big.txt", packed.data(), packed_size});
  ASSERT_TRUE(content.ok()) << content.error();
  EXPECT_EQ(std::string(content->begin(), content->end()), original);

  // Cut short, the stream cannot complete.
  EXPECT_FALSE(decompress({"/big.txt", packed.data(), packed_size / 2}).ok());
}

}  // namespace
}  // namespace velmora
