/*
 * Plays the relay and the agent for a viewer under test: accepts WebSocket connections on
 * loopback, plain or TLS, on one server thread. accept_loop() wraps each socket in a peer, and
 * serve() takes it through request, refusal or upgrade and an optional key message, then queues it
 * for accept(). The test drives the peer with blocking calls, each of which runs a coroutine on
 * the server thread and waits for it within a bound. Sockets and the peer list are thus handled on
 * one thread, while a mutex guards the ready queue and the connection count.
 */
#include "support/ws/relay_server.hpp"

#include "base/query_text.hpp"
#include "protocol/messages.hpp"
#include "support/ws/client_runtime.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <pthread.h>

#include <stdexcept>

namespace velmora::test {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
using asio::awaitable;
using asio::ip::tcp;

// Makes an operation return its error code as a value instead of throwing, so a lost connection
// becomes an ordinary result in the coroutines below.
constexpr auto kAsTuple = asio::as_tuple(asio::use_awaitable);

using PlainWs = websocket::stream<beast::tcp_stream>;
using TlsWs = websocket::stream<beast::ssl_stream<beast::tcp_stream>>;

// One implementation for both transports; only the TLS handshake differs. Its operations take no
// lock, so they must run on the server thread.
template <class Ws>
class PeerImpl final : public AgentPeer {
 public:
  static constexpr bool kSecure = std::is_same_v<Ws, TlsWs>;

  // The extra argument is the TLS context for a secure stream; a plain stream takes none.
  template <class... NextLayerArgs>
  PeerImpl(std::shared_ptr<asio::io_context> io, tcp::socket socket, NextLayerArgs&... args)
      : AgentPeer(std::move(io)), ws_(std::move(socket), args...) {}

 protected:
  // The HTTP request is read separately from the WebSocket accept, so that the target can be
  // inspected and the upgrade refused or delayed. The request is kept because upgrade() answers it
  // later.
  awaitable<bool> read_request() override {
    if constexpr (kSecure) {
      auto [ec] = co_await ws_.next_layer().async_handshake(ssl::stream_base::server, kAsTuple);
      if (ec) co_return false;
    }
    auto [ec, size] = co_await http::async_read(ws_.next_layer(), buffer_, request_, kAsTuple);
    if (ec) co_return false;
    target_.assign(request_.target().data(), request_.target().size());
    co_return true;
  }

  awaitable<bool> upgrade() override {
    // 256 << 20 is 268435456 bytes (256 MiB), well above Beast's default limit of 16 MiB, beyond
    // which a read would fail.
    ws_.read_message_max(std::size_t{256} << 20);
    // Passing the request already read stops Beast from waiting for another one on the socket.
    auto [ec] = co_await ws_.async_accept(request_, kAsTuple);
    ws_.binary(true);
    co_return !ec;
  }

  awaitable<void> refuse(unsigned status) override {
    http::response<http::string_body> response{static_cast<http::status>(status), request_.version()};
    response.keep_alive(false);
    response.body() = "refused";
    response.prepare_payload();
    co_await http::async_write(ws_.next_layer(), response, kAsTuple);
    drop(false);
  }

  awaitable<PeerItem> read_item() override {
    beast::flat_buffer buffer;
    auto [ec, size] = co_await ws_.async_read(buffer, kAsTuple);
    // A clean close also arrives as an error code, so either way of ending marks the peer as
    // ended. finish() and the open-connection count depend on this.
    if (ec) ended_ = true;
    PeerItem item;
    if (ec == websocket::error::closed) {
      item.kind = PeerItem::Kind::kClosed;
      // Beast reports the code "none" when the close frame carried no status code.
      item.close_frame_empty = ws_.reason().code == websocket::close_code::none && ws_.reason().reason.empty();
    } else if (ec) {
      item.kind = PeerItem::Kind::kFailed;
      item.error = ec.message();
    } else {
      item.kind = ws_.got_binary() ? PeerItem::Kind::kBinary : PeerItem::Kind::kText;
      const auto* begin = static_cast<const std::uint8_t*>(buffer.data().data());
      item.data.assign(begin, begin + buffer.size());
    }
    co_return item;
  }

