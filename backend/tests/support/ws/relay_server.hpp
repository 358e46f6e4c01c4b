#pragma once
// A loopback relay with an agent behind it, for stream tests and benchmarks: a real Beast
// WebSocket server (plain, or TLS with the test CA) on 127.0.0.1, running on its own thread.
// Each viewer connection becomes an AgentPeer that the test drives step by step; every step
// waits at most kWaitBound and fails the test (by exception) instead of hanging.
#include "base/bytes.hpp"
#include "crypto/e2e_crypto.hpp"
#include "support/tls/test_ca.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace velmora::test {

// One item the relay read from the viewer.
struct PeerItem {
  enum class Kind { kBinary, kText, kClosed, kFailed };
  Kind kind = Kind::kFailed;
  Bytes data;
  std::string error;
  bool close_frame_empty = false;  // kClosed: the viewer's close frame had no code and no reason
};

class AgentPeer : public std::enable_shared_from_this<AgentPeer> {
 public:
  virtual ~AgentPeer() = default;

  // The request target the viewer asked for, as sent.
  const std::string& target() const { return target_; }
  // A query parameter of the target, percent-decoded; nothing when absent.
  std::optional<std::string> query_value(std::string_view name) const;

  // Answers the upgrade request of a server that holds handshakes.
  void release_handshake();

  PeerItem read();
  // The next item, which must be a binary message.
  Bytes read_binary();
  void send(ByteView message);
  void send_text(std::string_view text);
  // Sends a close frame and returns once the viewer has answered it: everything sent before
  // has then been read by the viewer.
  void close();
  // Ends TCP without a close frame: an orderly shutdown, or with `reset` an abortive one.
  void break_connection(bool reset = false);
  // The test is done with this connection: the relay reads and drops whatever comes from now
  // on, answering the viewer's close, until the connection ends. No read() afterwards.
  void finish();
  // The relay has seen this connection end (a close frame, an error, or its own drop).
  bool ended() const { return ended_.load(); }

  // Sends what `next` gives, on the server's thread, until it gives nothing; the future holds
  // the count sent. Meant for floods that a step-by-step loop could not produce. A view must
  // stay valid until `next` is called again.
  std::future<std::size_t> send_stream(std::function<std::optional<ByteView>()> next);

  // The agent's side of the encryption. Not for use while send_stream runs, unless only from
  // inside its `next`.
  Bytes key_exchange_message() const;
  // Takes the viewer's key-exchange message (type byte included); true when a key was derived.
  bool complete_key_exchange(ByteView viewer_message);
  Bytes seal(ByteView message);
  std::optional<Bytes> open(ByteView sealed);

 protected:
  explicit AgentPeer(std::shared_ptr<boost::asio::io_context> io);

  // Run on the server's thread.
  virtual boost::asio::awaitable<bool> read_request() = 0;
  virtual boost::asio::awaitable<bool> upgrade() = 0;
  virtual boost::asio::awaitable<PeerItem> read_item() = 0;
  virtual boost::asio::awaitable<bool> write(ByteView message, bool text) = 0;
  virtual boost::asio::awaitable<bool> close_handshake() = 0;
  virtual void drop(bool reset) = 0;
  virtual boost::asio::awaitable<void> refuse(unsigned status) = 0;

  template <class T>
  T on_server(boost::asio::awaitable<T> operation, std::string_view what);

  std::shared_ptr<boost::asio::io_context> io_;  // first: outlives the sockets below it
  std::string target_;
  std::optional<E2eCrypto> crypto_;
  std::atomic<bool> ended_{false};

  friend class RelayServer;
};

class RelayServer {
 public:
  struct Options {
    // Serve wss with this identity (from test_pki()).
    const CertificateAndKey* tls = nullptr;
    // Read the upgrade request, then wait for AgentPeer::release_handshake() before answering.
    bool hold_handshake = false;
    // Answer the upgrade request with this HTTP status instead of switching protocols.
    unsigned refuse_status = 0;
    // Accept TCP connections and never say a word.
    bool silent = false;
    // The agent sends its key-exchange message the moment the WebSocket is up, before the
    // test sees the connection (and before the viewer has sent its own).
    bool agent_key_first = false;
  };

  explicit RelayServer(Options options);
  RelayServer() : RelayServer(Options{}) {}
  ~RelayServer();
  RelayServer(const RelayServer&) = delete;
  RelayServer& operator=(const RelayServer&) = delete;

  std::uint16_t port() const { return port_; }
  // "http://<host>:<port>", or https:// when serving TLS.
  std::string http_url(std::string_view host = "127.0.0.1") const;

  // The next viewer connection: upgraded, or with its request read when handshakes are held.
  std::shared_ptr<AgentPeer> accept();
  // TCP connections accepted so far.
  std::size_t connection_count() const;
  // Waits, within kWaitBound, until at most `expected` viewer connections are still open
  // (accepted and not yet seen to end); returns how many are.
  std::size_t wait_for_open_connections(std::size_t expected) const;

 private:
  struct State;
  boost::asio::awaitable<void> accept_loop();
  boost::asio::awaitable<void> serve(std::shared_ptr<AgentPeer> peer);

  Options options_;
  std::shared_ptr<boost::asio::io_context> io_;
  std::shared_ptr<State> state_;
  std::uint16_t port_ = 0;
  std::thread thread_;
  std::future<void> stopped_;
};

}  // namespace velmora::test
