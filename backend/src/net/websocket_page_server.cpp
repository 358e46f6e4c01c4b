/*
 * Serves the page's input events and its live stream over loopback WebSockets, told apart by the
 * request's path. start() opens the socket and spawns the accept loop, which runs serve() for each
 * connection on a strand of its own; after the checks and the handshake, serve() goes on in
 * take_input() or feed_stream(). The stream branch moves the WebSocket into a shared
 * SocketFeedSink, which the feed writes to from outside while read_reports() reads the page's
 * counts on the strand. Writes and closes must reach that strand before they touch the WebSocket
 * or the sink's plain flags.
 */
#include "net/websocket_page_server.hpp"

#include "base/log.hpp"
#include "base/ascii_case.hpp"
#include "base/secret_text.hpp"
#include "protocol/messages.hpp"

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

#include <atomic>
#include <exception>
#include <functional>
#include <vector>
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

constexpr std::string_view kProtocolPrefix = "velmora-page.";
constexpr std::string_view kInputTarget = "/input";
constexpr std::string_view kStreamTarget = "/stream";
// The size of one u64; read_reports() ignores a message of any other length.
constexpr std::size_t kReportBytes = 8;
// A longer request header makes the read in serve() fail, which ends the connection without an
// answer.
constexpr std::size_t kHeaderMax = 8 * 1024;

// An empty result stands for a failed random source. Returning the prefix alone would hide that
// from start() and give a name that is no secret.
std::string random_protocol() {
  std::string secret = random_hex(32);
  return secret.empty() ? secret : std::string(kProtocolPrefix) + secret;
}

// Whether the comma-separated list of sub-protocols names ours.
bool asks_for(std::string_view offered, std::string_view protocol) {
  // The scan goes through the whole list even after a match. For "a, NAME" it compares "a", then "
  // NAME" trimmed to "NAME".
  bool found = false;
  while (!offered.empty()) {
    const auto comma = offered.find(',');
    found |= same_secret(ascii_trim(offered.substr(0, comma)), protocol);
    // The last item has no comma; going on would add 1 to npos, remove nothing and loop for ever.
    if (comma == std::string_view::npos) break;
    offered.remove_prefix(comma + 1);
  }
  return found;
}

using Request = http::request<http::empty_body>;

// Why a request may not open a connection; empty when it may. Never names the secret.
std::string_view refusal(const Request& request, const PageServerOptions& options, std::string_view protocol) {
  if (!websocket::is_upgrade(request)) return "not a WebSocket upgrade";
  const std::string_view target(request.target());
  // serve() relies on this test: once a request has passed, a target other than /stream can only
  // be /input.
  if (target != kInputTarget && target != kStreamTarget) return "unknown target";
  if (std::string_view(request[http::field::origin]) != options.allowed_origin) return "foreign origin";
  if (!asks_for(std::string_view(request[http::field::sec_websocket_protocol]), protocol)) return "wrong protocol";
  return {};
}

using Socket = websocket::stream<beast::tcp_stream>;

// The page's end of a /stream connection, as a page feed's sink. The WebSocket lives on the
// connection's strand and the feed writes from its own, so each write and the close go over to
// it; the close waits for a write still going on, since a WebSocket takes one at a time.
class SocketFeedSink final : public FeedSink, public std::enable_shared_from_this<SocketFeedSink> {
 public:
  // Outgoing messages would be sent as text frames by default.
  explicit SocketFeedSink(Socket ws) : ws_(std::move(ws)) { ws_.binary(true); }

  // The caller stays suspended until the write is done, so the buffer list can go over by
  // reference; the bytes it points to must live as long. Nothing here queues writes, so the feed
  // must await one before it starts the next. False means that a close came first or the write
  // failed.
  asio::awaitable<bool> write(const std::vector<asio::const_buffer>& buffers) override {
    co_return co_await asio::co_spawn(ws_.get_executor(), write_here(shared_from_this(), buffers), use_awaitable);
  }

  void close() override {
    // Set before the post, so is_open() turns false at once, while the closing itself waits its
    // turn on the strand.
    open_ = false;
    asio::post(ws_.get_executor(), [self = shared_from_this()] { self->close_here(); });
  }

  bool is_open() const override { return open_; }

  // Reads the page's reports until the connection ends (which also takes the page's close
  // frame); on the connection's strand.
  asio::awaitable<void> read_reports(const std::function<void(std::uint64_t)>& report) {
    beast::flat_buffer message;
    for (;;) {
      // This read must stay pending even when no report is expected: Beast handles pongs and the
      // page's close frame only while reading.
      auto [error, size] = co_await ws_.async_read(message, asio::as_tuple(use_awaitable));
      if (error) break;
      // Text, other sizes and a missing `report` are passed over without ending the connection.
      if (ws_.got_binary() && size == kReportBytes && report) {
        // For example, the bytes 00 10 00 00 00 00 00 00 report 4096 bytes taken.
        report(protocol::read_u64(ByteView(static_cast<const std::uint8_t*>(message.cdata().data()), size), 0));
      }
      message.consume(message.size());
    }
    // However the connection ended, the feed can now see through is_open() that its page is gone.
    open_ = false;
  }