  awaitable<bool> write(ByteView message, bool text) override {
    // The message type is a setting of the stream, so it is set before each write; otherwise a
    // binary message after a text one would go out as text.
    ws_.text(text);
    auto [ec, size] = co_await ws_.async_write(asio::buffer(message.data(), message.size()), kAsTuple);
    co_return !ec;
  }

  awaitable<bool> close_handshake() override {
    auto [ec] = co_await ws_.async_close(websocket::close_code::normal, kAsTuple);
    co_return !ec;
  }

  // Closes the TCP socket directly, with no WebSocket close frame and no TLS shutdown. With reset,
  // a linger time of zero makes the close send RST instead of the usual FIN.
  void drop(bool reset) override {
    ended_ = true;
    auto& socket = beast::get_lowest_layer(ws_).socket();
    beast::error_code ignored;
    if (reset) socket.set_option(asio::socket_base::linger(true, 0), ignored);
    socket.close(ignored);
  }

 private:
  Ws ws_;
  beast::flat_buffer buffer_;
  http::request<http::string_body> request_;
};

}  // namespace

// ---- AgentPeer ----

AgentPeer::AgentPeer(std::shared_ptr<asio::io_context> io) : io_(std::move(io)) {
  auto generated = E2eCrypto::generate();
  if (!generated.ok()) throw std::runtime_error("agent key pair: " + generated.error());
  crypto_.emplace(std::move(generated).value());
}

// Blocks the calling thread until the server thread has run the operation. Calling it on the
// server thread would block the very thread that must do the work, until the bound passes and it
// throws.
template <class T>
T AgentPeer::on_server(awaitable<T> operation, std::string_view what) {
  auto future = asio::co_spawn(*io_, std::move(operation), asio::use_future);
  return wait_bounded(future, what);
}

std::optional<std::string> AgentPeer::query_value(std::string_view name) const {
  return velmora::query_value(target_, name);
}

// For a server with hold_handshake, where serve() queues the peer with its upgrade still
// unanswered. Reading or sending must wait until this has returned.
void AgentPeer::release_handshake() {
  if (!on_server(upgrade(), "relay upgrade")) throw std::runtime_error("relay: upgrade failed");
}

PeerItem AgentPeer::read() { return on_server(read_item(), "relay read"); }

Bytes AgentPeer::read_binary() {
  PeerItem item = read();
  if (item.kind != PeerItem::Kind::kBinary) {
    throw std::runtime_error("relay: expected a binary message, got kind " +
                             std::to_string(static_cast<int>(item.kind)) + " " + item.error);
  }
  return std::move(item.data);
}

void AgentPeer::send(ByteView message) {
  if (!on_server(write(message, false), "relay send")) throw std::runtime_error("relay: send failed");
}

