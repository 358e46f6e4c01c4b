/*
 * Lists the machines of an account and creates a session for one of them, each with a single
 * request carrying the bearer token. The request builders make what ask_server sends; the readers
 * check the body of a successful answer and copy the expected members into new records. A body
 * that does not fit becomes an error instead of reaching the page in part.
 */
#include "commands/machines.hpp"

#include "commands/server_answer.hpp"
#include "commands/server_refusal.hpp"
#include "net/http_json.hpp"

#include <optional>
#include <utility>

namespace velmora::commands {
namespace {

namespace asio = boost::asio;
using nlohmann::json;

// The result points into the record and lasts only as long as it does. Null stands for a missing
// member as well as for one that is not a string.
const std::string* string_member(const Json& record, const char* name) {
  const auto member = record.find(name);
  if (member == record.end() || !member->is_string()) return nullptr;
  return &member->get_ref<const std::string&>();
}

// Absent and null both read as null; anything but a string or null makes the record unreadable.
std::optional<Json> nullable_string_member(const Json& record, const char* name) {
  const auto member = record.find(name);
  if (member == record.end() || member->is_null()) return Json(nullptr);
  if (!member->is_string()) return std::nullopt;
  return Json(member->get_ref<const std::string&>());
}

// id, machine_name and is_online are required, while os_info and last_seen may be absent.
// {"id":"7","machine_name":"pc","is_online":true} is accepted and gains both as null, so the page
// finds five members in every record.
std::optional<Json> read_machine(const Json& entry) {
  if (!entry.is_object()) return std::nullopt;
  const std::string* id = string_member(entry, "id");
  const std::string* machine_name = string_member(entry, "machine_name");
  auto os_info = nullable_string_member(entry, "os_info");
  const auto is_online = entry.find("is_online");
  auto last_seen = nullable_string_member(entry, "last_seen");
  // An empty os_info or last_seen optional means a wrong type; an absent or null member arrives as
  // a Json null and passes.
  if (!id || !machine_name || !os_info || is_online == entry.end() || !is_online->is_boolean() || !last_seen) {
    return std::nullopt;
  }
  // Json keeps insertion order, so these assignments set the member order the page sees, whatever
  // order the server used.
  Json machine = Json::object();
  machine["id"] = *id;
  machine["machine_name"] = *machine_name;
  machine["os_info"] = std::move(*os_info);
  machine["is_online"] = is_online->get<bool>();
  machine["last_seen"] = std::move(*last_seen);
  return machine;
}

// One unreadable entry fails the whole list.
std::optional<Json> read_machine_list(std::string_view body) {
  using net::kJsonBoolean, net::kJsonNull, net::kJsonString;
  // The members and types named here mirror the checks in read_machine; keep the two in step when
  // a member changes.
  const auto parsed = net::parse_records(body,
                                         {"id", "machine_name", {"is_online", kJsonBoolean},
                                          {"os_info", kJsonString | kJsonNull}, {"last_seen", kJsonString | kJsonNull}},
                                         3);
  if (!parsed || !parsed->is_array()) return std::nullopt;
  // Starting from an array makes an empty list come back as [] and not as null.
  Json machines = Json::array();
  for (const Json& entry : *parsed) {
    auto machine = read_machine(entry);
    if (!machine) return std::nullopt;
    machines.push_back(std::move(*machine));
  }
  return machines;
}

// Only session_id is passed on; the answer is unreadable when it is missing or not a string.
std::optional<Json> read_session_response(std::string_view body) {
  const auto parsed = net::parse_records(body, {"session_id"}, 1);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const std::string* session_id = string_member(*parsed, "session_id");
  if (!session_id) return std::nullopt;
  Json record = Json::object();
  record["session_id"] = *session_id;
  return record;
}

// Requests are built outside the coroutines: GCC 12 mishandles braced temporaries in a co_await.
net::HttpRequest list_request(std::string server_url, std::string token) {
  return {
      .method = net::HttpMethod::get,
      .url = std::move(server_url) + "/api/machines",
      .bearer_token = std::move(token),
      .json_body = std::nullopt,
  };
}

net::HttpRequest session_request(std::string server_url, std::string token, std::string machine_id) {
  // The nested braces make an object with one member, not an array. Invalid UTF-8 in the id is
  // replaced when dumped, so it cannot throw.
  const json fields{{"machine_id", std::move(machine_id)}};
  return {
      .method = net::HttpMethod::post,
      .url = std::move(server_url) + "/api/sessions/create",
      .bearer_token = std::move(token),
      .json_body = fields.dump(-1, ' ', false, json::error_handler_t::replace),
  };
}

// A request that gets no answer fails as kRequestFailed here, where the account commands use
// kConnectionFailed.
constexpr AnswerRules kListAnswer{Failure::kRequestFailed, fixed_refusal, "Failed to fetch machines",
                                  read_machine_list};
constexpr AnswerRules kSessionAnswer{Failure::kRequestFailed, refusal, "Failed to create session",
                                     read_session_response};

}  // namespace

asio::awaitable<CommandResult> list_machines(std::string server_url, std::string token) {
  co_return co_await ask_server(list_request(std::move(server_url), std::move(token)), kListAnswer);
}

// The strings are moved into the request, which then owns them while the coroutine is suspended.
asio::awaitable<CommandResult> create_session(std::string server_url, std::string token, std::string machine_id) {
  co_return co_await ask_server(session_request(std::move(server_url), std::move(token), std::move(machine_id)),
                                kSessionAnswer);
}

}  // namespace velmora::commands