 private:
  static awaitable<bool> write_here(std::shared_ptr<SocketFeedSink> self,
                                    const std::vector<asio::const_buffer>& buffers) {
    // Tested on the strand, so no write can start once close_here() has run there.
    if (self->close_wanted_) co_return false;
    // The strand is free for other work during the await below; the flag tells a close_here() that
    // runs meanwhile to leave the WebSocket alone.
    self->writing_ = true;
    auto [error, ignored] = co_await self->ws_.async_write(buffers, asio::as_tuple(use_awaitable));
    self->writing_ = false;
    // Does the close that was put off during the write. The result is still true if the write
    // itself went through.
    if (self->close_wanted_) self->close_here();
    co_return !error;
  }

  // Starts the closing handshake at most once. A close during a write sets close_wanted_ and
  // returns; write_here() then calls again with writing_ false, and that call closes. Later calls
  // stop at closing_.
  void close_here() {
    close_wanted_ = true;
    if (writing_ || closing_) return;
    closing_ = true;
    // The handler does nothing with the result but holds the sink, and so the WebSocket, until the
    // handshake is over.
    ws_.async_close(websocket::close_code::normal, [self = shared_from_this()](beast::error_code) {});
  }

  Socket ws_;
  // Atomic because close() and is_open() are called from outside the strand.
  std::atomic<bool> open_ = true;
  // On the connection's strand only.
  bool writing_ = false;
  // A close was asked for: new writes are turned away, though one may still be finishing.
  bool close_wanted_ = false;
  // async_close has been started and must not be started again.
  bool closing_ = false;
};

// Options, handlers and protocol name do not change after construction, so the connections'
// strands read them without a lock. The handlers may be called from several connections at the
// same time if the executor has several threads.
class PageServer final : public WebSocketPageServer, public std::enable_shared_from_this<PageServer> {
 public:
  PageServer(asio::any_io_executor executor, PageServerOptions options, PageServerHandlers handlers,
             std::string protocol)
      : executor_(std::move(executor)),
        acceptor_(asio::make_strand(executor_)),
        options_(std::move(options)),
        handlers_(std::move(handlers)),
        protocol_(std::move(protocol)) {}

  bool listen() {
    boost::system::error_code error;
    // Port 0 lets the system choose; the real number is read back after the bind.
    const tcp::endpoint loopback(asio::ip::address_v4::loopback(), 0);
    acceptor_.open(loopback.protocol(), error);
    if (!error) acceptor_.bind(loopback, error);
    if (!error) acceptor_.listen(asio::socket_base::max_listen_connections, error);
    if (error) {
      log::get(log::kHost)->warn("Page socket not opened: {}", error.message());
      return false;
    }
    port_ = acceptor_.local_endpoint().port();
    // The address the page connects to, without a path. It is not the Origin header that refusal()
    // checks.
    origin_ = "ws://127.0.0.1:" + std::to_string(port_);
    return true;
  }

  void run() {
    // Passing shared ownership to the loop keeps the server alive until the acceptor is closed,
    // even if the caller lets go of it.
    asio::co_spawn(acceptor_.get_executor(), accept_all(shared_from_this()), asio::detached);
  }

  const std::string& origin() const override { return origin_; }
  const std::string& protocol() const override { return protocol_; }
  std::uint16_t port() const override { return port_; }

  void stop() override {
    // Closing on the acceptor's strand keeps it from racing with the accept loop, whose pending
    // accept then ends with operation_aborted.
    asio::post(acceptor_.get_executor(), [self = shared_from_this(), this] {
      boost::system::error_code ignored;
      acceptor_.close(ignored);
    });
  }

 private:
  static awaitable<void> accept_all(std::shared_ptr<PageServer> self) {
    for (;;) {
      auto [error, socket] = co_await self->acceptor_.async_accept(asio::make_strand(self->executor_),
                                                                   asio::as_tuple(use_awaitable));
      // An accept may have succeeded just before the close ran, so the acceptor's state is tested
      // as well as the error.
      if (error == asio::error::operation_aborted || !self->acceptor_.is_open()) co_return;
      if (error) continue;
      const auto executor = socket.get_executor();
      // async_accept in serve() throws when the handshake fails; the empty handler keeps that to
      // this one connection.
      asio::co_spawn(executor, serve(self, std::move(socket)), [](std::exception_ptr) {});
    }
  }

