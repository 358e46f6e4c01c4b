#pragma once
// WebSocket client for the stream connection (ws:// and wss://), on Boost.Beast.
//
// Beast wants every operation on one stream started from one strand. A connection owns such a
// strand: the reader task runs on it (co_spawn onto strand()). The sending side may be used
// from any thread: send_binary queues the message and a writer task on the strand writes the
// queue out one message at a time, so no sender ever waits for the network.
#include "base/bytes.hpp"
#include "base/result.hpp"
#include "session/stream_writer.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace velmora::net {

struct WebSocketUrl {
  bool secure = false;
  std::string host;    // without brackets for IPv6 literals; what is resolved and verified
  std::string port;    // the explicit port, or 80/443
  std::string target;  // path and query, at least "/"
  // The Host header: host, bracketed when IPv6, with ":port" unless it is the default.
  std::string host_header() const;
};

// Errors never repeat the URL: its query carries the session token.
Result<WebSocketUrl> parse_websocket_url(std::string_view url);

struct ConnectOptions {
  // Limit for resolve, TCP connect, TLS and WebSocket handshakes together, and for a closing
  // handshake.
  std::chrono::steady_clock::duration handshake_timeout = std::chrono::seconds(20);
  // An established connection on which nothing arrives for half this time is pinged; when
  // still nothing (not even the pong) has arrived by the full time, the read fails.
  std::chrono::steady_clock::duration idle_timeout = std::chrono::seconds(15);
  // Far above any picture; five queued messages must not hold hundreds of MiB.
  std::size_t read_message_max = std::size_t{16} << 20;
  // A write still unfinished after this long cuts the connection: the peer has stopped
  // reading. Data arriving meanwhile does not extend it.
  std::chrono::steady_clock::duration write_timeout = std::chrono::seconds(10);
  // Bytes waiting to be written (the message being written included) beyond which a send
  // fails at once. A single larger message is taken when nothing else waits.
  std::size_t send_queue_max = std::size_t{256} << 10;
};

// One item from the reading side.
struct ReadItem {
  enum class Kind {
    kBinary,  // `data` holds the message
    kText,    // content not kept; the stream carries none
    kClosed,  // close frame from the peer (or the end of a closing handshake we started)
    kFailed,  // `error` holds the transport's text
    kEnded,   // nothing more will come
  };
  Kind kind = Kind::kEnded;
  Bytes data;
  std::string error;
};

class WebSocketConnection : public StreamWriter,
                            public std::enable_shared_from_this<WebSocketConnection> {
 public:
  using Strand = boost::asio::strand<boost::asio::any_io_executor>;

  ~WebSocketConnection() override = default;

  const Strand& strand() const { return strand_; }

  // The next item. One read at a time, from a coroutine running on strand().
  virtual boost::asio::awaitable<ReadItem> read() = 0;

  // Queues one binary message; see StreamWriter. Fails at once after the connection ended
  // (with the text of what ended it), while closing, or when send_queue_max bytes wait.
  Status send_binary(Bytes message) override;
  // Starts the closing handshake (an empty close frame) and returns without waiting for it.
  // When a write is under way the close frame follows it if it ends within kCloseBehindWrite,
  // else the connection is cut. The handshake runs on its own, bounded by the handshake time
  // limit; failures are moot. A second call does nothing.
  void close() override;
  static constexpr std::chrono::milliseconds kCloseBehindWrite{250};

  // True once we have started closing: what arrives afterwards belongs to no session.
  bool closing() const { return closing_.load(std::memory_order_acquire); }

 protected:
  explicit WebSocketConnection(Strand strand)
      : strand_(std::move(strand)), write_timer_(strand_), close_timer_(strand_) {}

  void set_send_limits(const ConnectOptions& options);

  // Run on strand().
  virtual boost::asio::awaitable<Status> write_on_strand(ByteView message) = 0;
  // Sends the close frame; never called while a write is in flight.
  virtual void start_close_on_strand() = 0;
  // Ends TCP at once; pending operations finish with an error.
  virtual void cut_on_strand() = 0;
  bool write_in_flight() const { return write_in_flight_; }
  // The connection has ended for `why` (the first reason recorded stays); later sends fail
  // with it. Returns the reason that stays.
  std::string mark_ended(std::string why);

 private:
  static boost::asio::awaitable<void> write_queued(std::shared_ptr<WebSocketConnection> self);
  void close_on_strand();
  // A write has just ended: the close it held back goes now.
  void close_held_back(bool written);

  Strand strand_;
  std::atomic<bool> closing_{false};

  // Set before the connection is handed out.
  std::chrono::steady_clock::duration write_timeout_ = ConnectOptions{}.write_timeout;
  std::size_t send_queue_max_ = ConnectOptions{}.send_queue_max;

  std::mutex send_mutex_;  // guards the four below
  std::deque<Bytes> send_queue_;
  std::size_t queued_bytes_ = 0;  // the message being written included
  bool writer_running_ = false;
  std::string ended_;

  // On the strand only.
  bool write_in_flight_ = false;
  std::uint64_t write_serial_ = 0;
  boost::asio::steady_timer write_timer_;
  bool close_held_back_ = false;  // behind the write in flight
  boost::asio::steady_timer close_timer_;
};

// Resolves, connects (through the proxy that net/proxy chooses, by an HTTP CONNECT tunnel), runs
// TLS (wss) and the WebSocket handshake on a new strand of the calling coroutine's executor. The error is the transport's text, or one saying it timed out;
// a refused upgrade with status 401 is kUnauthorized, with any other status kUpgradeRefused
// (the transport's text and the status).
boost::asio::awaitable<Result<std::shared_ptr<WebSocketConnection>>> connect_websocket(
    std::string url, ConnectOptions options = {});

}  // namespace velmora::net
