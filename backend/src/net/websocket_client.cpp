#include "net/websocket_client.hpp"

#include "base/failures.hpp"
#include "net/proxy.hpp"
#include "net/tls_peer.hpp"
#include "net/websocket_tunnel.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <chrono>
#include <exception>
#include <utility>
#include <variant>

namespace velmora::net {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
using asio::awaitable;
using asio::use_awaitable;

constexpr auto kAsTuple = asio::as_tuple(use_awaitable);

// A read buffer that once held a huge message is given back rather than kept for good.
constexpr std::size_t kKeptReadCapacity = std::size_t{8} << 20;

using PlainWs = websocket::stream<beast::tcp_stream>;
using TlsWs = websocket::stream<beast::ssl_stream<beast::tcp_stream>>;

Error error_from(const beast::error_code& ec) { return fail(ec.message()); }

bool is_ip_literal(const std::string& host) {
  beast::error_code ec;
  asio::ip::make_address(host, ec);
  return !ec;
}

bool is_timeout(const beast::error_code& ec) {
  return ec == beast::error::timeout || ec == asio::error::timed_out;
}

Error timed_out() { return fail(asio::error::make_error_code(asio::error::timed_out).message()); }

template <class Ws>
class Connection final : public WebSocketConnection {
 public:
  template <class... StreamArgs>
  Connection(Strand strand, const ConnectOptions& options, std::unique_ptr<ssl::context> tls,
             StreamArgs&... stream_args)
      : WebSocketConnection(strand, options), tls_(std::move(tls)), ws_(strand, stream_args...) {}

  static constexpr bool kSecure = !std::is_same_v<Ws, PlainWs>;

  awaitable<Status> connect(WebSocketUrl url, std::optional<ProxyChoice> proxy, ConnectOptions options) {
    // One limit for resolve, TCP, TLS and the upgrade together: the TCP stream's expiry is a
    // point in time that every operation below it shares.
    const auto deadline = std::chrono::steady_clock::now() + options.handshake_timeout;
    beast::get_lowest_layer(ws_).expires_at(deadline);
    Status status = co_await run_handshakes(url, proxy, deadline);
    if (!status.ok()) co_return status;
    beast::get_lowest_layer(ws_).expires_never();

    // From here on Beast watches the connection: a peer that stays silent gets a ping after
    // half the idle time and the read fails when nothing at all came back by the full time.
    // The handshake limit also bounds a closing handshake.
    websocket::stream_base::timeout limits{};
    limits.handshake_timeout = options.handshake_timeout;
    limits.idle_timeout = options.idle_timeout;
    limits.keep_alive_pings = true;
    ws_.set_option(limits);
    ws_.read_message_max(options.read_message_max);
    start_writer();
    co_return Status{};
  }

  awaitable<ReadItem> read() override {
    if (strand().running_in_this_thread()) co_return co_await read_on_strand();
    co_return co_await asio::co_spawn(strand(), hop_read(shared_from_this()), use_awaitable);
  }

 protected:
  awaitable<Status> write_on_strand(ByteView message) override {
    auto [ec, written] = co_await ws_.async_write(asio::buffer(message.data(), message.size()), kAsTuple);
    if (ec) co_return error_from(ec);
    co_return Status{};
  }

  awaitable<void> close_on_strand() override {
    // is_open() is false once either side has begun closing; a second close frame would break
    // the protocol, so only an open stream gets one.
    if (!ws_.is_open()) co_return;
    (void)co_await ws_.async_close(websocket::close_reason{}, kAsTuple);
  }

  void cut_on_strand() override { beast::get_lowest_layer(ws_).close(); }

 private:
  static awaitable<ReadItem> hop_read(std::shared_ptr<WebSocketConnection> self) {
    co_return co_await static_cast<Connection&>(*self).read_on_strand();
  }

  // The resolver is the one step the TCP stream's expiry does not cover.
  awaitable<Result<asio::ip::tcp::resolver::results_type>> resolve(const std::string& host, const std::string& port,
                                                                    std::chrono::steady_clock::time_point deadline) {
    using namespace asio::experimental::awaitable_operators;
    asio::ip::tcp::resolver resolver(strand());
    asio::steady_timer timer(strand(), deadline);
    auto outcome = co_await (resolver.async_resolve(host, port, kAsTuple) || timer.async_wait(kAsTuple));
    if (outcome.index() == 1) co_return timed_out();
    auto [ec, endpoints] = std::get<0>(std::move(outcome));
    if (ec) co_return error_from(ec);
    co_return endpoints;
  }