  static awaitable<void> serve(std::shared_ptr<PageServer> self, tcp::socket socket) {
    // Every message is wanted at once: none waits to be joined with the next.
    boost::system::error_code ignored_option;
    // A failure here costs only some delay, so the connection goes on regardless.
    socket.set_option(tcp::no_delay(true), ignored_option);
    beast::tcp_stream stream(std::move(socket));
    beast::flat_buffer buffer;
    http::request_parser<http::empty_body> parser;
    parser.header_limit(kHeaderMax);
    stream.expires_after(self->options_.handshake_timeout);
    auto [read_error, ignored] = co_await http::async_read(stream, buffer, parser, asio::as_tuple(use_awaitable));
    if (read_error) co_return;
    Request request = parser.release();

    if (const std::string_view why = refusal(request, self->options_, self->protocol_); !why.empty()) {
      log::get(log::kHost)->warn("Page socket: refused a connection ({})", why);
      http::response<http::string_body> answer{http::status::forbidden, request.version()};
      answer.set(http::field::connection, "close");
      answer.prepare_payload();
      // The outcome does not matter: the coroutine ends either way, and destroying the stream
      // closes the socket.
      co_await http::async_write(stream, answer, asio::as_tuple(use_awaitable));
      co_return;
    }

    // Otherwise the deadline for the request would go on running and cut the open WebSocket.
    stream.expires_never();  // the WebSocket's own timeouts take over
    Socket ws(std::move(stream));
    // With the default of 15 seconds, a silent page is pinged after 7.5 seconds and cut at 15.
    ws.set_option(websocket::stream_base::timeout{self->options_.handshake_timeout, self->options_.idle_timeout,
                                                  /*keep_alive_pings=*/true});
    // The answer has to name the sub-protocol the page asked for, or the browser fails the
    // connection. The callback is used during the accept below, while `self` keeps the string
    // alive.
    ws.set_option(websocket::stream_base::decorator([&protocol = self->protocol_](websocket::response_type& answer) {
      answer.set(http::field::sec_websocket_protocol, protocol);
    }));
    ws.read_message_max(self->options_.message_max);
    co_await ws.async_accept(request, use_awaitable);
    if (std::string_view(request.target()) == kStreamTarget) {
      // The feed may hold the sink longer than this coroutine runs, so the WebSocket is handed
      // over; take_input() merely borrows it from this frame.
      co_await feed_stream(self, std::move(ws));
    } else {
      co_await take_input(self, ws);
    }
  }

  static awaitable<void> take_input(std::shared_ptr<PageServer> self, Socket& ws) {
    log::get(log::kHost)->info("Input socket connected");
    beast::flat_buffer message;
    for (;;) {
      auto [error, size] = co_await ws.async_read(message, asio::as_tuple(use_awaitable));
      if (error) break;
      // Without a handler the messages are still read and dropped, so the page's close is noticed.
      if (ws.got_binary() && self->handlers_.input) {
        const auto* data = static_cast<const std::uint8_t*>(message.cdata().data());
        self->handlers_.input(Bytes(data, data + size));
      }
      // Empties the buffer, so that the next message starts at data() and `size` again covers all
      // it holds.
      message.consume(message.size());
    }
    log::get(log::kHost)->info("Input socket closed");
  }

  static awaitable<void> feed_stream(std::shared_ptr<PageServer> self, Socket ws) {
    log::get(log::kHost)->info("Stream socket connected");
    auto sink = std::make_shared<SocketFeedSink>(std::move(ws));
    std::function<void(std::uint64_t)> report;
    // The handler gets the sink before the first read, so the feed may already be writing when
    // reports start to arrive. Without a handler the page sees a normal close, and `report` stays
    // empty.
    if (self->handlers_.open_stream) report = self->handlers_.open_stream(sink);
    else sink->close();
    co_await sink->read_reports(report);
    log::get(log::kHost)->info("Stream socket closed");
  }

  // Must stay ahead of acceptor_: members are initialized in this order, and the acceptor's strand
  // is made from it.
  asio::any_io_executor executor_;
  tcp::acceptor acceptor_;
  PageServerOptions options_;
  PageServerHandlers handlers_;
  std::string protocol_;
  std::string origin_;
  std::uint16_t port_ = 0;
};

}  // namespace

// The name is made first, so a missing random source is found before a socket is opened. The
// server must be owned by a shared_ptr before run(), which calls shared_from_this().
std::shared_ptr<WebSocketPageServer> WebSocketPageServer::start(asio::any_io_executor executor,
                                                                PageServerOptions options, PageServerHandlers handlers) {
  std::string protocol = random_protocol();
  if (protocol.empty()) {
    log::get(log::kHost)->warn("Page socket not opened: no random source");
    return nullptr;
  }
  auto server = std::make_shared<PageServer>(std::move(executor), std::move(options), std::move(handlers),
                                              std::move(protocol));
  if (!server->listen()) return nullptr;
  server->run();
  return server;
}

}  // namespace velmora::net
