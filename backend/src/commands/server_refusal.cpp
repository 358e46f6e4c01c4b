#include "commands/server_refusal.hpp"

#include "base/failures.hpp"
#include "net/http_json.hpp"

namespace velmora::commands {
namespace {

constexpr long kUnauthorized = 401;

}  // namespace

std::string refusal(const net::HttpResponse& answer, const char* fallback) {
  if (auto text = net::error_member(answer.body)) return std::move(*text);
  return answer.status == kUnauthorized ? std::string(failure_text(Failure::kUnauthorized)) : fallback;
}

std::string fixed_refusal(const net::HttpResponse& answer, const char* fixed) {
  if (answer.status != kUnauthorized) return fixed;
  if (auto text = net::error_member(answer.body)) return failure_text(Failure::kUnauthorizedBecause, {*text});
  return std::string(failure_text(Failure::kUnauthorized));
}

}  // namespace velmora::commands