  // A failure after the deadline is the deadline's, whatever layer noticed it.
  static Error handshake_error(const beast::error_code& ec, std::chrono::steady_clock::time_point deadline) {
    if (is_timeout(ec) || std::chrono::steady_clock::now() >= deadline) return timed_out();
    return error_from(ec);
  }

  // TCP to the relay, or to the proxy and through its tunnel to the relay.
  awaitable<Status> open_tcp(const WebSocketUrl& url, const std::optional<ProxyChoice>& proxy,
                             std::chrono::steady_clock::time_point deadline) {
    auto endpoints = co_await resolve(proxy ? proxy->host : url.host, proxy ? proxy->port : url.port, deadline);
    if (!endpoints.ok()) co_return proxy ? fail(proxy_unreachable(*proxy, endpoints.error())) : Error{endpoints.error()};
    auto [connect_ec, endpoint] = co_await beast::get_lowest_layer(ws_).async_connect(*endpoints, kAsTuple);
    if (connect_ec && proxy) co_return fail(proxy_unreachable(*proxy, handshake_error(connect_ec, deadline).message));
    if (connect_ec) co_return handshake_error(connect_ec, deadline);
    if (proxy) co_return co_await open_tunnel(beast::get_lowest_layer(ws_), *proxy, url.host, url.port);
    co_return Status{};
  }

  awaitable<Status> run_handshakes(const WebSocketUrl& url, const std::optional<ProxyChoice>& proxy,
                                   std::chrono::steady_clock::time_point deadline) {
    if (Status tcp = co_await open_tcp(url, proxy, deadline); !tcp.ok()) co_return tcp;
    // Input events are a few dozen bytes each; they must not wait for the previous one's ACK.
    beast::error_code ignored;
    beast::get_lowest_layer(ws_).socket().set_option(asio::ip::tcp::no_delay(true), ignored);

    if constexpr (kSecure) {
      auto& tls = ws_.next_layer();
      if (!is_ip_literal(url.host) && !SSL_set_tlsext_host_name(tls.native_handle(), url.host.c_str())) {
        co_return error_from(beast::error_code(static_cast<int>(::ERR_get_error()), asio::error::get_ssl_category()));
      }
      // The host is checked inside the chain's verification, as the HTTP client has it checked.
      if (!expect_peer(SSL_get0_param(tls.native_handle()), url.host)) co_return fail("URL host is not valid");
      auto [tls_ec] = co_await tls.async_handshake(ssl::stream_base::client, kAsTuple);
      if (tls_ec) {
        // OpenSSL's own words say which check refused the certificate.
        const long verified = SSL_get_verify_result(tls.native_handle());
        if (verified != X509_V_OK && std::chrono::steady_clock::now() < deadline) {
          co_return fail(certificate_problem(verified));
        }
        co_return handshake_error(tls_ec, deadline);
      }
    }

    ws_.set_option(websocket::stream_base::decorator(
        [](websocket::request_type& request) { request.set(beast::http::field::user_agent, "Velmora"); }));
    ws_.auto_fragment(false);
    ws_.binary(true);
    websocket::response_type response;
    auto [ws_ec] = co_await ws_.async_handshake(response, url.host_header(), url.target, kAsTuple);
    // The page tells an expired sign-in by the first text, and a relay that no longer knows
    // the session by the status at the end of the second.
    if (ws_ec == websocket::error::upgrade_declined && response.result() == beast::http::status::unauthorized) {
      co_return fail(Failure::kUnauthorized);
    }
    if (ws_ec == websocket::error::upgrade_declined) {
      co_return fail(Failure::kUpgradeRefused, {ws_ec.message(), std::to_string(response.result_int())});
    }
    if (ws_ec) co_return handshake_error(ws_ec, deadline);
    co_return Status{};
  }

