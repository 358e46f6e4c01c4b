/*
 * Repairs the JSON text before parsing it: one left-to-right pass copies everything except
 * unpaired surrogate escapes, which are swapped for a replacement escape. The result is then
 * parsed with exceptions off, so malformed text shows up as a discarded value.
 */
#include "shell/page_arguments.hpp"

#include <charconv>
#include <optional>
#include <string>

namespace velmora::shell {
namespace {

constexpr std::string_view kReplacement = "\\ufffd";

// The code unit of a \uXXXX escape starting at `at` (the backslash), if there is one.
std::optional<unsigned> escape_at(std::string_view text, std::size_t at) {
  if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u') return std::nullopt;
  unsigned unit = 0;
  const char* begin = text.data() + at + 2;
  const auto [end, ec] = std::from_chars(begin, begin + 4, unit, 16);
  if (ec != std::errc{} || end != begin + 4) return std::nullopt;
  return unit;
}

bool is_high(unsigned unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool is_low(unsigned unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

std::string replace_lone_surrogates(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] != '\\' || i + 1 >= text.size()) {
      out += text[i++];
      continue;
    }
    const auto unit = escape_at(text, i);
    if (!unit || (!is_high(*unit) && !is_low(*unit))) {
      out.append(text.substr(i, 2));  // any other escape, kept whole so "\\u" is not misread
      i += 2;
      continue;
    }
    if (is_high(*unit)) {
      const auto next = escape_at(text, i + 6);
      if (next && is_low(*next)) {
        out.append(text.substr(i, 12));
        i += 12;
        continue;
      }
    }
    out += kReplacement;
    i += 6;
  }
  return out;
}

}  // namespace

nlohmann::json parse_page_arguments(std::string_view json_text) {
  nlohmann::json args = nlohmann::json::parse(replace_lone_surrogates(json_text), nullptr, false);
  // Only a parse failure gives the empty object; valid JSON of another type, such as an array, is
  // returned as it is.
  if (args.is_discarded()) return nlohmann::json::object();
  return args;
}

}  // namespace velmora::shell
