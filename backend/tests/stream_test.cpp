/*
 * Drives the viewer's stream commands against a relay on the loopback interface, with the test
 * itself playing the agent at the far end. A session starts a stream, the relay hands over the
 * accepted connection as a peer, and the test compares what the peer receives, what the commands
 * answer and which lines were logged. The tests go from connecting and key exchange through
 * queueing, clipboard and statistics to stopping, restarting, load and TLS. A reader task runs
 * beside the test thread, so log checks on its work first wait for something it does, such as a
 * frame coming out or its last line.
 */
#include "commands/stream.hpp"

#include "app/command_host.hpp"
#include "base/base64.hpp"
#include "support/log/log_capture.hpp"
#include "crypto/short_code.hpp"
#include "protocol/messages.hpp"
#include "support/tls/test_ca.hpp"
#include "support/ws/relay_server.hpp"
#include "support/ws/stream_session.hpp"

#include <boost/asio/ip/tcp.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <future>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace velmora {
namespace {

using namespace std::string_view_literals;
using commands::get_frame;
using commands::get_remote_stats;
using commands::get_stream_status;
using commands::send_input;
using commands::start_stream;
using commands::stop_stream;
using test::AgentPeer;
using test::kSessionId;
using test::kToken;
using test::PeerItem;
using test::RelayServer;
using test::StreamSession;
using test::video_message;
using test::viewer_nonce;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Captured lines read "LEVEL module: text". Tests that compare whole lines build the expected ones
// from this name, so a line logged under another module fails them.
constexpr std::string_view kStreamModule = "tarnwick_viewer_lib::commands::stream";

// Takes a view so that literals with the sv suffix keep their zero bytes. A plain literal would be
// measured up to its first zero and cut there.
Bytes bytes_of(std::string_view text) { return Bytes(text.begin(), text.end()); }

// Encodes to 9 bytes, which is why its sealed form is 12 + 9 + 16 = 37 bytes wherever the tests
// check a size.
Bytes mouse_message() {
  return protocol::encode_mouse({0x1234, 0x8000, 0, protocol::MouseKind::kMove, 0});
}

// Returns copies in the order logged, so callers can check with ElementsAre how many lines there
// were and in which order, not just that one exists.
std::vector<std::string> lines_containing(const log::LogCapture& capture, std::string_view part) {
  std::vector<std::string> found;
  for (auto& line : capture.lines()) {
    if (line.find(part) != std::string::npos) found.push_back(line);
  }
  return found;
}

// No captured line and no text in `texts` may carry the token, raw or encoded.
void expect_token_hidden(const log::LogCapture& capture, std::string_view token,
                         const std::vector<std::string>& texts = {}) {
  // The search is for a plain substring, and an empty token would be found in every text. Callers
  // must therefore pass a value that is not empty.
  std::vector<std::string> all = capture.lines();
  all.insert(all.end(), texts.begin(), texts.end());
  for (const auto& text : all) {
    EXPECT_THAT(text, ::testing::Not(HasSubstr(std::string(token)))) << text;
  }
}

// The capture is a fixture member, so it outlives the sessions made in the test bodies and still
// takes the lines their reader tasks log at the end. Tests that loop over cases clear it at the
// start of a round, where lines of the round before would spoil the counts.
class StreamTest : public ::testing::Test {
 protected:
  log::LogCapture log_;
};

// ---- the WebSocket URL ----

TEST_F(StreamTest, UrlReplacesSchemesEverywhereKeepsSlashAndEncodesValues) {
  struct Case {
    std::string_view user_info;      // between "http://" and the host
    std::string_view server_suffix;  // after "http://127.0.0.1:<port>"
    std::string_view session_id;
    std::string_view token;
    std::string_view target;  // what the relay is asked for
  };
  static constexpr std::array kCases{
      Case{"", "", "session-1", "Tk9Secret", "/ws/viewer?session_id=session-1&token=Tk9Secret"},
      Case{"", "/", "session-1", "Tk9Secret", "//ws/viewer?session_id=session-1&token=Tk9Secret"},
      Case{"", "/via/http://inner/", "s", "Zq7Zq7", "/via/ws://inner//ws/viewer?session_id=s&token=Zq7Zq7"},
      Case{"", "/via/https://inner", "s", "Zq7Zq7", "/via/wss://inner/ws/viewer?session_id=s&token=Zq7Zq7"},
      Case{"", "", "a&b=c#d", "x&session_id=evil#frag",
           "/ws/viewer?session_id=a%26b%3Dc%23d&token=x%26session_id%3Devil%23frag"},
      Case{"", "", "sp ace+plus%25", "t/o?k=e\xC3\xA9n~._-",
           "/ws/viewer?session_id=sp%20ace%2Bplus%2525&token=t%2Fo%3Fk%3De%C3%A9n~._-"},
      Case{"alice:S3cretPw0rd@", "", "s", "Zq7Zq7", "/ws/viewer?session_id=s&token=Zq7Zq7"},
  };
  StreamSession session;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.target);
    log_.clear();
    const std::string relay_address = "127.0.0.1:" + std::to_string(session.relay.port());
    const std::string server_url = "http://" + std::string(c.user_info) + relay_address + std::string(c.server_suffix);
    // Spawned rather than run to its end here, so that this thread is free to take the connection
    // from the relay before it waits for the command's answer.
    auto started = session.client.spawn(
        start_stream(session.state, server_url, std::string(c.token), std::string(c.session_id)));
    auto peer = session.relay.accept();
    ASSERT_TRUE(test::wait_bounded(started, "start_stream").ok());

    // The request target is compared before decoding, which pins the exact escapes. The user name
    // and password must not show up in it either.
    EXPECT_EQ(peer->target(), c.target);
    // The relay decodes the query and gets the values back as they were given.
    EXPECT_EQ(peer->query_value("session_id"), std::string(c.session_id));
    EXPECT_EQ(peer->query_value("token"), std::string(c.token));

    // The line keeps its words; the token's value and a user name or password become "***".
    const std::string shown(c.target.substr(0, c.target.find("&token=") + 7));
    // The expected line is the target cut just behind "&token=", which is seven characters long,
    // with "***" in place of the value. ElementsAre also demands that the address is logged once
    // and no more.
    EXPECT_THAT(lines_containing(log_, "Connecting viewer WebSocket to: "),
                ::testing::ElementsAre("INFO " + std::string(kStreamModule) + ": Connecting viewer WebSocket to: ws://" +
                                       (c.user_info.empty() ? "" : "***@") + relay_address + shown + "***"));
    expect_token_hidden(log_, c.token);
    // The escaped form is searched for as well: "t/o?k=" reaches the wire as "t%2Fo%3Fk%3D", which
    // a search for the raw token would miss.
    expect_token_hidden(log_, c.target.substr(c.target.find("&token=") + 7));
    if (!c.user_info.empty()) {
      expect_token_hidden(log_, "S3cretPw0rd");
      expect_token_hidden(log_, "alice");
    }
    session.ok(stop_stream(session.state), "stop_stream");
    // The viewer's key message was sent at the start and is still unread: one type byte and a
    // 32-byte public key. After it comes the close and nothing in between. The stop is needed
    // because all cases share one session.
    EXPECT_EQ(peer->read_binary().size(), 33u);
    EXPECT_EQ(peer->read().kind, PeerItem::Kind::kClosed);
  }
}