  awaitable<ReadItem> read_on_strand() {
    using Kind = ReadItem::Kind;
    if (!ws_.is_open()) {
      if (closing()) co_return ReadItem{Kind::kClosed, {}, {}};
      // A failed write (or its time limit) can end the stream between two reads: the next read
      // still tells why, once.
      if (std::exchange(end_told_, true)) co_return ReadItem{Kind::kEnded, {}, {}};
      co_return ReadItem{Kind::kFailed, {}, mark_ended("connection ended")};
    }
    buffer_.clear();
    auto [ec, size] = co_await ws_.async_read(buffer_, kAsTuple);
    if (ec) {
      end_told_ = true;
      // A closing handshake we started ends a pending read with operation_aborted once the
      // peer has answered, and so does a connection we cut; that is the normal end.
      if (ec == websocket::error::closed || (closing() && ec == asio::error::operation_aborted)) {
        mark_ended(ec.message());
        co_return ReadItem{Kind::kClosed, {}, {}};
      }
      if (ec == websocket::error::message_too_big) {
        co_return ReadItem{Kind::kFailed, {}, mark_ended("message over the limit of " + std::to_string(ws_.read_message_max()) + " bytes")};
      }
      // A write that timed out cut the connection: its reason is the one to tell.
      co_return ReadItem{Kind::kFailed, {}, mark_ended(ec.message())};
    }
    if (!ws_.got_binary()) co_return ReadItem{Kind::kText, {}, {}};
    const auto* begin = static_cast<const std::uint8_t*>(buffer_.data().data());
    ReadItem item{Kind::kBinary, Bytes(begin, begin + buffer_.size()), {}};
    buffer_.clear();
    if (buffer_.capacity() > kKeptReadCapacity) buffer_.shrink_to_fit();
    co_return item;
  }

  std::unique_ptr<ssl::context> tls_;  // outlives ws_, which refers to it
  Ws ws_;
  beast::flat_buffer buffer_;
  bool end_told_ = false;  // a read has reported the end
};

Result<std::unique_ptr<ssl::context>> make_tls_context() {
  auto context = std::make_unique<ssl::context>(ssl::context::tls_client);
  if (!use_system_trust(context->native_handle())) {
    return error_from(beast::error_code(static_cast<int>(::ERR_get_error()), asio::error::get_ssl_category()));
  }
  beast::error_code ec;
  context->set_verify_mode(ssl::verify_peer, ec);
  if (ec) return error_from(ec);
  return context;
}

template <class Ws, class... StreamArgs>
awaitable<Result<std::shared_ptr<WebSocketConnection>>> connect_with(WebSocketConnection::Strand strand,
                                                                      WebSocketUrl url, std::optional<ProxyChoice> proxy,
                                                                      ConnectOptions options,
                                                                      std::unique_ptr<ssl::context> tls,
                                                                      StreamArgs&... stream_args) {
  auto connection = std::make_shared<Connection<Ws>>(strand, options, std::move(tls), stream_args...);
  Status status = co_await asio::co_spawn(strand, connection->connect(std::move(url), std::move(proxy), options), use_awaitable);
  if (!status.ok()) co_return fail(status.error());
  co_return std::shared_ptr<WebSocketConnection>(std::move(connection));
}

}  // namespace

WebSocketConnection::WebSocketConnection(Strand strand, const ConnectOptions& options)
    : strand_(std::move(strand)),
      outgoing_(strand_, options.send_queue_messages),
      write_timeout_(options.write_timeout),
      send_queue_max_(options.send_queue_max),
      write_expiry_(strand_) {}

void WebSocketConnection::start_writer() {
  asio::co_spawn(strand_, write_all(shared_from_this()), asio::detached);
}

const std::string& WebSocketConnection::mark_ended(std::string why) {
  if (!ended_.load(std::memory_order_relaxed)) {
    end_reason_ = std::move(why);
    ended_.store(true, std::memory_order_release);
    // What still waits is of no use now; the writer stops.
    outgoing_.close();
  }
  return end_reason_;
}

