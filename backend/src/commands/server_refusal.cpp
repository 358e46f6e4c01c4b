#include "commands/server_refusal.hpp"

#include "net/http_json.hpp"

namespace velmora::commands {
namespace {

constexpr long kUnauthorized = 401;
constexpr const char* kUnauthorizedText = "Unauthorized (401)";

}  // namespace

std::string refusal(const net::HttpResponse& answer, const char* fallback) {
  if (auto text = net::error_member(answer.body)) return std::move(*text);
  return answer.status == kUnauthorized ? kUnauthorizedText : fallback;
}

std::string fixed_refusal(const net::HttpResponse& answer, const char* fixed) {
  if (answer.status != kUnauthorized) return fixed;
  if (auto text = net::error_member(answer.body)) return "Unauthorized: " + *text;
  return kUnauthorizedText;
}

}  // namespace velmora::commands
