#pragma once
// A real development server on 127.0.0.1 (free port) in a thread of its own, and small clients
// whose every step runs under a deadline, so a broken server fails a test instead of hanging it.
#include "server.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <future>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

namespace velmora::devserver::testing {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using nlohmann::json;
using namespace std::chrono_literals;

inline constexpr auto kStepLimit = 20s;

// Runs `task` on `io` until it completes; throws (failing the test) when the deadline passes first.
template <class T>
T run_bounded(asio::io_context& io, asio::awaitable<T> task, std::chrono::steady_clock::duration limit = kStepLimit) {
  auto future = asio::co_spawn(io, std::move(task), asio::use_future);
  io.restart();
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (future.wait_for(0s) != std::future_status::ready && std::chrono::steady_clock::now() < deadline) {
    io.run_one_for(deadline - std::chrono::steady_clock::now());
  }
  if (future.wait_for(0s) != std::future_status::ready) throw std::runtime_error("step did not finish in time");
  return future.get();
}

// Options for a test server: loopback, free port, demo machines on, small fast pictures.
inline Options test_options() {
  Options o;
  o.address = "127.0.0.1";
  o.port = 0;
  o.demo = true;
  o.agent.width = 64;
  o.agent.height = 48;
  o.agent.fps = 10;
  o.agent.key_wait_ms = 2000;
  return o;
}

class TestServer {
 public:
  explicit TestServer(Options options = test_options()) : server_(std::move(options)) {
    if (Status s = server_.start(); !s) throw std::runtime_error("server did not start: " + s.error());
    thread_ = std::thread([this] { server_.run(); });
  }
  ~TestServer() {
    server_.stop();
    thread_.join();
  }
  std::uint16_t port() const { return server_.port(); }
  AccountStore& accounts() { return server_.accounts(); }

 private:
  DevServer server_;
  std::thread thread_;
};

struct HttpResult {
  unsigned status = 0;
  json body;  // null when the body is not JSON
};

inline HttpResult http_call(std::uint16_t port, http::verb method, const std::string& target,
                            const std::optional<json>& body = std::nullopt,
                            const std::optional<std::string>& token = std::nullopt,
                            const std::optional<std::string>& raw_body = std::nullopt) {
  asio::io_context io;
  auto task = [&]() -> asio::awaitable<HttpResult> {
    beast::tcp_stream stream(co_await asio::this_coro::executor);
    co_await stream.async_connect(asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), port),
                                  asio::use_awaitable);
    http::request<http::string_body> req{method, target, 11};
    req.set(http::field::host, "127.0.0.1");
    if (token) req.set(http::field::authorization, "Bearer " + *token);
    if (body || raw_body) {
      req.set(http::field::content_type, "application/json");
      req.body() = raw_body ? *raw_body : body->dump();
    }
    req.prepare_payload();
    co_await http::async_write(stream, req, asio::use_awaitable);
    beast::flat_buffer buffer;
    http::response<http::string_body> res;
    co_await http::async_read(stream, buffer, res, asio::use_awaitable);
    HttpResult out;
    out.status = res.result_int();
    out.body = json::parse(res.body(), nullptr, false);
    if (out.body.is_discarded()) out.body = nullptr;
    co_return out;
  };
  return run_bounded(io, task());
}

// Registers a fresh account and signs in; returns the token.
inline std::string sign_up(std::uint16_t port, const std::string& username, const std::string& password = "secret-pw") {
  const HttpResult reg = http_call(port, http::verb::post, "/api/auth/register",
                                   json{{"email", username + "@example.com"}, {"password", password},
                                        {"username", username}});
  if (reg.status != 201) throw std::runtime_error("register failed: " + std::to_string(reg.status));
  const HttpResult login =
      http_call(port, http::verb::post, "/api/auth/login", json{{"password", password}, {"username", username}});
  if (login.status != 200) throw std::runtime_error("login failed: " + std::to_string(login.status));
  return login.body.at("token").get<std::string>();
}

// Id of the account's first machine with the given online state.
inline std::string machine_id(std::uint16_t port, const std::string& token, bool online) {
  const HttpResult list = http_call(port, http::verb::get, "/api/machines", std::nullopt, token);
  for (const json& m : list.body) {
    if (m.at("is_online").get<bool>() == online) return m.at("id").get<std::string>();
  }
  throw std::runtime_error("no such machine");
}

inline std::string create_session(std::uint16_t port, const std::string& token) {
  const HttpResult res = http_call(port, http::verb::post, "/api/sessions/create",
                                   json{{"machine_id", machine_id(port, token, true)}}, token);
  if (res.status != 200) throw std::runtime_error("session create failed: " + std::to_string(res.status));
  return res.body.at("session_id").get<std::string>();
}

// A viewer-side WebSocket client: each call is one bounded step.
class WsClient {
 public:
  explicit WsClient(std::uint16_t port) : port_(port), ws_(io_) {}

  // The HTTP status of the handshake answer: 101 when the upgrade was accepted.
  unsigned connect(const std::string& target) {
    auto task = [&]() -> asio::awaitable<unsigned> {
      co_await beast::get_lowest_layer(ws_).async_connect(
          asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), port_), asio::use_awaitable);
      websocket::response_type res;
      // A refused upgrade is an answer too: its status is what the caller wants.
      co_await ws_.async_handshake(res, "127.0.0.1", target, asio::as_tuple(asio::use_awaitable));
      ws_.binary(true);
      co_return res.result_int();
    };
    return run_bounded(io_, task());
  }

  // The next message, or the error that ended the connection.
  struct Read {
    boost::system::error_code error;
    Bytes data;
    bool text = false;
  };
  Read read() {
    auto task = [&]() -> asio::awaitable<Read> {
      beast::flat_buffer buffer;
      auto [ec, n] = co_await ws_.async_read(buffer, asio::as_tuple(asio::use_awaitable));
      Read out;
      out.error = ec;
      const auto data = buffer.cdata();
      const auto* p = static_cast<const std::uint8_t*>(data.data());
      out.data.assign(p, p + data.size());
      out.text = !ec && ws_.got_text();
      co_return out;
    };
    return run_bounded(io_, task());
  }
  // The next message; fails the step when the connection ends instead.
  Bytes read_message() {
    Read r = read();
    if (r.error) throw std::runtime_error("connection ended: " + r.error.message());
    return std::move(r.data);
  }

  // Beast's keep-alive, as a viewer uses it: a ping after half of `idle` without data, and the
  // read fails with beast::error::timeout when nothing at all arrives for `idle`.
  void keep_alive(std::chrono::steady_clock::duration idle) {
    websocket::stream_base::timeout limits{};
    limits.handshake_timeout = kStepLimit;
    limits.idle_timeout = idle;
    limits.keep_alive_pings = true;
    ws_.set_option(limits);
  }

  void write(ByteView message) {
    auto task = [&]() -> asio::awaitable<void> {
      co_await ws_.async_write(asio::buffer(message.data(), message.size()), asio::use_awaitable);
    };
    run_bounded(io_, task());
  }

 private:
  std::uint16_t port_;
  asio::io_context io_;
  websocket::stream<beast::tcp_stream> ws_;
};

inline std::string viewer_target(const std::string& session_id, const std::string& token) {
  return "/ws/viewer?session_id=" + session_id + "&token=" + token;
}

}  // namespace velmora::devserver::testing