Status WebSocketConnection::send_binary(Bytes message) {
  if (ended_.load(std::memory_order_acquire)) return fail(end_reason_);
  if (closing()) return fail("the connection is closing");
  const std::size_t size = message.size();
  std::size_t queued = queued_bytes_.load();
  do {
    if (queued > 0 && queued + size > send_queue_max_) return fail("too much data waiting to be sent");
  } while (!queued_bytes_.compare_exchange_weak(queued, queued + size));
  if (outgoing_.try_send(boost::system::error_code{}, Outgoing{std::move(message), false})) return Status{};
  queued_bytes_.fetch_sub(size);
  if (ended_.load(std::memory_order_acquire)) return fail(end_reason_);
  if (closing()) return fail("the connection is closing");
  return fail("too much data waiting to be sent");
}

void WebSocketConnection::close() {
  if (closing_.exchange(true, std::memory_order_acq_rel)) return;
  auto self = shared_from_this();
  // What is queued, the write under way included, gets a moment more.
  asio::post(strand_, [self] {
    self->close_by_ = std::chrono::steady_clock::now() + kCloseBehindWrite;
    if (self->write_expiry_.expiry() > *self->close_by_) self->write_expiry_.expires_at(*self->close_by_);
  });
  // Behind what is queued; never refused for want of room.
  outgoing_.async_send(boost::system::error_code{}, Outgoing{{}, true}, [self](boost::system::error_code) {});
}

awaitable<void> WebSocketConnection::write_all(std::shared_ptr<WebSocketConnection> self) {
  for (;;) {
    auto [ec, outgoing] = co_await self->outgoing_.async_receive(kAsTuple);
    if (ec) co_return;  // the connection has ended
    if (outgoing.close) {
      self->outgoing_.close();
      co_await self->close_on_strand();
      co_return;
    }
    // Past the close's moment, what still waits is dropped.
    if (!self->close_by_ || std::chrono::steady_clock::now() < *self->close_by_) {
      const Status written = co_await self->write_one(outgoing.message);
      if (!written.ok()) {
        // A frame cut short leaves the stream unusable; the reader learns why.
        self->mark_ended(written.error());
        self->cut_on_strand();
      }
    }
    self->queued_bytes_.fetch_sub(outgoing.message.size());
  }
}

awaitable<Status> WebSocketConnection::write_one(ByteView message) {
  using namespace asio::experimental::awaitable_operators;
  // Our own limit, apart from the idle one that every arriving byte renews.
  write_expiry_.expires_after(write_timeout_);
  if (close_by_ && *close_by_ < write_expiry_.expiry()) write_expiry_.expires_at(*close_by_);
  auto outcome = co_await (write_on_strand(message) || expire_write());
  if (outcome.index() == 0) co_return std::get<0>(std::move(outcome));
  co_return fail(end_reason_);  // set by expire_write
}

awaitable<void> WebSocketConnection::expire_write() {
  for (;;) {
    auto [ec] = co_await write_expiry_.async_wait(kAsTuple);
    // The write ended first.
    if ((co_await asio::this_coro::cancellation_state).cancelled() != asio::cancellation_type::none) co_return;
    if (!ec) break;
    // A close brought the expiry nearer: wait for the new one.
  }
  // A close frame would wait behind the write, which may never finish.
  mark_ended(closing() ? "the connection is closing" : "write timed out");
  cut_on_strand();
}

awaitable<Result<std::shared_ptr<WebSocketConnection>>> connect_websocket(std::string url, ConnectOptions options) {
  auto parsed = parse_websocket_url(url);
  if (!parsed.ok()) co_return fail(parsed.error());
  auto proxy = proxy_for(parsed->secure ? "wss" : "ws", parsed->host);
  if (!proxy.ok()) co_return fail(proxy.error());
  auto strand = asio::make_strand(co_await asio::this_coro::executor);
  try {
    if (!parsed->secure) {
      co_return co_await connect_with<PlainWs>(strand, std::move(parsed).value(), std::move(proxy).value(), options, nullptr);
    }
    auto tls = make_tls_context();
    if (!tls.ok()) co_return fail(tls.error());
    ssl::context& context = **tls;
    co_return co_await connect_with<TlsWs>(strand, std::move(parsed).value(), std::move(proxy).value(), options,
                                           std::move(tls).value(), context);
  } catch (const std::exception& e) {
    co_return fail(e.what());
  }
}

}  // namespace velmora::net
