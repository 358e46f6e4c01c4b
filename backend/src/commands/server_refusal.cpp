/*
 * Turns a failure response into the text the page shows, weighing the body's error member, the
 * status and the command's own words differently in each of three functions. No path here answers
 * a 401 with the command's own words.
 */
#include "commands/server_refusal.hpp"

#include "base/failures.hpp"
#include "net/http_json.hpp"

#include <string>

namespace velmora::commands {
namespace {

constexpr long kUnauthorized = 401;

}  // namespace

std::string refusal(const net::HttpResponse& answer, const char* fallback) {
  if (auto text = net::error_member(answer.body)) return std::move(*text);
  return answer.status == kUnauthorized ? std::string(failure_text(Failure::kUnauthorized)) : fallback;
}

std::string sign_in_refusal(const net::HttpResponse& answer, const char* fallback) {
  auto text = net::error_member(answer.body);
  if (answer.status == kUnauthorized) return text ? std::move(*text) : std::string(failure_text(Failure::kUnauthorized));
  const std::string status = std::to_string(answer.status);
  if (text) return failure_text(Failure::kServerRefused, {*text, status});
  // A 404 with the fallback "Login failed" and no error member fills kNotARelay with "Login
  // failed" and "404".
  return failure_text(Failure::kNotARelay, {fallback, status});
}

std::string fixed_refusal(const net::HttpResponse& answer, const char* fixed) {
  if (answer.status != kUnauthorized) return fixed;
  if (auto text = net::error_member(answer.body)) return failure_text(Failure::kUnauthorizedBecause, {*text});
  return std::string(failure_text(Failure::kUnauthorized));
}

}  // namespace velmora::commands