void AgentPeer::send_text(std::string_view text) {
  const ByteView bytes(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  if (!on_server(write(bytes, true), "relay send text")) throw std::runtime_error("relay: send failed");
}

void AgentPeer::close() {
  if (!on_server(close_handshake(), "relay close")) throw std::runtime_error("relay: close handshake failed");
}

void AgentPeer::break_connection(bool reset) {
  // The lambda captures nothing and takes its values as parameters, because a coroutine keeps
  // parameters in its frame but not the captures of a lambda that is gone.
  auto drop_now = [](AgentPeer* peer, bool abortive) -> awaitable<void> {
    peer->drop(abortive);
    co_return;
  };
  on_server(drop_now(this, reset), "relay drop");
}

// Reads and discards in the background until the connection ends, which also lets Beast answer
// pings and the viewer's close. The coroutine shares ownership, so the caller may drop its
// pointer. Do not call read() afterwards: a stream allows one read at a time.
void AgentPeer::finish() {
  auto drain = [](std::shared_ptr<AgentPeer> peer) -> awaitable<void> {
    while (!peer->ended()) (void)co_await peer->read_item();
  };
  asio::co_spawn(*io_, drain(shared_from_this()), asio::detached);
}

// The producer runs on the server thread, and each view it returns must stay valid until it is
// called again. The result counts completed writes: three messages and then nothing give 3, but if
// the third write fails the result is 2. The coroutine holds a bare pointer, so the peer must
// outlive the future's completion.
std::future<std::size_t> AgentPeer::send_stream(std::function<std::optional<ByteView>()> next) {
  auto flood = [](AgentPeer* peer, std::function<std::optional<ByteView>()> produce) -> awaitable<std::size_t> {
    std::size_t sent = 0;
    while (auto message = produce()) {
      if (!co_await peer->write(*message, false)) break;
      ++sent;
    }
    co_return sent;
  };
  return asio::co_spawn(*io_, flood(this, std::move(next)), asio::use_future);
}

Bytes AgentPeer::key_exchange_message() const {
  return protocol::encode_key_exchange(crypto_->public_key());
}

// The first byte must be 0x06; the rest is taken as the viewer's public key. An empty message is
// refused before that byte is read.
bool AgentPeer::complete_key_exchange(ByteView viewer_message) {
  if (viewer_message.empty() || viewer_message[0] != 0x06) return false;
  return crypto_->derive_shared_key(viewer_message.subspan(1));
}

Bytes AgentPeer::seal(ByteView message) {
  auto sealed = crypto_->encrypt(message);
  if (!sealed) throw std::runtime_error("agent: seal refused");
  return std::move(*sealed);
}

std::optional<Bytes> AgentPeer::open(ByteView sealed) { return crypto_->decrypt(sealed); }

// ---- RelayServer ----

struct RelayServer::State {
  explicit State(asio::io_context& io) : acceptor(io) {}
  tcp::acceptor acceptor;
  std::optional<ssl::context> tls;
  // Weak, so the list does not keep a connection open once its owners let go. Entries are not
  // removed; an expired one simply no longer counts.
  std::vector<std::weak_ptr<AgentPeer>> peers;  // server thread only
  std::vector<tcp::socket> silent;              // server thread only

  // Guards ready and connections, which the test's threads and the server thread share.
  mutable std::mutex mutex;
  std::condition_variable ready_changed;
  std::deque<std::shared_ptr<AgentPeer>> ready;
  std::size_t connections = 0;
};

RelayServer::RelayServer(Options options)
    : options_(options), io_(std::make_shared<asio::io_context>(1)), state_(std::make_shared<State>(*io_)) {
  if (options_.tls) state_->tls.emplace(make_server_context(*options_.tls));
  // Port 0 lets the system choose a free port, read back below. The socket listens before the
  // constructor returns, so a client may connect at once.
  const tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), 0);
  state_->acceptor.open(endpoint.protocol());
  state_->acceptor.set_option(tcp::acceptor::reuse_address(true));
  state_->acceptor.bind(endpoint);
  state_->acceptor.listen();
  port_ = state_->acceptor.local_endpoint().port();

  // Spawned before the thread starts, because run() would return immediately on a context with no
  // work.
  asio::co_spawn(*io_, accept_loop(), asio::detached);
  // Set when run() returns, which gives the destructor a wait with a time limit; joining a thread
  // has none.
  std::promise<void> stopped;
  stopped_ = stopped.get_future();
  thread_ = std::thread([io = io_, stopped = std::move(stopped)]() mutable {
    pthread_setname_np(pthread_self(), "relay");
    io->run();
    stopped.set_value();
  });
}

RelayServer::~RelayServer() {
  // Closing happens on the server thread, which owns these sockets. Pending operations then fail,
  // their coroutines end, and run() returns for lack of work. Only if that takes longer than
  // kWaitBound is the context stopped by force.
  asio::post(*io_, [state = state_] {
    beast::error_code ignored;
    state->acceptor.close(ignored);
    for (auto& weak : state->peers) {
      if (auto peer = weak.lock()) peer->drop(false);
    }
    for (auto& socket : state->silent) socket.close(ignored);
  });
  if (stopped_.wait_for(kWaitBound) != std::future_status::ready) io_->stop();
  thread_.join();
  std::lock_guard lock(state_->mutex);
  state_->ready.clear();
}