TEST_F(StreamTest, ConnectFailuresLeaveStateUntouchedAndHideToken) {
  // Both relays answer the upgrade with an error status. A 401 has a message of its own, while 403
  // goes through the general text with the status in brackets.
  RelayServer refusing({.refuse_status = 403});
  RelayServer unauthorized({.refuse_status = 401});
  std::uint16_t closed_port = 0;
  {
    boost::asio::io_context io;
    // Binding to port 0 lets the system pick a free port. The acceptor closes at the end of this
    // block, which leaves a port number where nobody listens, so connecting is refused.
    boost::asio::ip::tcp::acceptor probe(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
    closed_port = probe.local_endpoint().port();
  }
  struct Case {
    std::string server_url;
    std::string expected_error;
  };
  const Case cases[] = {
      {"http://127.0.0.1:" + std::to_string(closed_port), "WebSocket connection failed: Connection refused"},
      {refusing.http_url(),
       "WebSocket connection failed: The WebSocket handshake was declined by the remote peer (HTTP 403)"},
      {unauthorized.http_url(), "WebSocket connection failed: Unauthorized (401)"},
      {"ftp://127.0.0.1/", "WebSocket connection failed: URL scheme not supported"},
      {"HTTP://127.0.0.1/", "WebSocket connection failed: URL scheme not supported"},
      {"127.0.0.1:8080", "WebSocket connection failed: URL has no scheme"},
      {"http://", "WebSocket connection failed: URL has no host"},
  };
  StreamSession session;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.server_url);
    const std::string error = session.error(
        start_stream(session.state, c.server_url, std::string(kToken), std::string(kSessionId)), "start_stream");
    EXPECT_EQ(error, c.expected_error);
    expect_token_hidden(log_, kToken, {error});
    // A failed start must leave nothing behind: no connection for input to go to, and no open
    // queue, since get_frame on one would wait instead of giving null.
    EXPECT_EQ(session.error(send_input(session.state, mouse_message()), "send_input"), "Not connected");
    EXPECT_TRUE(session.frame().is_null());
  }
}

// ---- key exchange and sealed traffic ----

TEST_F(StreamTest, KeyExchangeInEitherOrderSealsBothWays) {
  // Either side may send its key first. The same flag goes to the relay's options and to
  // exchange_keys, so that both play the same order.
  for (const bool agent_first : {true, false}) {
    SCOPED_TRACE(agent_first ? "agent key first" : "viewer key first");
    log_.clear();
    StreamSession session({.agent_key_first = agent_first});
    auto peer = session.start();
    session.exchange_keys(*peer, agent_first);

    EXPECT_TRUE(log_.contains("INFO", "Viewer WebSocket connected"));
    EXPECT_TRUE(log_.contains("INFO", "E2E: Sent public key to agent (32 bytes)"));
    EXPECT_TRUE(log_.contains("INFO", "E2E: Received agent public key (32 bytes)"));
    EXPECT_TRUE(log_.contains("INFO", "E2E: Key exchange complete - all traffic is now encrypted"));

    // Agent to viewer: opened, whatever nonce the agent chose.
    const Bytes audio = bytes_of("\x02\x80\xBB\x00\x00\x02\x00" "abcdefgh"sv);
    // The message is sealed by the agent, and the plain bytes must come out of the queue, type
    // byte included.
    peer->send(peer->seal(audio));
    session.expect_frame(audio);

    // Viewer to agent: 12 + n + 16 bytes, the nonce counting up from zero.
    struct Sent {
      Bytes plain;
      std::size_t sealed_size;
    };
    // The sizes follow from the plain lengths: the mouse message gives 9 + 28 = 37, an empty one
    // 28, and the six-byte key event 34. An empty message is still sealed and sent.
    const Sent sent[] = {{mouse_message(), 37}, {mouse_message(), 37}, {Bytes{}, 28}, {bytes_of("\x05\x41\x00\x00\x00\x01"sv), 34}};
    for (std::uint64_t i = 0; i < std::size(sent); ++i) {
      SCOPED_TRACE(i);
      session.ok(send_input(session.state, sent[i].plain), "send_input");
      const Bytes wire = peer->read_binary();
      ASSERT_EQ(wire.size(), sent[i].sealed_size);
      // The nonce travels in front of the sealed bytes. It has to go up by one for each message,
      // because a nonce must not be used twice with the same key.
      EXPECT_EQ(Bytes(wire.begin(), wire.begin() + 12), viewer_nonce(i));
      EXPECT_EQ(peer->open(wire), sent[i].plain);
    }
  }
}

TEST_F(StreamTest, BeforeTheExchangeEverythingTravelsUnsealed) {
  StreamSession session;
  auto peer = session.start();
  // The viewer sends its key as soon as it is connected. It has to be read off first, or the
  // checks below would take it for the input.
  const Bytes viewer_key = peer->read_binary();
  EXPECT_EQ(viewer_key.size(), 33u);

  session.ok(send_input(session.state, mouse_message()), "send_input");
  EXPECT_EQ(peer->read_binary(), mouse_message());
  // An empty message is passed on as an empty binary message, not skipped.
  session.ok(send_input(session.state, Bytes{}), "send_input");
  EXPECT_EQ(peer->read_binary(), Bytes{});

  // Everything but key exchange, clipboard and statistics is queued as it came.
  const Bytes queued[] = {
      video_message(32, 1),
      bytes_of("\x02\x80\xBB\x00\x00\x01\x00" "\x00\x00\x80\x3F"sv),
      protocol::encode_cursor(true, 10, -5),
      bytes_of("\x07zz"sv),
      bytes_of("\x00\x01"sv),
      bytes_of("\x10"sv),
  };
  // The list includes types with odd or missing contents, such as a lone type byte. The reader
  // does not judge them and leaves that to whoever takes them from the queue.
  for (const Bytes& message : queued) {
    // The cast makes the trace print the type as a number. Streamed as it is, a byte would appear
    // as a character, often an unprintable one.
    SCOPED_TRACE(static_cast<int>(message[0]));
    peer->send(message);
    session.expect_frame(message);
  }
  // Text is not part of the stream.
  peer->send_text("hello");
  session.send_then_sync(*peer, Bytes{}, false);
  // An empty message gives this warning once keys are exchanged. Before that there is nothing to
  // open, so it must pass without one.
  EXPECT_FALSE(log_.contains("WARN", "E2E: Failed to decrypt (0 bytes)"));
}

TEST_F(StreamTest, RepeatedKeyExchangeChangesNothing) {
  StreamSession session;
  auto peer = session.start();
  session.exchange_keys(*peer);
  session.ok(send_input(session.state, mouse_message()), "send_input");
  ASSERT_EQ(Bytes(peer->read_binary()).size(), 37u);

  // A second, perfectly valid key pair. Its key must be refused for coming second, not for being
  // malformed.
  auto other = E2eCrypto::generate();
  ASSERT_TRUE(other.ok());
  const Bytes video = video_message(40, 7);
  peer->send(protocol::encode_key_exchange(other->public_key()));
  peer->send(peer->seal(video));
  session.expect_frame(video);  // still opened with the first key

  // Deriving the shared key uses up the private key, so the second key message has nothing left to
  // derive from. It is logged as a failure, and the first shared key stays in use.
  EXPECT_EQ(log_.count("ERROR", "E2E: Key exchange failed!"), 1u);
  EXPECT_TRUE(log_.contains("ERROR", "E2E: Private key already consumed"));
  EXPECT_EQ(log_.count("INFO", "E2E: Key exchange complete - all traffic is now encrypted"), 1u);
  session.ok(send_input(session.state, mouse_message()), "send_input");
  const Bytes wire = peer->read_binary();
  // The first input used nonce 0, so this one has nonce 1. Had the count started again under the
  // unchanged key, a nonce would have been used twice.
  EXPECT_EQ(Bytes(wire.begin(), wire.begin() + 12), viewer_nonce(1));
  EXPECT_EQ(peer->open(wire), mouse_message());
}

