/*
 * Folds and trims by comparing bytes directly, so bytes outside ASCII pass through unchanged.
 */
#include "base/ascii_case.hpp"

namespace velmora {

std::string ascii_lowercase(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string_view ascii_trim(std::string_view text) {
  constexpr std::string_view kBlank = " \t\r\n\v\f";
  const auto first = text.find_first_not_of(kBlank);
  if (first == std::string_view::npos) return {};
  // first exists, so a last one does too: for " ab " they are 1 and 2, giving length 2.
  return text.substr(first, text.find_last_not_of(kBlank) - first + 1);
}

}  // namespace velmora
