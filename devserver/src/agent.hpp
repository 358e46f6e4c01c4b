#pragma once
// The synthetic agent behind one viewer connection: key exchange, then video, audio, cursor and
// statistics, sealed as the viewer expects; input and clipboard messages change what it shows.
// All of a session's coroutines run on the connection's executor; only encoding goes to the
// work pool.
#include "agent_state.hpp"
#include "clip.hpp"
#include "crypto/e2e_crypto.hpp"
#include "faults.hpp"
#include "options.hpp"
#include "send_queue.hpp"
#include "video_source.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/websocket/stream.hpp>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

namespace velmora::devserver {

using WebSocket = boost::beast::websocket::stream<boost::beast::tcp_stream>;

// The agent's nonces start with these bytes; the viewer's start with four zero bytes, so the
// two sides never use the same nonce under their shared key.
inline constexpr std::array<std::uint8_t, 4> kAgentNoncePrefix{0x80, 0x00, 0x00, 0x00};

struct AgentContext {
  AgentConfig config;
  std::shared_ptr<const Clip> clip;   // null: encode the scene live
  boost::asio::any_io_executor work;  // for encoding
};

class AgentSession : public std::enable_shared_from_this<AgentSession> {
 public:
  AgentSession(WebSocket ws, const AgentContext& context, const Faults& faults, std::shared_ptr<AgentState> state,
               std::string name);

  // Runs the connection until the viewer, a fault or a newer viewer of the session ends it.
  boost::asio::awaitable<void> run();
  // A new viewer joined the session: this connection ends at once, stalled or not.
  void supersede();

 private:
  boost::asio::awaitable<void> read_loop();
  boost::asio::awaitable<void> write_loop();
  boost::asio::awaitable<void> start_streams();
  // Both streams keep time from the same origin, so a moment of one is a moment of the other.
  boost::asio::awaitable<void> video_loop(std::chrono::steady_clock::time_point origin);
  boost::asio::awaitable<void> audio_loop(std::chrono::steady_clock::time_point origin);
  boost::asio::awaitable<void> stats_loop();
  boost::asio::awaitable<std::shared_ptr<const Clip>> flood_source();
  boost::asio::awaitable<void> wait_for_room();
  // The video loop's parts: where pictures come from, when the next is due (at the rate, or
  // as soon as there is room under the flood fault), and the resize and drop-video faults.
  boost::asio::awaitable<std::optional<VideoSource>> video_source();
  boost::asio::awaitable<void> next_turn(std::chrono::steady_clock::time_point& tick,
                                         std::chrono::steady_clock::duration period);
  Status resize_by_fault(VideoSource& source, std::uint64_t video_made);
  bool dropped_by_fault(std::uint64_t video_made);

  void on_message(Bytes& message);
  void on_viewer_key(ByteView key);
  bool send(Outgoing message);
  Bytes key_exchange_message() const;
  void reset_connection();
  void stall();
  void stop();

  WebSocket ws_;
  const AgentContext& context_;
  const Faults faults_;
  const std::shared_ptr<AgentState> state_;
  const std::string name_;
  std::optional<E2eCrypto> crypto_;
  SendQueue queue_;
  boost::asio::steady_timer wake_writer_;
  boost::asio::steady_timer room_;
  boost::asio::steady_timer key_wait_;
  boost::asio::steady_timer video_timer_;
  boost::asio::steady_timer audio_timer_;
  boost::asio::steady_timer stats_timer_;
  boost::asio::steady_timer stalled_hold_;  // keeps a stalled connection open until superseded
  // The live scene's size: the pointer lands on its pixels.
  int width_ = 0;
  int height_ = 0;
  bool viewer_key_seen_ = false;
  bool stopped_ = false;
  bool stalled_ = false;
  bool superseded_ = false;
  bool resized_ = false;  // the resize fault has changed the scene
  std::uint64_t written_ = 0;
};

}  // namespace velmora::devserver
