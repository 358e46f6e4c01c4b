#pragma once
// WebSocket client for the stream connection (ws:// and wss://), on Boost.Beast.
//
// Beast wants every operation on one stream started from one strand. A connection owns such a
// strand: the reader task runs on it (co_spawn onto strand()), and so does the one writer task.
// The sending side may be used from any thread: send_binary and close put a message on a
// bounded channel that the writer takes from, in order, so no sender ever waits for the network.
#include "base/bytes.hpp"
#include "base/result.hpp"
#include "net/stream_writer.hpp"
#include "net/websocket_url.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/system/error_code.hpp>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>

namespace velmora::net {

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
  // Messages waiting to be written beyond which a send fails at once (input events are a few
  // dozen bytes, so the byte limit alone would let tens of thousands wait).
  std::size_t send_queue_messages = 4096;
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
  // (with the text of what ended it), while closing, or when send_queue_max bytes or
  // send_queue_messages messages wait.
  Status send_binary(Bytes message) override;
  // Starts the closing handshake (an empty close frame) and returns without waiting for it.
  // What was queued before still goes first, but only within kCloseBehindWrite: a write
  // unfinished by then cuts the connection, and what is left is dropped. The handshake runs on
  // its own, bounded by the handshake time limit; failures are moot. A second call does nothing.
  void close() override;
  static constexpr std::chrono::milliseconds kCloseBehindWrite{250};

  // True once we have started closing: what arrives afterwards belongs to no session.
  bool closing() const { return closing_.load(std::memory_order_acquire); }

 protected:
  WebSocketConnection(Strand strand, const ConnectOptions& options);

  // Once connected.
  void start_writer();

  // Run on strand(), by the writer only.
  virtual boost::asio::awaitable<Status> write_on_strand(ByteView message) = 0;
  // The closing handshake; never called while a write is in flight.
  virtual boost::asio::awaitable<void> close_on_strand() = 0;
  // Ends TCP at once; pending operations finish with an error.
  virtual void cut_on_strand() = 0;
  // On strand(): the connection has ended for `why` (the first reason recorded stays); later
  // sends fail with it and the writer stops. Returns the reason that stays.
  const std::string& mark_ended(std::string why);

 private:
  // A message for the writer: one to write, or the close.
  struct Outgoing {
    Bytes message;
    bool close = false;
  };
  using Channel = boost::asio::experimental::concurrent_channel<void(boost::system::error_code, Outgoing)>;

  static boost::asio::awaitable<void> write_all(std::shared_ptr<WebSocketConnection> self);
  // One write under its own expiry: write_timeout, or kCloseBehindWrite once a close came.
  boost::asio::awaitable<Status> write_one(ByteView message);
  boost::asio::awaitable<void> expire_write();

  Strand strand_;
  Channel outgoing_;
  // Bytes on the channel or being written; a sender adds, the writer takes off.
  std::atomic<std::size_t> queued_bytes_{0};
  std::atomic<bool> closing_{false};
  // Written once, on the strand, before `ended_` is set; read by senders after it.
  std::string end_reason_;
  std::atomic<bool> ended_{false};

  const std::chrono::steady_clock::duration write_timeout_;
  const std::size_t send_queue_max_;

  // The writer's, on the strand: when the write in flight is given up, and once a close came,
  // when everything still queued must be written by.
  boost::asio::steady_timer write_expiry_;
  std::optional<std::chrono::steady_clock::time_point> close_by_;
};

// Resolves, connects (through the proxy that net/proxy chooses, by an HTTP CONNECT tunnel), runs
// TLS (wss) and the WebSocket handshake on a new strand of the calling coroutine's executor. The error is the transport's text, or one saying it timed out;
// a refused upgrade with status 401 is kUnauthorized, with any other status kUpgradeRefused
// (the transport's text and the status).
boost::asio::awaitable<Result<std::shared_ptr<WebSocketConnection>>> connect_websocket(
    std::string url, ConnectOptions options = {});

}  // namespace velmora::net
