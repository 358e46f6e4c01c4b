/*
 * Accepts WebSocket connections on loopback and passes the bytes of their binary messages to one
 * callback. start() makes the secret protocol name, opens the listening socket and spawns the
 * accept loop. The loop gives each accepted socket a strand and a coroutine of its own, which
 * reads the upgrade request, checks it with refusal(), finishes the handshake and then reads until
 * an error. Name, URL and port are settled before the loop starts and only read afterwards. The
 * coroutines share ownership of the server, so it can outlive the caller's pointer.
 */
#include "net/websocket_input_server.hpp"

#include "base/log.hpp"
#include "base/random_hex.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/beast/websocket/rfc6455.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <openssl/crypto.h>

#include <exception>
#include <string_view>
#include <utility>

namespace velmora::net {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using asio::awaitable;
using asio::ip::tcp;
using asio::use_awaitable;

constexpr std::string_view kProtocolPrefix = "velmora-input.";
constexpr std::string_view kTarget = "/input";
// A request header beyond these 8192 bytes fails the read, and the connection is dropped without
// an answer.
constexpr std::size_t kHeaderMax = 8 * 1024;

// Empty when random_hex gives nothing: the bare prefix would be a name anyone could guess, so
// start() must be able to tell the failure.
std::string random_protocol() {
  std::string secret = random_hex(32);
  return secret.empty() ? secret : std::string(kProtocolPrefix) + secret;
}

// The sizes must match first, since CRYPTO_memcmp reads expected.size() bytes from both sides. Its
// running time does not depend on where the bytes differ, so timing tells nothing about a partly
// right guess.
bool same_secret(std::string_view given, std::string_view expected) {
  return given.size() == expected.size() && CRYPTO_memcmp(given.data(), expected.data(), expected.size()) == 0;
}

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// Whether the comma-separated list of sub-protocols names ours.
bool asks_for(std::string_view offered, std::string_view protocol) {
  // A match does not end the scan, and |= still calls same_secret afterwards. With "chat, NAME"
  // the first round compares "chat" and the second " NAME" without its leading space.
  bool found = false;
  while (!offered.empty()) {
    const auto comma = offered.find(',');
    found |= same_secret(trimmed(offered.substr(0, comma)), protocol);
    // Needed before the step below: npos + 1 wraps to 0, so nothing would be removed and the loop
    // would never end.
    if (comma == std::string_view::npos) break;
    offered.remove_prefix(comma + 1);
  }
  return found;
}

using Request = http::request<http::empty_body>;

// Why a request may not open an input connection; empty when it may. Never names the secret.
std::string_view refusal(const Request& request, const InputServerOptions& options, std::string_view protocol) {
  if (!websocket::is_upgrade(request)) return "not a WebSocket upgrade";
  // The whole target is compared, so "/input?x=1" is refused too.
  if (std::string_view(request.target()) != kTarget) return "unknown target";
  // An absent header reads as an empty string, so it is refused like a foreign one as long as
  // allowed_origin is not empty.
  if (std::string_view(request[http::field::origin]) != options.allowed_origin) return "foreign origin";
  if (!asks_for(std::string_view(request[http::field::sec_websocket_protocol]), protocol)) return "wrong protocol";
  return {};
}

// The acceptor has one strand and each connection another, so deliver_ calls from two connections
// may overlap when the executor runs on several threads.
class InputServer final : public WebSocketInputServer {
 public:
  InputServer(asio::any_io_executor executor, InputServerOptions options, Deliver deliver, std::string protocol)
      : executor_(std::move(executor)),
        acceptor_(asio::make_strand(executor_)),
        options_(std::move(options)),
        deliver_(std::move(deliver)),
        protocol_(std::move(protocol)) {}

  // Must succeed before run(). Each step is skipped once one has failed, so `error` keeps the
  // first failure for the log.
  bool listen() {
    boost::system::error_code error;
    const tcp::endpoint loopback(asio::ip::address_v4::loopback(), 0);
    acceptor_.open(loopback.protocol(), error);
    if (!error) acceptor_.bind(loopback, error);
    if (!error) acceptor_.listen(asio::socket_base::max_listen_connections, error);
    if (error) {
      log::get(log::kHost)->warn("Input socket not opened: {}", error.message());
      return false;
    }
    // Bound with port 0, the socket has its real port only now; the URL is built from it.
    port_ = acceptor_.local_endpoint().port();
    url_ = "ws://127.0.0.1:" + std::to_string(port_) + std::string(kTarget);
    return true;
  }

  // The accept loop holds the server from here on, so dropping the pointer that start() returned
  // does not stop it; stop() does.
  void run() {
    asio::co_spawn(acceptor_.get_executor(), accept_all(std::static_pointer_cast<InputServer>(shared_from_this())),
                   asio::detached);
  }

