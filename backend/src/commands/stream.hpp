#pragma once
// The live stream's commands: start_stream, get_frame and get_frames, stream_read, stop_stream,
// send_input, get_remote_stats and get_stream_status, and the push path's feed. They check and bind, call the session layer (the
// shared SessionState, the live stream's LiveStream, StreamConnection to start one) and turn
// its outcome into the page's answer.
//
// start_stream and stop_stream reach the stream's owner (SessionState) when called, not when the
// returned task first runs: call them in the order the page made the calls, and the one called
// last wins however their tasks then interleave. send_input (and send_clipboard) send when called, so the agent
// gets input in the order of the calls.
#include "base/bytes.hpp"
#include "commands/command_types.hpp"
#include "session/feed_sink.hpp"
#include "session/session_state.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace velmora::commands {

inline constexpr std::size_t kFramesAnswerBytes = std::size_t{4} << 20;

// Seals and sends on the live stream; kNotConnected when there is none.
Sent send_on_live_stream(const SessionState& state, Bytes message);
// A send's answer to the page: null, "Not connected", "Encryption failed", or "Send failed: " +
// the transport's text.
CommandResult sent_answer(Sent sent);
// A task that answers at once, for a command whose work was done when it was called.
boost::asio::awaitable<CommandResult> answered(CommandResult result);

boost::asio::awaitable<CommandResult> start_stream(SessionState state, std::string server_url,
                                                   std::string token, std::string session_id);
boost::asio::awaitable<CommandResult> get_frame(SessionState state);
// Waits like get_frame for the first message, then hands over every queued one up to
// kFramesAnswerBytes of message bytes (at least one), as {frames, count, dropped_video,
// dropped_audio}; `frames` is base64 of records [u32 LE length][message]. Null once ended.
boost::asio::awaitable<CommandResult> get_frames(SessionState state);
// The push path: feeds the live stream into the write end `fd` of the pipe the page's stream
// response reads (session/page_feed), replacing an older feed; with no live stream the body ends
// at once. Never waits.
void open_page_feed(const SessionState& state, boost::asio::any_io_executor executor, int fd);
// The same into the page's stream socket; returns what takes the page's reports of what it read.
std::function<void(std::uint64_t bytes)> open_page_feed(const SessionState& state,
                                                        boost::asio::any_io_executor executor,
                                                        std::shared_ptr<FeedSink> sink);
// The page has taken `bytes` more of the feed's body; null, whether or not a stream is live.
boost::asio::awaitable<CommandResult> stream_read(SessionState state, std::uint64_t bytes);
boost::asio::awaitable<CommandResult> stop_stream(SessionState state);
boost::asio::awaitable<CommandResult> send_input(SessionState state, Bytes event_data);
boost::asio::awaitable<CommandResult> get_remote_stats(SessionState state);
// null without a live stream; else {"encryption", "reason", "short_code"}.
boost::asio::awaitable<CommandResult> get_stream_status(SessionState state);

}  // namespace velmora::commands
