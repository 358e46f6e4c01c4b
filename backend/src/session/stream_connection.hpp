#pragma once
// The task of one stream, from its start to its end: connects the viewer WebSocket, sends our
// key, makes the stream's LiveStream and installs it as the live one, then reads every message
// in arrival order on the connection's strand until the connection ends.
//
// A stop or a newer start called after this start always wins, whatever point the start has
// reached: it cancels the start, whose stream is then never installed, and its connection goes.
#include "session/session_state.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <memory>
#include <string>

namespace spdlog {
class logger;
}

namespace velmora {

namespace net {
class WebSocketConnection;
}

// Where the stream is: the relay's HTTP(S) address, the session token and the session's id.
struct StreamAddress {
  std::string server_url;
  std::string token;
  std::string session_id;
};

// How a start ended.
struct StreamStart {
  enum class Outcome {
    kStarted,        // the reader is running
    kSuperseded,     // a stop or a newer start came first; nothing of this one is left running
    kConnectFailed,  // `transport_error` says why
    kKeygenFailed,   // no key pair could be made; the connection was closed
    kKeySendFailed,  // our key could not be handed to the connection; `transport_error` says why
  };
  Outcome outcome = Outcome::kStarted;
  std::string transport_error;
};

class StreamConnection {
 public:
  // `begun` is SessionState::begin_stream()'s task, taken when the page called start_stream.
  static boost::asio::awaitable<StreamStart> start(SessionState state,
                                                   boost::asio::awaitable<std::shared_ptr<PendingStart>> begun,
                                                   StreamAddress address);

 private:
  StreamConnection(std::shared_ptr<net::WebSocketConnection> connection, std::shared_ptr<LiveStream> stream);

  // Runs until the connection ends, then ends the stream.
  static boost::asio::awaitable<void> read_until_end(std::unique_ptr<StreamConnection> self);
  // `arrived_us`: when the message was read off the connection (wall_clock_us).
  void handle(Bytes message, std::int64_t arrived_us);

  std::shared_ptr<net::WebSocketConnection> connection_;
  std::shared_ptr<LiveStream> stream_;
  std::shared_ptr<spdlog::logger> log_;
  std::uint64_t video_count_ = 0;
};

}  // namespace velmora