  const std::string& url() const override { return url_; }
  const std::string& protocol() const override { return protocol_; }
  std::uint16_t port() const override { return port_; }

  void stop() override {
    // The acceptor may be touched on its strand only, so the close is posted there and stop()
    // returns before it has happened. Closing makes the pending accept finish with
    // operation_aborted.
    asio::post(acceptor_.get_executor(), [self = shared_from_this(), this] {
      boost::system::error_code ignored;
      acceptor_.close(ignored);
    });
  }

 private:
  static awaitable<void> accept_all(std::shared_ptr<InputServer> self) {
    for (;;) {
      auto [error, socket] = co_await self->acceptor_.async_accept(asio::make_strand(self->executor_),
                                                                   asio::as_tuple(use_awaitable));
      // The second test covers an accept that had already succeeded when the close ran: it carries
      // no error, yet the loop must end.
      if (error == asio::error::operation_aborted || !self->acceptor_.is_open()) co_return;
      if (error) continue;
      // Taken beforehand, because the call below moves the socket in one argument and the order of
      // evaluating arguments is unspecified.
      const auto executor = socket.get_executor();
      // An exception, such as a failed WebSocket handshake, ends this connection alone and is
      // dropped here.
      asio::co_spawn(executor, serve(self, std::move(socket)), [](std::exception_ptr) {});
    }
  }

  static awaitable<void> serve(std::shared_ptr<InputServer> self, tcp::socket socket) {
    beast::tcp_stream stream(std::move(socket));
    beast::flat_buffer buffer;
    http::request_parser<http::empty_body> parser;
    parser.header_limit(kHeaderMax);
    // One deadline for reading the request and, if it is refused, for writing the answer.
    stream.expires_after(self->options_.handshake_timeout);
    auto [read_error, ignored] = co_await http::async_read(stream, buffer, parser, asio::as_tuple(use_awaitable));
    if (read_error) co_return;
    Request request = parser.release();

    if (const std::string_view why = refusal(request, self->options_, self->protocol_); !why.empty()) {
      log::get(log::kHost)->warn("Input socket: refused a connection ({})", why);
      http::response<http::string_body> answer{http::status::forbidden, request.version()};
      answer.set(http::field::connection, "close");
      // Sets a Content-Length of 0, so the client knows that the answer is complete.
      answer.prepare_payload();
      co_await http::async_write(stream, answer, asio::as_tuple(use_awaitable));
      co_return;
    }

    // The deadline set above is still running and would cut a working connection once it passed.
    stream.expires_never();  // the WebSocket's own timeouts take over
    websocket::stream<beast::tcp_stream> ws(std::move(stream));
    // No idle limit and no pings: a page whose user types nothing may stay silent for as long as
    // it likes.
    ws.set_option(websocket::stream_base::timeout{self->options_.handshake_timeout, websocket::stream_base::none(),
                                                  false});
    // A browser drops a connection whose answer names none of the sub-protocols it asked for. The
    // reference stays valid because this coroutine holds `self`.
    ws.set_option(websocket::stream_base::decorator([&protocol = self->protocol_](websocket::response_type& answer) {
      answer.set(http::field::sec_websocket_protocol, protocol);
    }));
    ws.read_message_max(self->options_.message_max);
    co_await ws.async_accept(request, use_awaitable);
    log::get(log::kHost)->info("Input socket connected");

    beast::flat_buffer message;
    for (;;) {
      auto [error, size] = co_await ws.async_read(message, asio::as_tuple(use_awaitable));
      if (error) break;
      if (ws.got_binary()) {
        const auto* data = static_cast<const std::uint8_t*>(message.cdata().data());
        // The callback gets its own copy and runs before the next read starts, which keeps the
        // events of a connection in order.
        self->deliver_(Bytes(data, data + size));
      }
      // Without this the next message would be appended to the old one, and data() would still
      // point at the old bytes.
      message.consume(message.size());
    }
    log::get(log::kHost)->info("Input socket closed");
  }

  // Declared before acceptor_, whose initializer makes a strand from it.
  asio::any_io_executor executor_;
  tcp::acceptor acceptor_;
  InputServerOptions options_;
  Deliver deliver_;
  std::string protocol_;
  std::string url_;
  std::uint16_t port_ = 0;
};

}  // namespace

std::shared_ptr<WebSocketInputServer> WebSocketInputServer::start(asio::any_io_executor executor,
                                                                  InputServerOptions options, Deliver deliver) {
  std::string protocol = random_protocol();
  if (protocol.empty()) {
    log::get(log::kHost)->warn("Input socket not opened: no random source");
    return nullptr;
  }
  auto server = std::make_shared<InputServer>(std::move(executor), std::move(options), std::move(deliver),
                                               std::move(protocol));
  // Nothing has been spawned yet on failure, so returning destroys the server and its socket.
  if (!server->listen()) return nullptr;
  server->run();
  return server;
}

}  // namespace velmora::net