std::string RelayServer::http_url(std::string_view host) const {
  return std::string(options_.tls ? "https://" : "http://") + std::string(host) + ":" + std::to_string(port_);
}

// Peers come in the order in which serve() finished with them, which may differ from the order of
// connecting.
std::shared_ptr<AgentPeer> RelayServer::accept() {
  std::unique_lock lock(state_->mutex);
  if (!state_->ready_changed.wait_for(lock, kWaitBound, [&] { return !state_->ready.empty(); })) {
    throw std::runtime_error("relay: no viewer connection in time");
  }
  auto peer = std::move(state_->ready.front());
  state_->ready.pop_front();
  return peer;
}

std::size_t RelayServer::connection_count() const {
  std::lock_guard lock(state_->mutex);
  return state_->connections;
}

// Returns as soon as no more than the expected number are open, or with the higher count once time
// is up, so the caller must check the result. A connection the viewer closed still counts until a
// read on its peer reports the end, so keep reading or call finish().
std::size_t RelayServer::wait_for_open_connections(std::size_t expected) const {
  auto count_open = [](std::shared_ptr<State> state) -> awaitable<std::size_t> {
    std::size_t open = 0;
    for (auto& weak : state->peers) {
      if (auto peer = weak.lock(); peer && !peer->ended()) ++open;
    }
    co_return open;
  };
  const auto give_up = std::chrono::steady_clock::now() + kWaitBound;
  for (;;) {
    auto future = asio::co_spawn(*io_, count_open(state_), asio::use_future);
    const std::size_t open = wait_bounded(future, "relay count");
    if (open <= expected || std::chrono::steady_clock::now() > give_up) return open;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

awaitable<void> RelayServer::accept_loop() {
  // The local copy keeps the state alive for as long as this coroutine exists.
  const auto state = state_;
  for (;;) {
    auto [ec, socket] = co_await state->acceptor.async_accept(kAsTuple);
    if (ec) co_return;
    {
      std::lock_guard lock(state->mutex);
      // Counted before anything is read, so silent, refused and failed connections are included.
      ++state->connections;
    }
    beast::error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);
    if (options_.silent) {
      // Keeping the socket holds the connection open with no answer; letting it go would close it,
      // and the client would see an end instead of silence.
      state->silent.push_back(std::move(socket));
      continue;
    }
    std::shared_ptr<AgentPeer> peer;
    if (state->tls) {
      peer = std::make_shared<PeerImpl<TlsWs>>(io_, std::move(socket), *state->tls);
    } else {
      peer = std::make_shared<PeerImpl<PlainWs>>(io_, std::move(socket));
    }
    // The list must get its entry first, since the next line moves the pointer away.
    state->peers.push_back(peer);
    asio::co_spawn(*io_, serve(std::move(peer)), asio::detached);
  }
}

// A peer that is refused, or fails at any step here, never reaches accept(), so a test waiting for
// it times out.
awaitable<void> RelayServer::serve(std::shared_ptr<AgentPeer> peer) {
  if (!co_await peer->read_request()) {
    peer->drop(false);
    co_return;
  }
  if (options_.refuse_status != 0) {
    co_await peer->refuse(options_.refuse_status);
    co_return;
  }
  // With hold_handshake the upgrade is skipped, not failed: the peer is queued while the viewer
  // still waits for its answer.
  if (!options_.hold_handshake && !co_await peer->upgrade()) {
    peer->drop(false);
    co_return;
  }
  if (options_.agent_key_first && !co_await peer->write(peer->key_exchange_message(), false)) co_return;
  {
    std::lock_guard lock(state_->mutex);
    state_->ready.push_back(std::move(peer));
  }
  state_->ready_changed.notify_all();
}

}  // namespace velmora::test
