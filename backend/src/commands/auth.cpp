/*
 * Signs a user in or registers an account by posting a JSON body and letting ask_server turn the
 * answer into a command result. Each command pairs a request builder with constant answer rules.
 * Login also has a reader that rebuilds the record for the page, while registration succeeds with
 * null. The token is handed to the caller and not kept here.
 */
#include "commands/auth.hpp"

#include "commands/server_answer.hpp"
#include "commands/server_refusal.hpp"
#include "net/http_json.hpp"

#include <array>
#include <optional>
#include <utility>

namespace velmora::commands {
namespace {

namespace asio = boost::asio;

// Also the order in which the record is rebuilt.
constexpr std::array<const char*, 3> kLoginMembers{"token", "user_id", "username"};

// A POST with the fields as a JSON body: members sorted by name (std::map order), written compactly.
net::HttpRequest post(std::string url, const nlohmann::json& fields) {
  // The replace handler writes U+FFFD for invalid UTF-8 in a field, where dump would throw by
  // default.
  return {
      .method = net::HttpMethod::post,
      .url = std::move(url),
      .bearer_token = std::nullopt,
      .json_body = fields.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace),
  };
}

net::HttpRequest login_request(std::string server_url, std::string username, std::string password) {
  const nlohmann::json fields{{"password", std::move(password)}, {"username", std::move(username)}};
  return post(std::move(server_url) + "/api/auth/login", fields);
}

net::HttpRequest register_request(std::string server_url, std::string username, std::string email,
                                  std::string password) {
  const nlohmann::json fields{
      {"email", std::move(email)}, {"password", std::move(password)}, {"username", std::move(username)}};
  return post(std::move(server_url) + "/api/auth/register", fields);
}

// Copies the three members into a new record, so others never reach the page; a missing or
// non-string one makes the whole answer unreadable.
std::optional<Json> read_login_response(std::string_view body) {
  const auto parsed = net::parse_records(body, {kLoginMembers[0], kLoginMembers[1], kLoginMembers[2]}, 3);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  Json record = Json::object();
  for (const char* name : kLoginMembers) {
    const auto member = parsed->find(name);
    if (member == parsed->end() || !member->is_string()) return std::nullopt;
    record[name] = member->get_ref<const std::string&>();
  }
  return record;
}

constexpr AnswerRules kLoginAnswer{Failure::kConnectionFailed, sign_in_refusal, "Login failed", read_login_response};
// No reader is given, so answer_outcome returns null on success without looking at the body.
constexpr AnswerRules kRegisterAnswer{Failure::kConnectionFailed, sign_in_refusal, "Registration failed"};

}  // namespace

// Strings are taken by value because the coroutine starts only when awaited, when references to
// the caller's strings might no longer hold.
asio::awaitable<CommandResult> login(std::string server_url, std::string username, std::string password) {
  co_return co_await ask_server(login_request(std::move(server_url), std::move(username), std::move(password)),
                                kLoginAnswer);
}

asio::awaitable<CommandResult> register_account(std::string server_url, std::string username, std::string email,
                                                std::string password) {
  co_return co_await ask_server(
      register_request(std::move(server_url), std::move(username), std::move(email), std::move(password)),
      kRegisterAnswer);
}

}  // namespace velmora::commands
