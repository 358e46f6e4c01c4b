/*
 * Answers the plain HTTP requests for accounts, machines, sessions and the per-account test
 * controls, with JSON replies. handle matches path and method, turns the bearer token into a user
 * where the route needs one, and calls the route's member function. That function reads the body
 * or query, asks the store and shapes the reply. A refusal from the store carries its own status
 * and text, which are passed on as they are. The agent view and stall routes act on the state
 * object that the session record points to.
 */
#include "http_api.hpp"

#include "base/failures.hpp"
#include "url.hpp"
#include "wall_clock.hpp"

#include <nlohmann/json.hpp>

namespace velmora::devserver {
namespace {

namespace http = boost::beast::http;
using json = nlohmann::ordered_json;

Response json_response(const Request& request, unsigned status, const json& body) {
  Response res{static_cast<http::status>(status), request.version()};
  res.set(http::field::server, "velmora-devserver");
  res.set(http::field::content_type, "application/json");
  res.set(http::field::cache_control, "no-store");
  res.keep_alive(request.keep_alive());
  // By default dump throws on a string that is not valid UTF-8. The replace handler puts U+FFFD
  // there instead, so odd text in a reply, such as a clipboard, cannot make the request fail.
  res.body() = body.dump(-1, ' ', false, json::error_handler_t::replace);
  // Must follow the body, since it sets the content length from the body's size.
  res.prepare_payload();
  return res;
}

Response refused(const Request& request, const Refusal& refusal) {
  return error_response(request, refusal.status, refusal.error);
}

std::optional<json> json_object_body(const Request& request) {
  // With exceptions turned off, a syntax error gives a discarded value, which is tested next.
  // Valid JSON that is not an object, such as [1], also ends as nullopt.
  json body = json::parse(request.body(), nullptr, false);
  if (body.is_discarded() || !body.is_object()) return std::nullopt;
  return body;
}

// A missing member and one of the wrong type look the same to the caller, so both lead to the same
// 400 reply.
std::optional<std::string> string_member(const json& body, const char* name) {
  auto it = body.find(name);
  if (it == body.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// The prefix must match exactly, case and single space included: "Bearer abc" gives "abc", while
// "bearer abc" counts as no token. The result is a copy, so it does not depend on the request's
// header storage.
std::optional<std::string> bearer_token(const Request& request) {
  auto it = request.find(http::field::authorization);
  if (it == request.end()) return std::nullopt;
  std::string_view value = it->value();
  constexpr std::string_view kPrefix = "Bearer ";
  if (!value.starts_with(kPrefix)) return std::nullopt;
  return std::string(value.substr(kPrefix.size()));
}

json null_if_empty(const std::string& text) { return text.empty() ? json(nullptr) : json(text); }

json keys_json(const std::deque<KeySeen>& keys) {
  json list = json::array();
  for (const KeySeen& k : keys) {
    // Each inner pair starts with a string, so the library reads the braces as an object and not
    // as an array of arrays.
    list.push_back({{"key", k.key}, {"released", k.released}, {"extended", k.extended}});
  }
  return list;
}

// Pairs of [taken_us, sent_us], compact: the benchmark reads hundreds of them.
json video_json(const std::deque<VideoSent>& video) {
  json list = json::array();
  for (const VideoSent& v : video) list.push_back(json::array({v.taken_us, v.sent_us}));
  return list;
}

json inputs_json(const std::deque<InputArrival>& inputs) {
  json list = json::array();
  for (const InputArrival& i : inputs) list.push_back({{"at_us", i.at_us}, {"x", i.x}, {"y", i.y}});
  return list;
}

}  // namespace

Response error_response(const Request& request, unsigned status, const std::string& error) {
  return json_response(request, status, json{{"error", error}});
}

// Tries the fixed paths first, then walks the route table. Path and method are settled before the
// token is looked at, so a wrong method gets 405 even without a token, and a known route without a
// valid token gets 401.
Response HttpApi::handle(const Request& request) {
  // A route has one handler: open to anyone, or for the account its bearer token stands for.
  struct Route {
    std::string_view path;
    http::verb method;
    Response (HttpApi::*open)(const Request&) = nullptr;
    Response (HttpApi::*signed_in)(const Request&, const std::string& user) = nullptr;
  };
  // Each row sets exactly one of the two handlers. A row with neither would call a null member
  // pointer, because signed_in is not tested before use. A path that takes two methods has two
  // rows.
  static constexpr Route kRoutes[] = {
      {"/api/auth/register", http::verb::post, &HttpApi::register_account},
      {"/api/auth/login", http::verb::post, &HttpApi::login},
      {"/api/machines", http::verb::get, nullptr, &HttpApi::list_machines},
      {"/api/sessions/create", http::verb::post, nullptr, &HttpApi::create_session},
      {"/api/dev/faults", http::verb::get, nullptr, &HttpApi::faults},
      {"/api/dev/faults", http::verb::post, nullptr, &HttpApi::faults},
      {"/api/dev/agent", http::verb::get, nullptr, &HttpApi::agent_view},
      {"/api/dev/stall", http::verb::post, nullptr, &HttpApi::stall},
  };
  const std::string_view path = target_path(request.target());
  // Handled ahead of the table, so this path and the next answer alike for any method and need no
  // token.
  if (path == "/health") return json_response(request, 200, json{{"status", "ok"}});
  if (path == "/ws/viewer") return error_response(request, 426, "WebSocket upgrade required");
  bool path_known = false;
  for (const Route& route : kRoutes) {
    if (route.path != path) continue;
    // Remembers that the path exists while the search goes on for a row with the right method.
    // DELETE on /api/dev/faults passes both of its rows and ends in 405; a path with no row ends
    // in 404.
    path_known = true;
    if (route.method != request.method()) continue;
    if (route.open) return (this->*route.open)(request);
    auto token = bearer_token(request);
    if (!token) return error_response(request, 401, std::string(failure_text(Failure::kTokenMissing)));
    auto user = store_.user_for_token(*token);
    // A token the store does not know also gets 401, but with a different text from a missing one,
    // so a client can tell the two apart.
    if (!user) return error_response(request, 401, std::string(failure_text(Failure::kTokenExpired)));
    return (this->*route.signed_in)(request, *user);
  }
  if (path_known) return error_response(request, 405, "Method not allowed");
  return error_response(request, 404, "Not found");
}

Response HttpApi::register_account(const Request& request) {
  auto body = json_object_body(request);
  if (!body) return error_response(request, 400, "Request body must be a JSON object");
  auto username = string_member(*body, "username");
  auto email = string_member(*body, "email");
  auto password = string_member(*body, "password");
  // Empty strings are refused like missing members, so the store is asked only with three
  // non-empty values.
  if (!username || !email || !password || username->empty() || email->empty() || password->empty()) {
    return error_response(request, 400, "username, email and password are required");
  }
  auto outcome = store_.register_account(*username, *email, *password);
  // The outcome holds either a Refusal or the new user's id; the refusal has to be ruled out
  // first, because std::get throws when the variant holds the other type.
  if (auto* refusal = std::get_if<Refusal>(&outcome)) return refused(request, *refusal);
  return json_response(request, 201, json{{"user_id", std::get<std::string>(outcome)}, {"username", *username}});
}

Response HttpApi::login(const Request& request) {
  auto body = json_object_body(request);
  if (!body) return error_response(request, 400, "Request body must be a JSON object");
  auto username = string_member(*body, "username");
  auto password = string_member(*body, "password");
  // Only presence and type are checked here. Unlike in registration, an empty name or password
  // goes on to the store, which decides the outcome.
  if (!username || !password) return error_response(request, 400, "username and password are required");
  auto outcome = store_.login(*username, *password);
  if (auto* refusal = std::get_if<Refusal>(&outcome)) return refused(request, *refusal);
  const auto& result = std::get<LoginResult>(outcome);
  return json_response(request, 200,
                       json{{"token", result.token}, {"user_id", result.user_id}, {"username", result.username}});
}

Response HttpApi::list_machines(const Request& request, const std::string& user) {
  // Starts as an explicit array so that an account without machines gets [] and not null.
  json list = json::array();
  for (const Machine& m : store_.machines(user)) {
    list.push_back({{"id", m.id}, {"machine_name", m.name}, {"os_info", null_if_empty(m.os_info)},
                    {"is_online", m.online}, {"last_seen", null_if_empty(m.last_seen)}});
  }
  return json_response(request, 200, list);
}

Response HttpApi::create_session(const Request& request, const std::string& user) {
  auto body = json_object_body(request);
  if (!body) return error_response(request, 400, "Request body must be a JSON object");
  auto machine_id = string_member(*body, "machine_id");
  if (!machine_id) return error_response(request, 400, "machine_id is required");
  // The store receives the user along with the machine id and decides whether the pair is
  // accepted; this function checks only that the id is a string.
  auto outcome = store_.create_session(user, *machine_id);
  if (auto* refusal = std::get_if<Refusal>(&outcome)) return refused(request, *refusal);
  return json_response(request, 200, json{{"session_id", std::get<std::string>(outcome)}});
}

// Serves both methods: POST stores new faults and then falls through to the same read as GET, so
// its reply shows the settings now in force.
Response HttpApi::faults(const Request& request, const std::string& user) {
  if (request.method() == http::verb::post) {
    // Only syntax errors are caught here; a body that is valid JSON but no object is refused by
    // faults_from_json with the same text.
    json body = json::parse(request.body(), nullptr, false);
    if (body.is_discarded()) return error_response(request, 400, "Request body must be a JSON object");
    // Members left out fall back to the command line's faults, so {} resets.
    auto faults = faults_from_json(body, default_faults_);
    if (!faults) return error_response(request, 400, faults.error());
    store_.set_faults(user, *faults);
  }
  return json_response(request, 200, faults_to_json(store_.faults_for(user, default_faults_)));
}

// Finds the session named in the query and checks its owner. A missing id, an unknown id and
// another account's session all give the same 404, so the reply does not reveal that someone
// else's session exists. Callers must test for the Response alternative before taking the record.
std::variant<SessionRecord, Response> HttpApi::owned_session(const Request& request, const std::string& user) {
  auto session_id = query_value(request.target(), "session_id");
  auto session = session_id ? store_.session(*session_id) : std::nullopt;
  if (!session || session->user_id != user) return error_response(request, 404, "Session not found");
  return std::move(*session);
}

Response HttpApi::agent_view(const Request& request, const std::string& user) {
  auto session = owned_session(request, user);
  if (auto* refusal = std::get_if<Response>(&session)) return std::move(*refusal);
  // One snapshot supplies every counter and list in the reply, instead of a separate read for each
  // member.
  const AgentView v = std::get<SessionRecord>(session).state->snapshot();
  // On the clock of the messages' send times: counters and sends can be matched up exactly.
  const std::uint64_t read_at_us = unix_time_us();
  return json_response(request, 200,
                       json{{"connections", v.connections},
                            {"forgotten_joins", v.forgotten_joins},
                            {"encrypted", v.encrypted},
                            {"short_code", null_if_empty(v.short_code)},
                            {"stalled", v.stalled},
                            {"pointer_x", v.pointer_x},
                            {"pointer_y", v.pointer_y},
                            {"last_button", v.last_button},
                            {"button_down", v.button_down},
                            {"last_wheel", v.last_wheel},
                            {"last_key", v.last_key},
                            {"key_released", v.key_released},
                            {"recent_keys", keys_json(v.recent_keys)},
                            {"recent_inputs", inputs_json(v.recent_inputs)},
                            {"recent_video", video_json(v.recent_video)},
                            {"clipboard", v.clipboard},
                            {"mouse_events", v.mouse_events},
                            {"key_events", v.key_events},
                            {"clipboard_messages", v.clipboard_messages},
                            {"decrypt_failures", v.decrypt_failures},
                            {"video_sent", v.video_sent},
                            {"video_dropped", v.video_dropped},
                            {"video_fault_dropped", v.video_fault_dropped},
                            {"audio_sent", v.audio_sent},
                            {"audio_dropped", v.audio_dropped},
                            {"bytes_written", v.bytes_written},
                            {"read_at_us", read_at_us}});
}

// The session id comes from the query although this is a POST; the body is not read.
Response HttpApi::stall(const Request& request, const std::string& user) {
  auto session = owned_session(request, user);
  if (auto* refusal = std::get_if<Response>(&session)) return std::move(*refusal);
  std::get<SessionRecord>(session).state->request_stall();
  // Confirms only that the stall was requested. Whether the agent has stalled is a separate flag,
  // `stalled`, in the agent view.
  return json_response(request, 200, json{{"stall_requested", true}});
}

}  // namespace velmora::devserver
