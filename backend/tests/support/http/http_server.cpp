/*
 * Runs a scripted HTTP/1.1 server on a loopback port, with or without TLS, and records what
 * clients send to it. One background thread runs the io_context: an accept loop spawns a coroutine
 * per connection, which reads a request, records it, asks the script for a reply and writes it,
 * until either side closes. Calls from other threads reach the script, the observer and the
 * recorded data through the mutex. The hold state has no lock, so it is touched only on the server
 * thread, and releasing held replies is posted there.
 */
#include "support/http/http_server.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

#include <algorithm>
#include <cctype>
#include <thread>

namespace velmora::test {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using asio::ip::tcp;

namespace {

// Completions return their error as a tuple element instead of throwing, so each coroutine can
// test it and end quietly.
constexpr auto kUse = asio::as_tuple(asio::use_awaitable);
constexpr std::size_t kMaxHead = 64 * 1024;

// The size check must come first: this form of std::equal reads as many characters from b as a
// has. The unsigned char parameters keep std::tolower defined for bytes above 127.
bool same_name(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
           return std::tolower(x) == std::tolower(y);
         });
}

}  // namespace

// The first match in arrival order wins when a field is repeated. A field sent with an empty value
// gives an empty string, not nullopt.
std::optional<std::string> RecordedRequest::field(std::string_view name) const {
  for (const auto& [key, value] : fields) {
    if (same_name(key, name)) return value;
  }
  return std::nullopt;
}

// Matches a whole field line exactly, including case and spacing. The request line never matches,
// since no CRLF precedes it; the last field does, because the head keeps its closing blank line.
bool RecordedRequest::has_line(std::string_view line) const {
  std::string framed = "\r\n";
  framed.append(line).append("\r\n");
  return head.find(framed) != std::string::npos;
}

struct HttpServer::Impl {
  asio::io_context context;  // first: outlives every socket and timer below
  tcp::acceptor acceptor{context};
  std::shared_ptr<asio::ssl::context> tls;

  // Server thread only.
  bool released = false;
  // Points at timers living in suspended hold() frames; each frame removes its own entry before it
  // ends.
  std::vector<asio::steady_timer*> holds;

  mutable std::mutex mutex;
  Script script;
  std::function<void(const RecordedRequest&)> observer;
  std::vector<RecordedRequest> requests;
  std::size_t connections = 0;

  std::thread thread;

  asio::awaitable<void> accept_loop() {
    for (;;) {
      auto [error, socket] = co_await acceptor.async_accept(kUse);
      if (error) co_return;
      std::size_t number = 0;
      {
        // Numbers start at 0, so the first connection is 0 while the count becomes 1.
        std::lock_guard lock(mutex);
        number = connections++;
      }
      if (tls) {
        asio::co_spawn(context, serve_tls(std::move(socket), number), asio::detached);
      } else {
        asio::co_spawn(context, serve_plain(std::move(socket), number), asio::detached);
      }
    }
  }

  asio::awaitable<void> serve_plain(tcp::socket socket, std::size_t number) {
    beast::tcp_stream stream(std::move(socket));
    // The sending side is shut down only when serve() chose to close; after a read or write error
    // the socket is just destroyed.
    if (co_await serve(stream, number)) {
      beast::error_code ignored;
      stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
    }
  }

  asio::awaitable<void> serve_tls(tcp::socket socket, std::size_t number) {
    beast::ssl_stream<beast::tcp_stream> stream(std::move(socket), *tls);
    auto [handshake_error] = co_await stream.async_handshake(asio::ssl::stream_base::server, kUse);
    if (handshake_error) co_return;
    if (co_await serve(stream, number)) co_await stream.async_shutdown(kUse);
  }

