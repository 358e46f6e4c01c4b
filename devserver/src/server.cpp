/*
 * Accepts connections on one io_context and serves each in its own coroutine. start() loads the
 * data, binds and queues accept_loop; run() then drives it until stop() or a signal.
 * serve_connection reads requests in a loop, hands ordinary ones to the HTTP API on the thread
 * pool, and gives a WebSocket upgrade, along with the stream, to the relay. Standard exceptions
 * that escape a connection's coroutine end in log_failure, so they cost that connection and not
 * the server.
 */
#include "server.hpp"

#include "base/log.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket/rfc6455.hpp>

#include <csignal>

namespace velmora::devserver {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using asio::ip::tcp;
// Errors come back as the first tuple element instead of being thrown, so ordinary disconnects
// stay out of log_failure.
constexpr auto kUseTuple = asio::as_tuple(asio::use_awaitable);
constexpr std::size_t kMaxRequestBody = 64 * 1024;
constexpr auto kRequestTimeout = std::chrono::seconds(30);

auto logger() { return log::get("velmora::devserver"); }

// Ends a detached coroutine: an exception is logged, never rethrown out of run().
void log_failure(std::exception_ptr failure) {
  if (!failure) return;
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    logger()->error("Connection task failed: {}", e.what());
  }
}

}  // namespace

DevServer::DevServer(Options options)
    : options_(std::move(options)),
      store_(options_.demo),
      api_(store_, options_.agent.faults),
      agent_context_{options_.agent, nullptr, {}},
      relay_context_{store_, agent_context_, viewers_} {
  // Set here and not in the initializer list because work_ is declared after agent_context_ and
  // does not exist yet at that point.
  agent_context_.work = work_.get_executor();
}

DevServer::~DevServer() {
  stop();
  // Encodings still on the pool finish before the sessions they belong to are torn down.
  work_.join();
}

Status DevServer::start() {
  if (!options_.accounts_file.empty()) {
    if (Status s = store_.load(options_.accounts_file); !s) return s;
  }
  if (options_.demo) {
    if (Status s = store_.ensure_demo_account(options_.demo_user, options_.demo_password); !s) {
      return fail("cannot make the demo account: " + s.error());
    }
  }
  if (!options_.agent.clip_path.empty()) {
    auto clip = Clip::load(options_.agent.clip_path);
    if (!clip) return fail(clip.error());
    agent_context_.clip = *clip;
  }

  boost::system::error_code ec;
  const auto address = asio::ip::make_address(options_.address, ec);
  if (ec) return fail("bad address '" + options_.address + "': " + ec.message());
  const tcp::endpoint endpoint(address, options_.port);
  // Each step runs only while ec is clear, so the check at the end reports the first failure.
  acceptor_.open(endpoint.protocol(), ec);
  if (!ec) acceptor_.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) acceptor_.bind(endpoint, ec);
  if (!ec) acceptor_.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return fail("cannot listen on " + options_.address + ":" + std::to_string(options_.port) + ": " + ec.message());
  // Read back because port 0 lets the system pick one.
  port_ = acceptor_.local_endpoint().port();
  if (!address.is_loopback()) {
    logger()->warn("Listening on {}, which is not a loopback address: anyone who can reach it can sign in",
                   options_.address);
  }
  // Only queued here; nothing is accepted until run() drives io_.
  asio::co_spawn(io_, accept_loop(), log_failure);
  return {};
}

void DevServer::run() {
  signals_.add(SIGINT);
  signals_.add(SIGTERM);
  signals_.async_wait([this](const boost::system::error_code& ec, int) {
    if (!ec) stop();
  });
  io_.run();
}

void DevServer::stop() { io_.stop(); }

asio::awaitable<void> DevServer::accept_loop() {
  for (;;) {
    auto [ec, socket] = co_await acceptor_.async_accept(kUseTuple);
    if (ec == asio::error::operation_aborted) co_return;
    if (ec) {
      logger()->warn("Accept failed: {}", ec.message());
      continue;
    }
    socket.set_option(tcp::no_delay(true), ec);
    asio::co_spawn(io_, serve_connection(beast::tcp_stream(std::move(socket))), log_failure);
  }
}

asio::awaitable<void> DevServer::serve_connection(beast::tcp_stream stream) {
  // Lives outside the loop because a read may already take in bytes of the next request.
  beast::flat_buffer buffer;
  for (;;) {
    http::request_parser<http::string_body> parser;
    parser.body_limit(kMaxRequestBody);
    // One deadline covers both the wait for a request and its arrival, so an idle kept-alive
    // connection also ends after 30 seconds.
    stream.expires_after(kRequestTimeout);
    auto [ec, size] = co_await http::async_read(stream, buffer, parser, kUseTuple);
    if (ec == http::error::body_limit) {
      Request request = parser.release();
      Response response = error_response(request, 413, "Request body too large");
      // The rest of the body is still unread, so the connection cannot carry another request.
      response.keep_alive(false);
      co_await http::async_write(stream, response, kUseTuple);
      break;
    }
    if (ec) break;  // closed, timed out or not HTTP
    Request request = parser.release();
    if (beast::websocket::is_upgrade(request)) {
      co_await serve_viewer(std::move(stream), std::move(request), relay_context_);
      // The stream has been moved away, so the shutdown below must not run on it.
      co_return;
    }
    // Runs on the pool so that password hashing does not stall the network thread, then resumes on
    // that thread. The request can go by reference because this coroutine waits for the answer.
    Response response = co_await asio::co_spawn(
        work_, [this, &request]() -> asio::awaitable<Response> { co_return api_.handle(request); },
        asio::use_awaitable);
    stream.expires_after(kRequestTimeout);
    auto [write_error, written] = co_await http::async_write(stream, response, kUseTuple);
    if (write_error || !response.keep_alive()) break;
  }
  boost::system::error_code ignored;
  stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
}

}  // namespace velmora::devserver
