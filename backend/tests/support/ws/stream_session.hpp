#pragma once
// A viewer session against the loopback relay, for tests of the stream commands: the runtime,
// the shared SessionState, and helpers that run commands with bounded waits.
// Header only: it calls the commands, which the tests link and this support library does not.
#include "base/base64.hpp"
#include "support/log/log_capture.hpp"
#include "commands/clipboard.hpp"
#include "commands/stream.hpp"
#include "protocol/messages.hpp"
#include "support/ws/client_runtime.hpp"
#include "support/ws/relay_server.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>

namespace velmora::test {

inline constexpr std::string_view kSessionId = "session-1";
inline constexpr std::string_view kToken = "tok-Secret-42";

// A small video message whose access unit is `size` bytes of `fill`.
inline Bytes video_message(std::size_t size, std::uint8_t fill) {
  return protocol::encode_video(Bytes(size, fill), fill % 2 == 0, fill);
}

// The nonce the viewer puts on its n-th sealed message.
inline Bytes viewer_nonce(std::uint64_t counter) {
  Bytes nonce(4, 0);
  protocol::append_u64(nonce, counter);
  return nonce;
}

// Waits, within kWaitBound, until `capture` holds the line; false if it never came.
inline bool wait_for_log(const log::LogCapture& capture, std::string_view level, std::string_view message) {
  const auto give_up = std::chrono::steady_clock::now() + kWaitBound;
  while (!capture.contains(level, message)) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

class StreamSession {
 public:
  explicit StreamSession(RelayServer::Options relay_options = {}) : relay(relay_options) {}
  ~StreamSession() {
    try {
      (void)client.run(commands::stop_stream(state), "stop_stream at teardown");
    } catch (const std::exception&) {
      // The test has already failed on whatever left the stream hanging.
    }
  }

  // Destroyed in reverse: the state, then the relay (which ends every connection), then the
  // runtime that the viewer's connections live on.
  ClientRuntime client;
  RelayServer relay;
  SessionState state{client.io().get_executor()};

  // The command's value; throws when it failed.
  Json ok(boost::asio::awaitable<CommandResult> command, std::string_view what) {
    CommandResult result = client.run(std::move(command), what);
    if (!result.ok()) throw std::runtime_error(std::string(what) + " failed: " + result.error());
    return std::move(result).value();
  }

  // The command's error text; throws when it succeeded.
  std::string error(boost::asio::awaitable<CommandResult> command, std::string_view what) {
    CommandResult result = client.run(std::move(command), what);
    if (result.ok()) throw std::runtime_error(std::string(what) + " succeeded: " + result.value().dump());
    return result.error();
  }

  // start_stream against the relay; the agent's end of the new connection.
  std::shared_ptr<AgentPeer> start() {
    auto started = client.spawn(
        commands::start_stream(state, relay.http_url(), std::string(kToken), std::string(kSessionId)));
    auto peer = relay.accept();
    CommandResult result = wait_bounded(started, "start_stream");
    if (!result.ok()) throw std::runtime_error("start_stream failed: " + result.error());
    return peer;
  }

  // Completes the exchange on the agent's side (sending the agent's key now unless the relay
  // already did) and returns once the viewer opens sealed messages.
  void exchange_keys(AgentPeer& peer, bool agent_key_sent = false) {
    const Bytes viewer_key = peer.read_binary();
    if (viewer_key.size() != 33 || viewer_key[0] != 0x06) throw std::runtime_error("viewer key message malformed");
    if (!agent_key_sent) peer.send(peer.key_exchange_message());
    if (!peer.complete_key_exchange(viewer_key)) throw std::runtime_error("agent could not derive the key");
    const Bytes probe = video_message(16, 0xE1);
    peer.send(peer.seal(probe));
    expect_frame(probe);
  }

  Json frame() { return ok(commands::get_frame(state), "get_frame"); }

  void expect_frame(ByteView message) { EXPECT_EQ(frame(), Json(base64::encode(message))); }

  // Sends `message` and then a video probe, and waits for the probe: by then the reader has
  // handled `message`, and if it had been queued it would have come out first.
  void send_then_sync(AgentPeer& peer, ByteView message, bool sealed) {
    const Bytes probe = video_message(8, 0x5A);
    peer.send(sealed ? peer.seal(message) : Bytes(message.begin(), message.end()));
    peer.send(sealed ? peer.seal(probe) : probe);
    expect_frame(probe);
  }
};

}  // namespace velmora::test
