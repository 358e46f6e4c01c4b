/*
 * Drives send_clipboard and get_remote_clipboard against a scripted agent and checks both the
 * bytes on the wire and the values handed back to the page. Each test builds its own
 * StreamSession: start() opens the stream and gives the agent's end, and exchange_keys() decides
 * whether messages travel plain or sealed. Text for the agent is read back from that peer, while
 * text from the agent waits in the session state until it is fetched or the stream stops.
 */
#include "commands/clipboard.hpp"

#include "commands/stream.hpp"
#include "protocol/messages.hpp"
#include "support/ws/stream_session.hpp"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <string_view>

namespace velmora {
namespace {

using namespace std::string_view_literals;
using commands::get_remote_clipboard;
using commands::send_clipboard;
using test::StreamSession;

Bytes bytes_of(std::string_view text) { return Bytes(text.begin(), text.end()); }

struct SendCase {
  std::string_view text;
  std::string_view wire;  // the clipboard message the agent receives
};
// Each message is the byte 0x0A, a four-byte little-endian length and the UTF-8 text. The length
// counts bytes, so the single character U+00E9 has length 2. The sv suffix keeps the NUL bytes,
// and the first literal is split because a, b and c would otherwise be read as more hex digits of
// the last \x00.
constexpr std::array kSendCases{
    SendCase{"abc", "\x0A\x03\x00\x00\x00" "abc"sv},
    SendCase{"\xC3\xA9", "\x0A\x02\x00\x00\x00\xC3\xA9"sv},
    SendCase{"", "\x0A\x00\x00\x00\x00"sv},
};

TEST(ClipboardTest, SentUnsealedBeforeTheExchange) {
  StreamSession session;
  auto peer = session.start();
  (void)peer->read_binary();  // the viewer's key
  for (const SendCase& c : kSendCases) {
    SCOPED_TRACE(c.wire.size());
    EXPECT_TRUE(session.ok(send_clipboard(session.state, std::string(c.text)), "send_clipboard").is_null());
    EXPECT_EQ(peer->read_binary(), bytes_of(c.wire));
  }
}

TEST(ClipboardTest, SentSealedAfterTheExchange) {
  StreamSession session;
  auto peer = session.start();
  session.exchange_keys(*peer);
  for (std::uint64_t i = 0; i < kSendCases.size(); ++i) {
    const SendCase& c = kSendCases[i];
    SCOPED_TRACE(c.wire.size());
    session.ok(send_clipboard(session.state, std::string(c.text)), "send_clipboard");
    const Bytes sealed = peer->read_binary();
    // Sealing puts a 12-byte nonce in front and a 16-byte tag behind, so the 8 bytes for "abc"
    // become 36.
    ASSERT_EQ(sealed.size(), c.wire.size() + 28);
    // Clipboard messages are the first things sealed here, so message i must carry counter i.
    EXPECT_EQ(Bytes(sealed.begin(), sealed.begin() + 12), test::viewer_nonce(i));
    EXPECT_EQ(peer->open(sealed), bytes_of(c.wire));
  }
}

TEST(ClipboardTest, NothingToSendThroughWithoutAStream) {
  StreamSession session;
  EXPECT_EQ(session.error(send_clipboard(session.state, "abc"), "send_clipboard"), "Not connected");
  auto peer = session.start();
  // A stopped stream must give the same error as one that was never started.
  session.ok(commands::stop_stream(session.state), "stop_stream");
  EXPECT_EQ(session.error(send_clipboard(session.state, "abc"), "send_clipboard"), "Not connected");
}

TEST(ClipboardTest, RemoteTextIsHandedOverOnce) {
  StreamSession session;
  EXPECT_TRUE(session.ok(get_remote_clipboard(session.state), "get_remote_clipboard").is_null());
  auto peer = session.start();
  session.exchange_keys(*peer);

  session.send_then_sync(*peer, protocol::encode_clipboard("first"), true);
  session.send_then_sync(*peer, protocol::encode_clipboard("second"), true);
  // The second text replaced the first before anyone fetched it: one slot is kept, not a queue.
  EXPECT_EQ(session.ok(get_remote_clipboard(session.state), "get_remote_clipboard"), Json("second"));
  EXPECT_TRUE(session.ok(get_remote_clipboard(session.state), "get_remote_clipboard").is_null());

  // Dropped with the rest of the session.
  session.send_then_sync(*peer, protocol::encode_clipboard("third"), true);
  session.ok(commands::stop_stream(session.state), "stop_stream");
  EXPECT_TRUE(session.ok(get_remote_clipboard(session.state), "get_remote_clipboard").is_null());
}

}  // namespace
}  // namespace velmora
