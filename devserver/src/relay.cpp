/*
 * Admits a viewer's connection and ties it to a new AgentSession. serve_viewer checks the path,
 * the token and the session in that order and answers a failure as plain HTTP; after the upgrade
 * it records the agent in ActiveViewers, which supersedes the session's earlier one, and runs it.
 * The user's fault settings can turn a returning viewer away before or just after the upgrade.
 */
#include "relay.hpp"

#include "base/failures.hpp"
#include "base/log.hpp"
#include "url.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

namespace velmora::devserver {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
// Makes an awaited operation return its error code in a tuple instead of throwing.
constexpr auto kUseTuple = asio::as_tuple(asio::use_awaitable);

// Viewer messages are small; the largest is a clipboard text.
constexpr std::size_t kMaxViewerMessage = 16 * 1024 * 1024;

asio::awaitable<void> refuse(beast::tcp_stream& stream, const Request& request, unsigned status,
                             const std::string& error) {
  Response response = error_response(request, status, error);
  response.keep_alive(false);
  stream.expires_after(std::chrono::seconds(10));
  co_await http::async_write(stream, response, kUseTuple);
  boost::system::error_code ec;
  // Closes only the sending side, after the response is written, so the client can still read it.
  // An error here changes nothing and is dropped.
  stream.socket().shutdown(asio::ip::tcp::socket::shutdown_send, ec);
}

}  // namespace

void ActiveViewers::join(const std::string& session_id, const std::shared_ptr<AgentSession>& agent) {
  // The map holds weak pointers, so finished agents leave expired entries behind; sweeping at each
  // join keeps them from piling up.
  std::erase_if(by_session_, [](const auto& entry) { return entry.second.expired(); });
  std::weak_ptr<AgentSession>& slot = by_session_[session_id];
  if (auto previous = slot.lock()) previous->supersede();
  slot = agent;
}

asio::awaitable<void> serve_viewer(beast::tcp_stream stream, Request request, const RelayContext& context) {
  if (target_path(request.target()) != "/ws/viewer") {
    co_await refuse(stream, request, 404, "Not found");
    co_return;
  }
  const auto token = query_value(request.target(), "token");
  const auto session_id = query_value(request.target(), "session_id");
  const auto user = token ? context.store.user_for_token(*token) : std::nullopt;
  if (!user) {
    co_await refuse(stream, request, 401, std::string(failure_text(Failure::kTokenExpired)));
    co_return;
  }
  const auto session = session_id ? context.store.session(*session_id) : std::nullopt;
  // Another user's session gets the same answer as an unknown one, so the reply does not reveal
  // that the id exists.
  if (!session || session->user_id != *user) {
    co_await refuse(stream, request, 404, "Session not found");
    co_return;
  }
  const Faults faults = context.store.faults_for(*user, context.agent.config.faults);
  // A relay that lost its sessions (a restart, a cache gone) meets a viewer coming back.
  const bool forgotten = faults.forget_sessions != ForgetSessions::kNo && session->state->snapshot().connections > 0;
  if (forgotten) session->state->update([](AgentView& v) { ++v.forgotten_joins; });
  if (forgotten && faults.forget_sessions == ForgetSessions::kRefuse) {
    co_await refuse(stream, request, 404, "Session not found");
    co_return;
  }

  // The WebSocket layer has its own timeouts, set below, and the TCP stream's timer must not run
  // beside them.
  stream.expires_never();
  WebSocket ws(std::move(stream));
  ws.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
  ws.set_option(websocket::stream_base::decorator(
      [](websocket::response_type& res) { res.set(http::field::server, "velmora-devserver"); }));
  ws.read_message_max(kMaxViewerMessage);
  ws.binary(true);
  auto [ec] = co_await ws.async_accept(request, kUseTuple);
  if (ec) {
    log::get("velmora::devserver::relay")->warn("Viewer handshake failed: {}", ec.message());
    co_return;
  }
  // This waits until the handshake is done, so the viewer sees a successful upgrade followed by a
  // normal close.
  if (forgotten) {
    co_await ws.async_close(websocket::close_code::normal, kUseTuple);
    co_return;
  }
  auto agent = std::make_shared<AgentSession>(std::move(ws), context.agent, faults, session->state,
                                              session_id->substr(0, 8));
  // Joining comes before run(), which lasts as long as the connection; otherwise a later viewer
  // could not find this agent to supersede it.
  context.viewers.join(*session_id, agent);
  co_await agent->run();
}

}  // namespace velmora::devserver