TEST_F(StreamTest, BadAgentKeysLeaveTheStreamUnsealedBothWays) {
  struct Case {
    const char* name;
    Bytes agent_key;
  };
  // The first two have the wrong length. The third has the right length but is still refused when
  // the shared key is derived, so a length check alone would not catch it.
  const Case cases[] = {
      {"31 bytes", Bytes(31, 0x42)},
      {"33 bytes", Bytes(33, 0x42)},
      {"all zeros", Bytes(32, 0x00)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    log_.clear();
    StreamSession session;
    auto peer = session.start();
    (void)peer->read_binary();
    peer->send(protocol::encode_key_exchange(c.agent_key));
    const Bytes video = video_message(20, 3);
    peer->send(video);
    // The reader handles messages in order. Once this video is out, the bad key before it has been
    // dealt with, and the log lines checked below must be there.
    session.expect_frame(video);

    EXPECT_TRUE(log_.contains("INFO", "E2E: Received agent public key (" + std::to_string(c.agent_key.size()) + " bytes)"));
    EXPECT_TRUE(log_.contains("ERROR", "E2E: Key exchange failed!"));
    // With no shared key, the input goes out as plain bytes. The viewer carries on unsealed
    // instead of ending the stream, and get_stream_status is what reports it.
    session.ok(send_input(session.state, mouse_message()), "send_input");
    EXPECT_EQ(peer->read_binary(), mouse_message());
  }
}

TEST_F(StreamTest, MessagesThatDoNotOpenAreDroppedWithAWarning) {
  StreamSession session;
  auto peer = session.start();
  session.exchange_keys(*peer);
  Bytes damaged = peer->seal(video_message(10, 9));
  // One flipped bit in the last byte lies in the 16-byte tag at the end. The length and the sealed
  // content are intact, so just the authentication can fail.
  damaged.back() ^= 0x01;
  struct Case {
    const char* name;
    Bytes wire;
  };
  // The shortest possible sealed message has 12 + 0 + 16 = 28 bytes, so 27 is one short of it. The
  // last case is a proper video message that was simply not sealed.
  const Case cases[] = {
      {"empty", Bytes{}},
      {"27 bytes", Bytes(27, 0x00)},
      {"damaged tag", damaged},
      {"unsealed video", video_message(10, 9)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    log_.clear();
    // What did not open may have been video: the delta after it is held back, the key frame
    // that follows comes through.
    const Bytes delta = video_message(8, 0x11);
    // Both messages have the same size and differ in the second argument alone, which here decides
    // between delta and key frame. Changing these values can change what the test sends.
    const Bytes key = video_message(8, 0x12);
    peer->send(c.wire);
    peer->send(peer->seal(delta));
    peer->send(peer->seal(key));
    // The queue keeps the order of arrival. That the key frame is the next thing out proves that
    // neither the unopened message nor the delta was queued. It also ends the skip, so the next
    // case starts without one.
    session.expect_frame(key);
    // Exactly one warning, with the size as received. The delta opened properly, so holding it
    // back must not log a second one.
    EXPECT_THAT(lines_containing(log_, "Failed to decrypt"),
                ::testing::ElementsAre("WARN " + std::string(kStreamModule) + ": E2E: Failed to decrypt (" +
                                       std::to_string(c.wire.size()) + " bytes)"));
  }
}

TEST_F(StreamTest, EmptyMessageBeforeTheExchangeIsDroppedSilently) {
  StreamSession session;
  auto peer = session.start();
  session.send_then_sync(*peer, Bytes{}, false);
  EXPECT_TRUE(lines_containing(log_, "Failed to decrypt").empty());
}

// ---- what the reader keeps and queues ----

TEST_F(StreamTest, UnreadMessagesBeyondTheQueueBoundAreLost) {
  StreamSession session;
  auto peer = session.start();
  // Cursor messages: nothing queued may go to make room for them.
  const int sent = static_cast<int>(kMessageQueueLimits.messages) + 1;
  for (int i = 1; i <= sent; ++i) peer->send(protocol::encode_cursor(true, i, 0));
  peer->close();  // answered only after the viewer has read them all

  // With room for N messages, numbers 1 to N come out and N + 1 is gone. For cursor messages a
  // full queue refuses the newcomer and keeps the older ones.
  for (int i = 1; i < sent; ++i) {
    SCOPED_TRACE(i);
    session.expect_frame(protocol::encode_cursor(true, i, 0));
  }
  EXPECT_TRUE(session.frame().is_null());
}

TEST_F(StreamTest, ClipboardMessagesAreStoredNeverQueued) {
  struct Case {
    std::string_view name;
    std::string_view wire;
    std::optional<std::string_view> stored;
    std::string_view log_line;
  };
  // A clipboard message is the type byte, a four-byte length with the low byte first, and the
  // text. The length counts bytes while the log counts characters, so the two-byte character has
  // length 2 and is logged as "1 chars". Some literals are written in two parts because a
  // following "a" or "b" would otherwise be read as more digits of the hex escape.
  static constexpr std::array kCases{
      Case{"three ASCII chars", "\x0A\x03\x00\x00\x00" "abc"sv, "abc", "Remote clipboard: 3 chars"},
      Case{"one two-byte char", "\x0A\x02\x00\x00\x00\xC3\xA9"sv, "\xC3\xA9", "Remote clipboard: 1 chars"},
      Case{"bytes after the text", "\x0A\x01\x00\x00\x00xyz"sv, "x", "Remote clipboard: 1 chars"},
      Case{"invalid UTF-8", "\x0A\x01\x00\x00\x00\xFF"sv, std::nullopt, ""},
      Case{"cut UTF-8 sequence", "\x0A\x01\x00\x00\x00\xC3"sv, std::nullopt, ""},
      Case{"empty text", "\x0A\x00\x00\x00\x00"sv, std::nullopt, ""},
      Case{"length past the end", "\x0A\x05\x00\x00\x00" "ab"sv, std::nullopt, ""},
  };
  // The same cases run unsealed and sealed, as the message is looked at after opening and has to
  // be treated alike both ways.
  for (const bool sealed : {false, true}) {
    StreamSession session;
    auto peer = session.start();
    if (sealed) session.exchange_keys(*peer);
    for (const Case& c : kCases) {
      SCOPED_TRACE(std::string(c.name) + (sealed ? " (sealed)" : ""));
      log_.clear();
      // A clipboard message does not come out of get_frame, so there is no frame to wait for. The
      // sync is what makes sure the reader has handled it before the command asks.
      session.send_then_sync(*peer, bytes_of(c.wire), sealed);
      const Json first = session.ok(commands::get_remote_clipboard(session.state), "get_remote_clipboard");
      EXPECT_EQ(first, c.stored ? Json(std::string(*c.stored)) : Json(nullptr));
      // Reading takes the text away: a second call gives null. This also means that a rejected
      // case cannot pass or fail on text left by the case before it.
      EXPECT_TRUE(session.ok(commands::get_remote_clipboard(session.state), "get_remote_clipboard").is_null());
      // A rejected message leaves no line at all, so the count is 0 and not a warning.
      EXPECT_EQ(lines_containing(log_, "Remote clipboard").size(), c.stored ? 1u : 0u);
      if (c.stored) {
        EXPECT_TRUE(log_.contains("INFO", c.log_line));
      }
    }
  }
}

TEST_F(StreamTest, StatisticsAreStoredNeverQueuedAndOutliveTheStream) {
  StreamSession session;
  EXPECT_TRUE(session.ok(get_remote_stats(session.state), "get_remote_stats").is_null());
  auto peer = session.start();

  struct Case {
    std::string_view name;
    Bytes wire;
    std::string_view json;  // what get_remote_stats gives afterwards
  };
  // A full statistics message has 25 bytes: type 1, CPU 4, the two memory values 8 each and the
  // process count 4. One message here is padded to 30 bytes and the other cut to 24, to test both
  // sides of that size.
  Bytes long_message = protocol::encode_remote_stats(1234, 1, 2, 3);
  long_message.resize(30, 0xEE);
  Bytes short_message = protocol::encode_remote_stats(9999, 9, 9, 9);
  short_message.resize(24);
  // The CPU value is sent in hundredths of a percent, so 2550 becomes 25.5 and 1234 becomes 12.34,
  // without the extra digits a float widened to double would show. The order of the cases matters:
  // the 24-byte message is ignored, so the answer is still that of the case before it.
  const Case cases[] = {
      {"typical", protocol::encode_remote_stats(2550, 8000, 16000, 120),
       R"({"cpu_percent":25.5,"mem_used_mb":8000,"mem_total_mb":16000,"process_count":120})"},
      {"shortest decimal of the float", protocol::encode_remote_stats(1234, 5, 6, 7),
       R"({"cpu_percent":12.34,"mem_used_mb":5,"mem_total_mb":6,"process_count":7})"},
      {"24 bytes ignored", short_message,
       R"({"cpu_percent":12.34,"mem_used_mb":5,"mem_total_mb":6,"process_count":7})"},
      {"30 bytes read from the first 25", long_message,
       R"({"cpu_percent":12.34,"mem_used_mb":1,"mem_total_mb":2,"process_count":3})"},
      {"large values", protocol::encode_remote_stats(10000, 0xFFFFFFFFFFFFFFFFull, 0, 0xFFFFFFFFu),
       R"({"cpu_percent":100.0,"mem_used_mb":18446744073709551615,"mem_total_mb":0,"process_count":4294967295})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    session.send_then_sync(*peer, c.wire, false);
    // Comparing the dumped text pins the order of the fields and the form of the numbers as well.
    // The second call shows that reading does not take the values away, unlike the clipboard.
    EXPECT_EQ(session.ok(get_remote_stats(session.state), "get_remote_stats").dump(), c.json);
    EXPECT_EQ(session.ok(get_remote_stats(session.state), "get_remote_stats").dump(), c.json);
  }
  session.ok(stop_stream(session.state), "stop_stream");
  // Stopping does not clear the statistics: the values of the last message sent are still given.
  EXPECT_EQ(session.ok(get_remote_stats(session.state), "get_remote_stats").dump(), cases[std::size(cases) - 1].json);
}

TEST_F(StreamTest, FrameLinesForVideoMessagesOneTwoThreeAndEveryHundredth) {
  StreamSession session;
  auto peer = session.start();
  session.exchange_keys(*peer);  // its probe is video message #1, 30 bytes
  const Bytes audio = bytes_of("\x02\x80\xBB\x00\x00\x01\x00"sv);
  // Counting starts at 2 because the probe was the first. A video message is 14 bytes longer than
  // its first argument, so number 100 is logged with 114 bytes.
  for (int i = 2; i <= 200; ++i) {
    const Bytes video = video_message(static_cast<std::size_t>(i), static_cast<std::uint8_t>(i));
    peer->send(peer->seal(video));
    // Each message is taken out before the next is sent, so the queue stays nearly empty and no
    // drop can disturb the count.
    session.expect_frame(video);
    // If audio were counted, the one sent after video 50 would shift the numbers by one, and
    // "Frame #100" would show the 113 bytes of video 99.
    if (i % 50 == 0) {  // other types do not count
      peer->send(peer->seal(audio));
      session.expect_frame(audio);
    }
  }
  const std::string prefix = "INFO " + std::string(kStreamModule) + ": ";
  EXPECT_THAT(lines_containing(log_, "Frame #"),
              ::testing::ElementsAre(prefix + "Frame #1: 30 bytes", prefix + "Frame #2: 16 bytes", prefix + "Frame #3: 17 bytes",
                                     prefix + "Frame #100: 114 bytes", prefix + "Frame #200: 214 bytes"));
}

// ---- ends of a stream ----

TEST_F(StreamTest, RelayEndingTheConnectionEndsTheStream) {
  // A close frame is the orderly end of a WebSocket. In the other two cases the connection goes
  // away without one, which the reader must report as an error.
  enum class End { kCloseFrame, kTcpClose, kTcpReset };
  struct Case {
    const char* name;
    End end;
  };
  static constexpr std::array kCases{Case{"close frame", End::kCloseFrame}, Case{"TCP close", End::kTcpClose},
                                     Case{"TCP reset", End::kTcpReset}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    log_.clear();
    StreamSession session;
    auto peer = session.start();
    const Bytes queued = video_message(10, 1);
    peer->send(queued);
    // Taking the frame out shows that the stream works and leaves the queue empty, so the
    // get_frame call below has nothing to return and can finish only when the stream ends.
    session.expect_frame(queued);
    auto waiting = session.client.spawn(get_frame(session.state));
    switch (c.end) {
      case End::kCloseFrame:
        peer->close();
        break;
      case End::kTcpClose:
        peer->break_connection(false);
        break;
      case End::kTcpReset:
        peer->break_connection(true);
        break;
    }
    CommandResult result = test::wait_bounded(waiting, "waiting get_frame");
    ASSERT_TRUE(result.ok());
    EXPECT_TRUE(result.value().is_null());
    // Both sending commands must notice the end on their own, as nobody has called stop_stream.
    EXPECT_EQ(session.error(send_input(session.state, mouse_message()), "send_input"), "Not connected");
    EXPECT_EQ(session.error(commands::send_clipboard(session.state, "x"), "send_clipboard"), "Not connected");
    // get_frame may answer before the reader has finished logging. This is the reader's last line,
    // so the lines checked below are there once it has been seen.
    ASSERT_TRUE(test::wait_for_log(log_, "INFO", "Stream reader task ended"));
    if (c.end == End::kCloseFrame) {
      EXPECT_TRUE(log_.contains("INFO", "WebSocket closed by server"));
    } else {
      const auto errors = lines_containing(log_, "WebSocket error: ");
      ASSERT_EQ(errors.size(), 1u);
      // The rest of the line is the system's own wording, which differs between a close and a
      // reset, so only the beginning is compared.
      EXPECT_THAT(errors[0], StartsWith("ERROR " + std::string(kStreamModule) + ": WebSocket error: "));
    }
  }
}

TEST_F(StreamTest, StopStreamClosesAndEmptiesAndMayRepeat) {
  StreamSession session;
  // With no stream at all, get_frame gives null at once instead of waiting, and stop_stream
  // succeeds with nothing to do.
  EXPECT_TRUE(session.frame().is_null());
  EXPECT_TRUE(session.ok(stop_stream(session.state), "stop_stream").is_null());
  auto peer = session.start();
  peer->send(video_message(10, 1));
  session.expect_frame(video_message(10, 1));
  // The queue is empty here, so this call is meant to be waiting when the stop arrives, and the
  // stop has to wake it with null.
  auto waiting = session.client.spawn(get_frame(session.state));
  EXPECT_TRUE(session.ok(stop_stream(session.state), "stop_stream").is_null());
  EXPECT_TRUE(test::wait_bounded(waiting, "waiting get_frame").value().is_null());
  EXPECT_TRUE(session.ok(stop_stream(session.state), "stop_stream").is_null());

  (void)peer->read_binary();  // the viewer's key
  const PeerItem close = peer->read();
  EXPECT_EQ(close.kind, PeerItem::Kind::kClosed);
  // The viewer says goodbye with a proper close frame that carries neither a code nor a reason,
  // rather than just dropping the connection.
  EXPECT_TRUE(close.close_frame_empty);
  EXPECT_TRUE(session.frame().is_null());
  EXPECT_EQ(session.error(send_input(session.state, mouse_message()), "send_input"), "Not connected");
  ASSERT_TRUE(test::wait_for_log(log_, "INFO", "Stream reader task ended"));
}

TEST_F(StreamTest, StopDuringConnectLeavesNoStream) {
  StreamSession session({.hold_handshake = true});
  auto started = session.client.spawn(
      start_stream(session.state, session.relay.http_url(), std::string(kToken), std::string(kSessionId)));
  auto peer = session.relay.accept();  // the viewer waits for the upgrade answer now
  // There is no established stream to close yet. The stop has to be remembered against the pending
  // start, which finds out once the upgrade is answered.
  session.ok(stop_stream(session.state), "stop_stream");
  peer->release_handshake();
  CommandResult result = test::wait_bounded(started, "start_stream");
  // A start overtaken by a stop is no error: it answers null, as any successful start does.
  // Whether a stream is live has to be learned in other ways.
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_TRUE(result.value().is_null());

  const PeerItem item = peer->read();  // a close frame, no key exchange
  EXPECT_EQ(item.kind, PeerItem::Kind::kClosed);
  EXPECT_TRUE(session.frame().is_null());
  EXPECT_EQ(session.error(send_input(session.state, mouse_message()), "send_input"), "Not connected");
  // The public key is sent only for a stream that takes effect, and this one was stopped before
  // that.
  EXPECT_FALSE(log_.contains("INFO", "E2E: Sent public key to agent (32 bytes)"));
}

TEST_F(StreamTest, StaleReaderLeavesTheNewerStreamAlone) {
  StreamSession session;
  auto older = session.start();
  // Starting again without a stop ends the older stream, but its reader may still be running when
  // the newer one is set up.
  auto newer = session.start();
  older->close();
  // From here on the older reader has done all its cleaning up. Had it cleared the shared state
  // without checking whose it was, the exchange below would fail.
  ASSERT_TRUE(test::wait_for_log(log_, "INFO", "Stream reader task ended"));

  session.exchange_keys(*newer);
  session.ok(send_input(session.state, mouse_message()), "send_input");
  // Input must go to the newer connection and be sealed with the keys agreed there, so the check
  // covers both the connection and the crypto state.
  EXPECT_EQ(newer->open(newer->read_binary()), mouse_message());
  const Bytes video = video_message(30, 4);
  newer->send(newer->seal(video));
  session.expect_frame(video);
}

TEST_F(StreamTest, LateMessagesOfAStoppedStreamNeverReachTheNextOne) {
  StreamSession session;
  auto older = session.start();
  session.ok(stop_stream(session.state), "stop_stream");
  auto newer = session.start();
  // The old agent has not seen the close yet and sends its key and a picture.
  older->send(older->key_exchange_message());
  older->send(video_message(12, 1));
  (void)older->read_binary();
  EXPECT_EQ(older->read().kind, PeerItem::Kind::kClosed);
  ASSERT_TRUE(test::wait_for_log(log_, "INFO", "Stream reader task ended"));

  session.exchange_keys(*newer);  // the newer key pair is still unused
  // The one line belongs to the newer agent. The late key was not even logged as received, so it
  // was discarded before any handling.
  EXPECT_EQ(log_.count("INFO", "E2E: Received agent public key (32 bytes)"), 1u);
  const Bytes video = video_message(30, 4);
  newer->send(newer->seal(video));
  session.expect_frame(video);
}

// ---- one stream at a time ----

// Every way two stream commands can meet. Each case runs many times; then the agents of all those
// streams send a key and a picture late, and a last start_stream must get neither: its own key
// pair is still unused and its queue holds only its own messages. Afterwards the relay must see
// no connection open but that last one.
TEST_F(StreamTest, EachStartEndsThePreviousStreamWhateverTheTiming) {
  using Peers = std::vector<std::shared_ptr<AgentPeer>>;
  // A case plays one round of commands in run and returns the peers of the connections it made, so
  // that they can send their late messages after all rounds are over.
  struct Case {
    const char* name;
    bool hold_handshake;
    int cycles;
    // A plain function pointer, which lambdas convert to as long as they capture nothing. The
    // helpers below are static constexpr for that reason: the cases can use them without a
    // capture.
    Peers (*run)(StreamSession& session);
  };
  // start_stream without waiting; with held handshakes the relay answers once released.
  static constexpr auto spawn_start = [](StreamSession& session) {
    return session.client.spawn(
        start_stream(session.state, session.relay.http_url(), std::string(kToken), std::string(kSessionId)));
  };
  static constexpr auto expect_started = [](std::future<CommandResult>& started) {
    CommandResult result = test::wait_bounded(started, "start_stream");
    EXPECT_TRUE(result.ok()) << result.error();
  };
  // Two starts, the second while the relay holds the first one's upgrade.
  static constexpr auto start_during_connect = [](StreamSession& session, bool newer_first) {
    // Index 0 is the older start and index 1 the newer. The first connection is accepted before
    // the second start is spawned, so peers and started have the same order.
    std::future<CommandResult> started[2];
    started[0] = spawn_start(session);
    Peers peers{session.relay.accept()};
    started[1] = spawn_start(session);
    peers.push_back(session.relay.accept());
    // With newer_first the newer start is answered while the older is still held. The older then
    // completes last and must see that it has been replaced, instead of taking over because it
    // finished later.
    for (const std::size_t i : {newer_first ? 1u : 0u, newer_first ? 0u : 1u}) {
      peers[i]->release_handshake();
      expect_started(started[i]);
    }
    return peers;
  };
  const Case cases[] = {
      {"start, start, stop", false, 20,
       [](StreamSession& session) {
         Peers peers{session.start(), session.start()};
         session.ok(stop_stream(session.state), "stop_stream");
         return peers;
       }},
      {"start, start", false, 20, [](StreamSession& session) { return Peers{session.start(), session.start()}; }},
      {"start and stop together", false, 30,
       [](StreamSession& session) {
         // The count is taken before the commands run. If it has not grown afterwards, the start
         // gave way before connecting, and there is no peer to accept.
         const std::size_t connections = session.relay.connection_count();
         auto started = spawn_start(session);
         auto stopped = session.client.spawn(stop_stream(session.state));
         expect_started(started);
         EXPECT_TRUE(test::wait_bounded(stopped, "stop_stream").ok());
         // The stop came after the start, so the start may not even have connected.
         Peers peers;
         if (session.relay.connection_count() > connections) peers.push_back(session.relay.accept());
         return peers;
       }},
      {"two starts together", false, 30,
       [](StreamSession& session) {
         // Either one or two connections may come of this, so the peers are collected by comparing
         // the count before with the count after, not by a fixed number.
         const std::size_t connections = session.relay.connection_count();
         auto first = spawn_start(session);
         auto second = spawn_start(session);
         expect_started(first);
         expect_started(second);
         // The first may have been overtaken before it connected.
         Peers peers;
         while (connections + peers.size() < session.relay.connection_count()) peers.push_back(session.relay.accept());
         return peers;
       }},
      {"stop during connect", true, 5,
       [](StreamSession& session) {
         auto started = spawn_start(session);
         Peers peers{session.relay.accept()};
         session.ok(stop_stream(session.state), "stop_stream");
         peers[0]->release_handshake();
         expect_started(started);
         return peers;
       }},
      {"start during connect, older answered first", true, 5,
       [](StreamSession& session) { return start_during_connect(session, false); }},
      {"start during connect, newer answered first", true, 5,
       [](StreamSession& session) { return start_during_connect(session, true); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The checks at the end demand that certain errors are absent from the log, so the case must
    // begin with an empty one.
    log_.clear();
    StreamSession session({.hold_handshake = c.hold_handshake});
    Peers old;
    for (int cycle = 0; cycle < c.cycles; ++cycle) {
      Peers peers = c.run(session);
      // The peers of all rounds are kept until the rounds are over. The late messages then come
      // from many ended streams at once, not just from the latest.
      old.insert(old.end(), peers.begin(), peers.end());
    }
    // The agents of the ended streams have not noticed yet: a key and a picture each, late.
    for (auto& peer : old) {
      try {
        peer->send(peer->key_exchange_message());
        peer->send(video_message(12, 0xD0));
      } catch (const std::exception&) {
        // The viewer may already have gone; then nothing can arrive anyway.
      }
      peer->finish();
    }

    auto started = spawn_start(session);
    auto live = session.relay.accept();
    // The options hold every handshake of this relay, the last one included. Without the release
    // this start would stay in its connect.
    if (c.hold_handshake) live->release_handshake();
    expect_started(started);
    session.exchange_keys(*live);  // the probe is the first thing out of the new queue
    const Bytes video = video_message(30, 4);
    live->send(live->seal(video));
    session.expect_frame(video);

    // Each connection the relay counted is accounted for: those returned by the rounds plus the
    // live one. A start that connected unnoticed would make the count larger.
    EXPECT_EQ(session.relay.connection_count(), old.size() + 1);
    // Ended streams may take a moment to disappear from the relay, so the check waits for the
    // number to come down to the live one.
    EXPECT_EQ(session.relay.wait_for_open_connections(1), 1u);
    EXPECT_FALSE(live->ended());
    // This line would mean that a late key from an ended stream had used up the new key pair. A
    // late picture let through after the exchange would show as the warning checked next, because
    // it is not sealed.
    EXPECT_FALSE(log_.contains("ERROR", "E2E: Private key already consumed"));
    EXPECT_FALSE(log_.contains("WARN", "E2E: Failed to decrypt"));

    session.ok(stop_stream(session.state), "stop_stream");
    live->finish();
    EXPECT_EQ(session.relay.wait_for_open_connections(0), 0u);
  }
}

// The page leaves the session screen while its start is still on its way: start_stream and
// stop_stream reach the command host back to back, as the bridge receives them, and their tasks
// then run in whatever order the pool picks. Once both have answered, no stream of that start
// may be live at the relay, nor come up later.
TEST_F(StreamTest, StopIssuedAfterAStartAlwaysWins) {
  constexpr int kPairs = 300;
  StreamSession session;
  CommandHost host(session.state);
  // The arguments carry the names the page uses, as the commands are called through the command
  // host here and not as functions.
  const nlohmann::json start_args = {{"serverUrl", session.relay.http_url()},
                                     {"token", std::string(kToken)},
                                     {"sessionId", std::string(kSessionId)}};
  std::vector<std::shared_ptr<AgentPeer>> peers;  // kept, so that the relay can count them
  std::size_t live = 0;
  for (int pair = 0; pair < kPairs; ++pair) {
    const std::size_t connections = session.relay.connection_count();
    // Both host.call expressions run on this thread, the start before the stop, and only the tasks
    // they return go to the pool. The order to be kept is that of the calls, so it must be settled
    // inside call and not when a task first runs.
    auto started = session.client.spawn(host.call("start_stream", start_args));
    auto stopped = session.client.spawn(host.call("stop_stream", nlohmann::json::object()));
    const CommandResult start_result = test::wait_bounded(started, "start_stream");
    // The start has to succeed even when the stop wins. Being overtaken is an expected outcome and
    // not a failure.
    ASSERT_TRUE(start_result.ok()) << start_result.error();
    ASSERT_TRUE(test::wait_bounded(stopped, "stop_stream").ok());
    // The stop may win before the start has connected, in which case there is no peer to take.
    if (session.relay.connection_count() > connections) {
      peers.push_back(session.relay.accept());
      peers.back()->finish();
    }
    // Adds the connections still open after the wait. With correct ordering each round adds 0, so
    // one leftover in 300 rounds is enough to fail the test.
    live += session.relay.wait_for_open_connections(0);
  }
  EXPECT_EQ(live, 0u) << live << " of " << kPairs << " starts left a live stream";
}

// The page types as fast as it can while other programs keep the cores busy: each event is its
// own send_input call, made back to back on one thread as the bridge receives them, and their
// tasks then run wherever the pool puts them. The agent must see every event in the order made.
TEST_F(StreamTest, InputArrivesInTheOrderItWasIssuedUnderLoad) {
  // Small enough for the 16-bit field that carries the event number, so no number repeats.
  constexpr std::uint16_t kEvents = 4000;
  StreamSession session;
  CommandHost host(session.state);
  auto peer = session.start();
  session.exchange_keys(*peer);

  std::atomic<bool> busy{true};
  std::vector<std::jthread> load;
  // Two spinning threads per core. hardware_concurrency may return 0 when the number is unknown,
  // and max then still gives two threads.
  for (unsigned i = 0; i < 2 * std::max(1u, std::thread::hardware_concurrency()); ++i) {
    load.emplace_back([&busy] {
      // Relaxed order is enough, since the flag guards no other data and a thread that sees the
      // change a little late just spins a little longer.
      while (busy.load(std::memory_order_relaxed)) {
      }
    });
  }
  // A key event whose virtual-key field carries its place in the sequence.
  const auto event = [](std::uint16_t n) {
    // The number is split with the low byte first: event 291, which is 0x0123, gives the bytes
    // 0x05, 0x23, 0x01 and then zeros.
    return nlohmann::json::array({0x05, n & 0xFF, n >> 8, 0, 0, 0});
  };
  // More workers than cores, as a busy pool has them in effect.
  test::ClientRuntime pool(8);
  std::vector<std::future<CommandResult>> answers;
  answers.reserve(kEvents);
  for (std::uint16_t n = 0; n < kEvents; ++n) {
    // The call is made here, one after the other on this thread, while its task goes to whichever
    // worker is free. The place in the sequence has to be taken in the call, because the tasks may
    // start in a different order.
    answers.push_back(pool.spawn(host.call("send_input", {{"eventData", event(n)}})));
  }
  std::vector<std::uint16_t> arrived;
  for (std::uint16_t n = 0; n < kEvents; ++n) {
    const std::optional<Bytes> message = peer->open(peer->read_binary());
    // Each event must also open under the agreed keys and have its full length, or the two bytes
    // read below would mean nothing.
    ASSERT_TRUE(message && message->size() == 6u) << "event " << n << " did not open";
    // Puts the number together again: 0x23 | 0x01 << 8 is 291. The shift binds tighter than the
    // "or", so no brackets are needed.
    arrived.push_back(static_cast<std::uint16_t>((*message)[1] | (*message)[2] << 8));
  }
  busy = false;
  for (auto& answer : answers) ASSERT_TRUE(test::wait_bounded(answer, "send_input").ok());
  std::size_t out_of_place = 0;
  // Adds 1 for each position that holds another event than its own, so two swapped neighbours
  // count as 2. The loop goes on to the end, and the failure tells how bad the disorder was.
  for (std::uint16_t n = 0; n < kEvents; ++n) out_of_place += arrived[n] != n;
  EXPECT_EQ(out_of_place, 0u) << out_of_place << " of " << kEvents << " events arrived out of order";
}

// ---- a relay that stops reading ----

// The relay floods pictures and reads nothing, so the viewer's writes stall once the socket is
// full. Input is then refused at once, and neither a stop nor a new start waits for the stuck
// write: the connection is cut at once, not left to the write limit.
TEST_F(StreamTest, RelayThatStopsReadingHoldsNeitherStopNorStart) {
  // Static because the flood thread keeps reading these bytes through a view after the loop round
  // that started it, and because the lambda can then use them without a capture.
  static const Bytes picture = video_message(1000, 0x10);
  constexpr std::string_view kRefused = "Send failed: too much data waiting to be sent";
  // The relay's flood runs on its own thread until the relay goes: the peers outlive it.
  std::vector<std::shared_ptr<AgentPeer>> stuck_peers;
  // Stop and start are tested separately, as both have to end the old stream and neither may wait
  // for the write that is stuck.
  for (const bool restart : {false, true}) {
    SCOPED_TRACE(restart ? "start_stream" : "stop_stream");
    log_.clear();
    StreamSession session;
    auto stuck = stuck_peers.emplace_back(session.start());
    (void)stuck->send_stream([]() -> std::optional<ByteView> { return ByteView(picture); });
    // More than the loopback socket takes in: this write cannot finish, and input behind it
    // is refused at once.
    session.ok(commands::send_clipboard(session.state, std::string(std::size_t{64} << 20, 'x')), "send_clipboard");
    // The input is refused with an error rather than put behind the 64 MiB of text, where the
    // command would wait as long as the write does.
    EXPECT_EQ(session.error(send_input(session.state, mouse_message()), "send_input"), kRefused);

    if (restart) {
      // The new stream works fully, keys and input included, while the old relay connection still
      // has unread data. Nothing of the stuck write may be shared between the two.
      auto live = session.start();
      session.exchange_keys(*live);
      session.ok(send_input(session.state, mouse_message()), "send_input");
      EXPECT_EQ(live->open(live->read_binary()), mouse_message());
    } else {
      session.ok(stop_stream(session.state), "stop_stream");
      EXPECT_EQ(session.error(send_input(session.state, mouse_message()), "send_input"), "Not connected");
    }
    // The relay never closes: only the cut connection ends the old reader.
    ASSERT_TRUE(test::wait_for_log(log_, "INFO", "Stream reader task ended"));
    // Absence of this line shows that the old connection was cut by the command. Had it waited for
    // the write limit, the reader would have ended with this error.
    EXPECT_FALSE(log_.contains("ERROR", "WebSocket error: write timed out"));
  }
}

// ---- encryption state ----

Json stream_status(StreamSession& session) { return session.ok(get_stream_status(session.state), "get_stream_status"); }

// Builds the whole answer expected of get_stream_status. reason and short_code are present even
// when they have no value, and are then null.
Json status_record(std::string_view encryption, Json reason, Json short_code) {
  Json record = Json::object();
  record["encryption"] = encryption;
  record["reason"] = std::move(reason);
  record["short_code"] = std::move(short_code);
  return record;
}

// The code the agent computes from the viewer's key message and its own key.
std::string agent_short_code(ByteView viewer_message, ByteView agent_message) {
  // Both messages begin with a type byte, which is not part of the key and is left out. The
  // viewer's key comes first, whichever side computes the code.
  return crypto::short_code(viewer_message.subspan(1), agent_message.subspan(1)).value();
}

// Sends a video message, sealed or not, and waits until it comes out of get_frame.
void pass_video(StreamSession& session, AgentPeer& peer, const Bytes& video, bool sealed) {
  // Waiting for the video is also a sync point: whatever the peer sent before it has been handled,
  // so the status can be read afterwards without a race.
  peer.send(sealed ? peer.seal(video) : video);
  session.expect_frame(video);
}

TEST_F(StreamTest, StreamStatusFollowsTheKeyExchange) {
  struct Case {
    const char* name;
    // Plays the agent after reading the viewer's key; gives the short code both should show.
    std::optional<std::string> (*agent)(StreamSession& session, AgentPeer& peer, ByteView viewer_key);
    std::string_view encryption;
    Json reason;
  };
  // "pending" holds until the agent's first message decides. A good key leads to "encrypted", a
  // bad one to "key_exchange_failed", and stream messages without a key to "no_key_exchange". The
  // short code is given wherever a shared key exists, even in the last case, where the stream no
  // longer counts as encrypted.
  const Case cases[] = {
      {"nothing yet",
       [](StreamSession&, AgentPeer&, ByteView) -> std::optional<std::string> { return std::nullopt; }, "pending",
       nullptr},
      {"good key",
       [](StreamSession& session, AgentPeer& peer, ByteView viewer_key) -> std::optional<std::string> {
         peer.send(peer.key_exchange_message());
         // The agent's side must have its shared key before it can seal the video that follows.
         EXPECT_TRUE(peer.complete_key_exchange(viewer_key));
         pass_video(session, peer, video_message(10, 1), true);
         return agent_short_code(viewer_key, peer.key_exchange_message());
       },
       "encrypted", nullptr},
      {"31-byte key",
       [](StreamSession& session, AgentPeer& peer, ByteView) -> std::optional<std::string> {
         // Skips the type byte and takes 31 of the 32 key bytes. The view may refer to a
         // temporary, which lives until the end of this statement, so the view must not be kept in
         // a variable.
         peer.send(protocol::encode_key_exchange(ByteView(peer.key_exchange_message()).subspan(1, 31)));
         pass_video(session, peer, video_message(10, 1), false);
         return std::nullopt;
       },
       "not_encrypted", "key_exchange_failed"},
      {"all-zero key",
       [](StreamSession& session, AgentPeer& peer, ByteView) -> std::optional<std::string> {
         peer.send(protocol::encode_key_exchange(Bytes(32, 0)));
         pass_video(session, peer, video_message(10, 1), false);
         return std::nullopt;
       },
       "not_encrypted", "key_exchange_failed"},
      {"no key, stream messages",
       [](StreamSession& session, AgentPeer& peer, ByteView) -> std::optional<std::string> {
         pass_video(session, peer, video_message(10, 1), false);
         return std::nullopt;
       },
       "not_encrypted", "no_key_exchange"},
      {"good key repeated",
       [](StreamSession& session, AgentPeer& peer, ByteView viewer_key) -> std::optional<std::string> {
         peer.send(peer.key_exchange_message());
         EXPECT_TRUE(peer.complete_key_exchange(viewer_key));
         // The repeated key is refused, but that must not turn a working sealed stream into a
         // failed one: the status stays "encrypted".
         peer.send(peer.key_exchange_message());
         pass_video(session, peer, video_message(10, 1), true);
         return agent_short_code(viewer_key, peer.key_exchange_message());
       },
       "encrypted", nullptr},
      {"unsealed message after the exchange",
       [](StreamSession& session, AgentPeer& peer, ByteView viewer_key) -> std::optional<std::string> {
         peer.send(peer.key_exchange_message());
         EXPECT_TRUE(peer.complete_key_exchange(viewer_key));
         pass_video(session, peer, video_message(10, 1), true);
         peer.send(video_message(10, 2));  // dropped, and the stream no longer counts as sealed
         // After a message that did not open, deltas are held back, so this video has to be a key
         // frame to come out.
         pass_video(session, peer, video_message(10, 4), true);
         return agent_short_code(viewer_key, peer.key_exchange_message());
       },
       "not_encrypted", "unsealed_message"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StreamSession session;
    // Without a stream the status is null as a whole, which differs from the "pending" record of a
    // stream that has just started.
    EXPECT_TRUE(stream_status(session).is_null());
    auto peer = session.start();
    const Bytes viewer_key = peer->read_binary();
    const std::optional<std::string> code = c.agent(session, *peer, viewer_key);
    EXPECT_EQ(stream_status(session), status_record(c.encryption, c.reason, code ? Json(*code) : Json(nullptr)));
    // The same after more traffic: once unsealed, a stream stays so.
    pass_video(session, *peer, video_message(10, 9), c.encryption == "encrypted" || c.reason == "unsealed_message");
    // In the "pending" case the video above was the first message and came unsealed, so the status
    // has moved on to "not_encrypted". In all other cases it stays as it was.
    EXPECT_EQ(stream_status(session)["encryption"], c.encryption == "pending" ? "not_encrypted" : c.encryption);
    session.ok(stop_stream(session.state), "stop_stream");
    EXPECT_TRUE(stream_status(session).is_null());
  }
}

// A relay that answers each side with a key of its own and re-seals in between: both ends
// see a sealed stream, but their codes differ, which is what users compare.
TEST_F(StreamTest, KeySwappingRelayGivesBothEndsDifferentCodes) {
  StreamSession session;
  // This peer plays the relay's side towards the viewer. The real agent is a second key pair
  // further down that never touches the connection.
  auto relay_end = session.start();  // the relay's key pair towards the viewer
  const Bytes viewer_key = relay_end->read_binary();
  relay_end->send(relay_end->key_exchange_message());
  ASSERT_TRUE(relay_end->complete_key_exchange(viewer_key));

  // The agent shares a key with a second pair of the relay, so each leg has a shared key of its
  // own and the relay can read what passes.
  auto agent = E2eCrypto::generate().value();
  auto relay_to_agent = E2eCrypto::generate().value();
  ASSERT_TRUE(agent.derive_shared_key(relay_to_agent.public_key()));
  const std::string agent_code = crypto::short_code(relay_to_agent.public_key(), agent.public_key()).value();
  ASSERT_TRUE(relay_to_agent.derive_shared_key(agent.public_key()));

  const Bytes video = video_message(40, 6);
  // The relay opens the agent's video with one key and seals it again with the other below. The
  // viewer gets the right picture and sees nothing unusual.
  const std::optional<Bytes> opened_by_relay = relay_to_agent.decrypt(*agent.encrypt(video));
  ASSERT_TRUE(opened_by_relay);
  relay_end->send(relay_end->seal(*opened_by_relay));
  session.expect_frame(video);

  const Json status = stream_status(session);
  // The viewer cannot tell the swap from the traffic and reports a sealed stream. Just the
  // comparison of the two codes gives it away.
  EXPECT_EQ(status["encryption"], "encrypted");
  const std::string viewer_code = status["short_code"].get<std::string>();
  // The viewer's code is computed over the key it really received, which is the relay's. The
  // agent's code covers the other pair of keys, so the two differ.
  EXPECT_EQ(viewer_code, agent_short_code(viewer_key, relay_end->key_exchange_message()));
  EXPECT_NE(viewer_code, agent_code);
}

// ---- message size ----

TEST_F(StreamTest, MessageOverSixteenMebibytesEndsTheStream) {
  StreamSession session;
  auto peer = session.start();
  const Bytes large = video_message(std::size_t{4} << 20, 2);
  peer->send(large);
  // A message of 4 MiB is well within the limit and passes, so the failure below is down to the
  // size and not to large messages in general.
  session.expect_frame(large);
  // One byte above 16 MiB. The reader gives up the connection instead of skipping the message, and
  // reports it once as a WebSocket error.
  peer->send(Bytes((std::size_t{16} << 20) + 1, 0x01));
  ASSERT_TRUE(test::wait_for_log(log_, "INFO", "Stream reader task ended"));
  EXPECT_EQ(lines_containing(log_, "WebSocket error: ").size(), 1u);
  EXPECT_TRUE(session.frame().is_null());
  EXPECT_EQ(session.error(send_input(session.state, mouse_message()), "send_input"), "Not connected");
}

// ---- TLS ----

TEST_F(StreamTest, SecureRelayNeedsATrustedCertificateForTheHost) {
  // The cases give the certificate the relay shows and the host name the viewer asks for. A value
  // in refused_for is the reason expected in the error; an empty one means the connection must
  // succeed.
  for (const test::TlsCase& c : test::tls_cases()) {
    SCOPED_TRACE(c.name);
    log_.clear();
    StreamSession session({.tls = c.identity});
    const std::string server_url = session.relay.http_url(c.host) + "/";
    ASSERT_THAT(server_url, StartsWith("https://"));
    if (!c.refused_for.empty()) {
      const std::string error = session.error(
          start_stream(session.state, server_url, std::string(kToken), std::string(kSessionId)), "start_stream");
      EXPECT_EQ(error, "WebSocket connection failed: SSL certificate problem: " + std::string(c.refused_for));
      EXPECT_THAT(error, ::testing::Not(HasSubstr(std::string(kToken))));
      // The handshake was refused, so there is no peer to accept and nothing more to check in this
      // case.
      continue;
    }
    auto started = session.client.spawn(
        start_stream(session.state, server_url, std::string(kToken), std::string(kSessionId)));
    auto peer = session.relay.accept();
    ASSERT_TRUE(test::wait_bounded(started, "start_stream").ok());
    EXPECT_THAT(peer->target(), StartsWith("//ws/viewer?session_id="));
    EXPECT_THAT(lines_containing(log_, "Connecting viewer WebSocket to: wss://" + std::string(c.host)),
                ::testing::SizeIs(1));
    // The sealed exchange has to work inside TLS just as it does without it, since the two layers
    // are independent of each other.
    session.exchange_keys(*peer);
    session.ok(send_input(session.state, mouse_message()), "send_input");
    EXPECT_EQ(peer->open(peer->read_binary()), mouse_message());
  }
}

}  // namespace
}  // namespace velmora