  // Answers requests on one connection until the peer leaves; true when we close it ourselves.
  template <class Stream>
  asio::awaitable<bool> serve(Stream& stream, std::size_t number) {
    std::string buffer;
    for (;;) {
      auto [read_error, head_size] =
          co_await asio::async_read_until(stream, asio::dynamic_buffer(buffer, kMaxHead), "\r\n\r\n", kUse);
      if (read_error) co_return false;

      http::request_parser<http::empty_body> parser;
      beast::error_code parse_error;
      parser.put(asio::buffer(buffer.data(), head_size), parse_error);
      // Bodies are framed by Content-Length alone, so a chunked request ends the connection
      // unanswered and unrecorded.
      if (parse_error || !parser.is_header_done() || parser.chunked()) co_return true;

      RecordedRequest request;
      request.connection = number;
      request.head = buffer.substr(0, head_size);
      const auto& message = parser.get();
      request.method = std::string(message.method_string());
      request.target = std::string(message.target());
      for (const auto& field : message) {
        request.fields.emplace_back(std::string(field.name_string()), std::string(field.value()));
      }
      const bool keep_alive = message.keep_alive();

      buffer.erase(0, head_size);
      const std::size_t length = static_cast<std::size_t>(parser.content_length().value_or(0));
      if (buffer.size() < length) {
        // The head read may already have taken part of the body: with a length of 10 and 4 bytes
        // buffered, at least 6 more are awaited. Anything beyond the body stays in the buffer as
        // the start of the next request.
        auto [body_error, unused] = co_await asio::async_read(
            stream, asio::dynamic_buffer(buffer), asio::transfer_at_least(length - buffer.size()), kUse);
        if (body_error) co_return false;
      }
      request.body = buffer.substr(0, length);
      buffer.erase(0, length);

      Reply reply = record(request);
      if (reply.hold && !released) co_await hold();

      http::response<http::string_body> response{static_cast<http::status>(reply.status), 11};
      if (!reply.content_type.empty()) response.set(http::field::content_type, reply.content_type);
      for (const auto& [name, value] : reply.fields) response.set(name, value);
      response.body() = std::move(reply.body);
      response.keep_alive(keep_alive);
      // Derives Content-Length from the body, so it must follow the body assignment.
      response.prepare_payload();
      auto [write_error, written] = co_await http::async_write(stream, response, kUse);
      if (write_error) co_return false;
      if (!keep_alive) co_return true;
    }
  }

  // The request is stored before the callbacks run, so they can already find it in requests().
  // Both are copied and called outside the lock, because calling back into the server would
  // otherwise deadlock on the mutex. They run on the server thread, so a slow one stalls every
  // connection.
  Reply record(const RecordedRequest& request) {
    Script script_now;
    std::function<void(const RecordedRequest&)> observer_now;
    {
      std::lock_guard lock(mutex);
      requests.push_back(request);
      script_now = script;
      observer_now = observer;
    }
    if (observer_now) observer_now(request);
    return script_now ? script_now(request) : Reply{};
  }

  // Waits until release() cancels the timer or kHoldBound passes. Cancellation arrives as a
  // returned error, so the erase below runs either way.
  asio::awaitable<void> hold() {
    asio::steady_timer timer(context, kHoldBound);
    holds.push_back(&timer);
    co_await timer.async_wait(kUse);
    holds.erase(std::find(holds.begin(), holds.end(), &timer));
  }
};

HttpServer::HttpServer(Script script, std::shared_ptr<asio::ssl::context> tls) : impl_(std::make_unique<Impl>()) {
  impl_->script = std::move(script);
  impl_->tls = std::move(tls);
  tls_ = impl_->tls != nullptr;
  const tcp::endpoint loopback(asio::ip::make_address("127.0.0.1"), 0);
  impl_->acceptor.open(loopback.protocol());
  impl_->acceptor.set_option(tcp::acceptor::reuse_address(true));
  impl_->acceptor.bind(loopback);
  impl_->acceptor.listen();
  port_ = impl_->acceptor.local_endpoint().port();
  // Spawned before the thread starts, since run() returns at once when the context has no work.
  asio::co_spawn(impl_->context, impl_->accept_loop(), asio::detached);
  impl_->thread = std::thread([impl = impl_.get()] { impl->context.run(); });
}

// The thread must be joined before Impl is destroyed, as it uses Impl through a raw pointer.
HttpServer::~HttpServer() {
  impl_->context.stop();
  impl_->thread.join();
}

// Every later request gets its own copy of the same reply.
void HttpServer::answer(Reply reply) {
  set_script([reply = std::move(reply)](const RecordedRequest&) { return reply; });
}

void HttpServer::set_script(Script script) {
  std::lock_guard lock(impl_->mutex);
  impl_->script = std::move(script);
}

std::string HttpServer::url(std::string_view host) const {
  return std::string(tls_ ? "https://" : "http://") + std::string(host) + ":" + std::to_string(port_);
}

std::vector<RecordedRequest> HttpServer::requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->requests;
}

std::size_t HttpServer::connections() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->connections;
}

void HttpServer::on_request(std::function<void(const RecordedRequest&)> observer) {
  std::lock_guard lock(impl_->mutex);
  impl_->observer = std::move(observer);
}

// The flag lets later requests skip the hold, while the loop wakes those already waiting.
// Cancelling only queues their completions, so holds doesn't change during the loop.
void HttpServer::release() {
  asio::post(impl_->context, [impl = impl_.get()] {
    impl->released = true;
    for (auto* timer : impl->holds) timer->cancel();
  });
}

// Binding to port 0 makes the system pick a free port. The acceptor closes on return, so nothing
// listens there afterwards.
unsigned short unused_port() {
  asio::io_context context;
  tcp::acceptor acceptor(context, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  return acceptor.local_endpoint().port();
}

}  // namespace velmora::test
