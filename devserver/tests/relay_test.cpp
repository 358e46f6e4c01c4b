// The relay and the synthetic agent, driven by a viewer-side client with the real crypto.
#include "support.hpp"

#include "crypto/e2e_crypto.hpp"
#include "crypto/short_code.hpp"
#include "faults.hpp"
#include "protocol/messages.hpp"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <unistd.h>

namespace velmora::devserver::testing {
namespace {

namespace proto = velmora::protocol;

// Runs a real development server inside each test and talks to it over HTTP and WebSocket, as a
// viewer would. A fixture signs up accounts, posts fault switches, creates sessions and joins
// them. Joining reads the agent's first message, answers with a public key and, if a shared key
// results, seals and opens what follows. Tests then read the stream, send input, and compare it
// with the agent's state, taken directly from the server or through its development endpoint.
// Order matters: faults are posted before the session is created, and a clipboard round trip must
// finish before agent state that depends on earlier input is checked.
constexpr std::uint8_t kCursor = 0x03;

// A connected viewer: the client, its session and what the key exchange left behind.
struct Viewer {
  explicit Viewer(std::uint16_t port) : ws(port) {}
  WsClient ws;
  std::string token;
  std::string session_id;
  Bytes agent_key_message;
  Bytes own_key;  // the public key this viewer sent
  // Whether this is set decides both directions at once: with no value, seal() and next() pass
  // bytes through untouched, so the same test code works on sealed and unsealed sessions.
  std::optional<E2eCrypto> crypto;  // set once the exchange has succeeded

  Bytes seal(const Bytes& message) { return crypto ? *crypto->encrypt(message) : message; }
  void send(const Bytes& message) { ws.write(seal(message)); }
  // The next stream message, opened when sealed.
  Bytes next() {
    // A message that fails to open throws instead of being skipped. Tests that expect unopenable
    // or unsealed messages among sealed ones must read from ws directly.
    Bytes raw = ws.read_message();
    if (!crypto) return raw;
    auto plain = crypto->decrypt(raw);
    if (!plain) throw std::runtime_error("agent message did not open");
    return *plain;
  }
  // Skips messages until one of `type` arrives; bounded in count.
  Bytes next_of(std::uint8_t type, int limit = 2000) {
    // Messages passed over on the way are consumed and cannot be read again, so a test that needs
    // two types must ask for them in the order they arrive. Empty messages count toward the limit
    // but are never indexed.
    for (int i = 0; i < limit; ++i) {
      Bytes m = next();
      if (!m.empty() && m[0] == type) return m;
    }
    throw std::runtime_error("no message of the expected type");
  }
};

// GoogleTest builds a new fixture for each test, so each test has its own server and accounts do
// not carry over. Viewers are locals of the test body and are gone before the server is destroyed.
class RelayTest : public ::testing::Test {
 protected:
  explicit RelayTest(Options options = test_options()) : server_(std::move(options)) {}

  std::uint16_t port() const { return server_.port(); }

  // Signs up a fresh account with the given fault switches; returns its token.
  std::string account(const json& faults = json::object()) {
    // The counter keeps names distinct on this server: the first call signs up user1, the second
    // user2. Tests that loop over cases therefore get an account, and a set of faults, per case.
    const std::string token = sign_up(port(), "user" + std::to_string(++accounts_));
    if (!faults.empty()) {
      // EXPECT rather than ASSERT, because a fatal GoogleTest assertion can only be used in a
      // function returning void. The same holds for the checks in join() and agent_json().
      EXPECT_EQ(http_call(port(), http::verb::post, "/api/dev/faults", faults, token).status, 200u);
    }
    return token;
  }

  // A fresh account with the given fault switches and a viewer connected to its agent.
  std::unique_ptr<Viewer> connect(const json& faults = json::object(), bool exchange = true) {
    const std::string token = account(faults);
    return join(token, create_session(port(), token), exchange);
  }

  // Connects a viewer to the session. With `exchange` it answers the agent's key (when it is
  // usable) and seals from then on.
  std::unique_ptr<Viewer> join(const std::string& token, const std::string& session_id, bool exchange = true) {
    auto viewer = std::make_unique<Viewer>(port());
    viewer->token = token;
    viewer->session_id = session_id;
    EXPECT_EQ(viewer->ws.connect(viewer_target(viewer->session_id, token)), 101u);
    // Whatever arrives first is stored here, even if it is no key. With the key exchange switched
    // off this is already the first stream message, and the bad-key test reads it from here.
    viewer->agent_key_message = viewer->ws.read_message();
    if (!exchange) return viewer;
    auto crypto = E2eCrypto::generate();
    EXPECT_TRUE(crypto.ok());
    // The leading type byte is cut off before deriving, leaving just the key. The type check comes
    // first, so a stream message is never fed to the derivation.
    const bool derived = proto::is_key_exchange(viewer->agent_key_message) &&
                         crypto->derive_shared_key(ByteView(viewer->agent_key_message).subspan(1));
    // The public key is copied and sent before the crypto object is moved into the viewer below;
    // it must not be read from the local object after that move.
    viewer->own_key.assign(crypto->public_key().begin(), crypto->public_key().end());
    // The viewer's key goes out even when the agent's was unusable. This lets the bad-key cases
    // show that the agent also stays unsealed despite having received a good key.
    viewer->ws.write(proto::encode_key_exchange(crypto->public_key()));
    if (derived) viewer->crypto.emplace(std::move(*crypto));
    return viewer;
  }

  AgentView agent_view(const Viewer& viewer) {
    // Reads the state in process, without HTTP, and returns it by value, so the result does not
    // change while the stream goes on. Take a new view after sending more input.
    return server_.accounts().session(viewer.session_id)->state->snapshot();
  }

  // GET /api/dev/agent for the viewer's session.
  json agent_json(const Viewer& viewer) {
    const HttpResult res =
        http_call(port(), http::verb::get, "/api/dev/agent?session_id=" + viewer.session_id, std::nullopt, viewer.token);
    EXPECT_EQ(res.status, 200u);
    return res.body;
  }

  // A clipboard round trip: the agent has handled everything the viewer sent before it.
  static void sync(Viewer& viewer) {
    // No other clipboard reply may be pending when this is called: the check takes the first one
    // to arrive, and an older reply would fail the comparison.
    viewer.send(proto::encode_clipboard("sync"));
    EXPECT_EQ(proto::read_clipboard(viewer.next_of(0x0A)), "agent got: sync");
  }

  TestServer server_;
  int accounts_ = 0;
};

// A token problem gives 401 even where the session exists. With a good token, a missing, unknown
// or foreign session gives 404, so another account's session gets the same answer as one that does
// not exist.
TEST_F(RelayTest, HandshakeIsRefusedForBadTokensAndForeignSessions) {
  const std::string mine = sign_up(port(), "owner");
  const std::string theirs = sign_up(port(), "stranger");
  const std::string session = create_session(port(), mine);
  const std::string their_session = create_session(port(), theirs);
  struct Case {
    const char* name;
    std::string target;
    unsigned status;
  };
  const Case cases[] = {
      {"bad token", viewer_target(session, "deadbeef"), 401},
      {"no token", "/ws/viewer?session_id=" + session, 401},
      {"empty token", viewer_target(session, ""), 401},
      {"unknown session", viewer_target("no-such-session", mine), 404},
      {"no session", "/ws/viewer?token=" + mine, 404},
      {"another account's session", viewer_target(their_session, mine), 404},
      {"wrong path", "/ws/agent?session_id=" + session + "&token=" + mine, 404},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WsClient client(port());
    EXPECT_EQ(client.connect(c.target), c.status);
  }
  // Values arrive percent-decoded: an escaped hex token still works.
  std::string escaped;
  // Each character becomes a percent sign and two hex digits, high half first: 'a' is 0x61 and
  // turns into %61.
  for (char ch : mine) escaped += "%" + std::string(1, "0123456789ABCDEF"[ch >> 4]) + "0123456789ABCDEF"[ch & 15];
  WsClient client(port());
  EXPECT_EQ(client.connect("/ws/viewer?session_id=" + session + "&token=" + escaped), 101u);
}

// Checks the seal on each message read, but the contents only on the first message of each type.
TEST_F(RelayTest, AgentKeyComesFirstThenEverythingIsSealedWithTheAgentsNonces) {
  auto viewer = connect();
  ASSERT_EQ(viewer->agent_key_message.size(), 1 + kPublicKeySize);
  ASSERT_TRUE(viewer->crypto);

  std::set<std::uint8_t> seen;
  std::uint64_t expected_counter = 0;
  // Ends as soon as four types have been seen. The bound of 2000 stops a stream that lacks one of
  // them from looping on; the set comparison after the loop then reports which is missing.
  for (int i = 0; i < 2000 && seen.size() < 4; ++i) {
    // Read from the socket and not through next(), because the nonce at the front has to be
    // inspected before the message is opened.
    const Bytes raw = viewer->ws.read_message();
    ASSERT_GE(raw.size(), kSealOverhead);
    // Agent nonces: 0x80 0 0 0, then its own counter from 0, so they never meet the viewer's.
    EXPECT_EQ(raw[0], 0x80);
    EXPECT_EQ(raw[1] | raw[2] | raw[3], 0);
    // The counter fills the eight bytes after the four-byte prefix. It must rise by exactly one
    // per message, so a lost, repeated or reordered message fails here.
    EXPECT_EQ(proto::read_u64(raw, 4), expected_counter++);
    auto plain = viewer->crypto->decrypt(raw);
    ASSERT_TRUE(plain) << "message " << i << " did not open";
    ASSERT_FALSE(plain->empty());
    const std::uint8_t type = (*plain)[0];
    // insert() reports true only for a type not yet in the set, which is what lets the branches
    // below speak of the first picture and the first cursor message.
    if (seen.insert(type).second) {
      SCOPED_TRACE("type " + std::to_string(type));
      if (type == 0x01) {
        auto video = proto::read_video(*plain);
        ASSERT_TRUE(video);
        EXPECT_TRUE(video->key_frame) << "the first picture must be a key frame";
        // Annex B, 4-byte start code, parameter sets first.
        ASSERT_GE(video->access_unit.size(), 5u);
        // The bytes 00 00 00 01 read as a little-endian number give 0x01000000.
        EXPECT_EQ(proto::read_u32(video->access_unit, 0), 0x01000000u);
        // The low five bits of an H.264 NAL header are the unit type, and 7 is the sequence
        // parameter set; a header byte of 0x67 gives 7.
        EXPECT_EQ(video->access_unit[4] & 0x1F, 7);
        // The bound catches a clock in the wrong unit or counted from boot: wall-clock
        // milliseconds would be about a thousand times too small.
        EXPECT_GT(video->send_time_us, 1'600'000'000'000'000ull) << "send time is wall-clock microseconds";
      } else if (type == 0x02) {
        EXPECT_EQ(proto::read_u32(*plain, 1), 48000u);
        EXPECT_EQ(proto::read_u16(*plain, 5), 2u);
        // 480 frames of two channels at four bytes each make 3840 bytes. At 48000 frames a second
        // that is 10 ms of sound, hence 100 blocks a second.
        EXPECT_EQ(plain->size(), proto::kAudioHeaderSize + 480u * 2 * 4);
      } else if (type == kCursor) {
        EXPECT_EQ((*plain)[2], 1) << "the first cursor message carries the shape";
        // The shape is 16 by 16 pixels at four bytes each, 1024 bytes after the header.
        EXPECT_EQ(plain->size(), proto::kCursorShapeHeaderEnd + 16u * 16 * 4);
      } else if (type == 0x0F) {
        auto stats = proto::read_remote_stats(*plain);
        ASSERT_TRUE(stats);
        EXPECT_GT(stats->mem_total_mb, 0u);
        EXPECT_LE(stats->mem_used_mb, stats->mem_total_mb);
        EXPECT_GT(stats->process_count, 0u);
        EXPECT_LE(stats->cpu_percent, 100.0f);
      } else {
        ADD_FAILURE() << "unexpected type " << int(type);
      }
    }
  }
  EXPECT_EQ(seen, (std::set<std::uint8_t>{0x01, 0x02, 0x03, 0x0F}));
  EXPECT_TRUE(agent_view(*viewer).encrypted);
}

TEST_F(RelayTest, SealedInputChangesWhatTheAgentHasReceived) {
  auto viewer = connect();
  ASSERT_TRUE(viewer->crypto);
  // The shape message has to be consumed here, or the next cursor message read would be this one
  // and not the answer to the move.
  viewer->next_of(kCursor);  // the shape: streaming has begun

  // Pointer positions span 0 to 65535 over the picture, whatever its size. The expected pixels fit
  // value * size / 65536: 32768 * 64 / 65536 = 32 and 16384 * 48 / 65536 = 12.
  viewer->send(proto::encode_mouse({32768, 16384, 0, proto::MouseKind::kMove, 0}));
  const Bytes cursor = viewer->next_of(kCursor);
  EXPECT_EQ(cursor.size(), proto::kCursorFixedSize) << "a move sends the position only";
  // 64x48 picture: the middle across is where pixel 32 begins, a quarter down where row 12 does.
  EXPECT_EQ(static_cast<std::int32_t>(proto::read_u32(cursor, 3)), 32);
  EXPECT_EQ(static_cast<std::int32_t>(proto::read_u32(cursor, 7)), 12);

  viewer->send(proto::encode_mouse({65535, 65535, 2, proto::MouseKind::kDown, 0}));
  viewer->send(proto::encode_key({0x41, 0, 0}));
  viewer->send(proto::encode_clipboard("hello \xE2\x9C\x93"));
  // The reply comes after the agent has handled everything sent before it.
  const auto reply = proto::read_clipboard(viewer->next_of(0x0A));
  ASSERT_TRUE(reply);
  EXPECT_EQ(*reply, "agent got: hello \xE2\x9C\x93");

  const AgentView view = agent_view(*viewer);
  // The far corner must stay inside the picture: 65535 * 64 / 65536 rounds down to 63 and 65535 *
  // 48 / 65536 to 47, the last column and row.
  EXPECT_EQ(view.pointer_x, 63);
  EXPECT_EQ(view.pointer_y, 47);
  EXPECT_EQ(view.last_button, 2);
  EXPECT_TRUE(view.button_down);
  EXPECT_EQ(view.last_key, 0x41);
  EXPECT_FALSE(view.key_released);
  EXPECT_EQ(view.clipboard, "hello \xE2\x9C\x93");
  EXPECT_EQ(view.decrypt_failures, 0u);
}

TEST_F(RelayTest, UnopenableViewerMessagesAreDroppedAndTheSessionGoesOn) {
  auto viewer = connect();
  ASSERT_TRUE(viewer->crypto);
  viewer->ws.write(proto::encode_mouse({1, 1, 0, proto::MouseKind::kMove, 0}));  // not sealed
  viewer->ws.write(Bytes{});
  viewer->ws.write(Bytes(27, 0x00));
  // Sealed properly and then changed in its last byte, so only the integrity check can reject it.
  // The clipboard message sent later is sealed by the same crypto object and must still open after
  // this failure.
  Bytes tampered = viewer->seal(proto::encode_key({0x42, 0, 0}));
  tampered.back() ^= 1;
  viewer->ws.write(tampered);
  viewer->ws.write(proto::encode_key_exchange(Bytes(32, 7)));  // a second key changes nothing
  viewer->send(proto::encode_clipboard("still here"));
  const auto reply = proto::read_clipboard(viewer->next_of(0x0A));
  ASSERT_TRUE(reply);
  EXPECT_EQ(*reply, "agent got: still here");
  const AgentView view = agent_view(*viewer);
  // Five unusable messages were written but four count as failures. The event counters staying at
  // zero show that neither the plain mouse move nor the tampered key press was acted on.
  EXPECT_EQ(view.decrypt_failures, 4u);
  EXPECT_EQ(view.mouse_events, 0u);
  EXPECT_EQ(view.key_events, 0u);
}

class QuickKeyWaitTest : public RelayTest {
 protected:
  // Static because it is called to build the argument for the base constructor, when no object of
  // this class exists yet.
  static Options options() {
    Options o = test_options();
    // Limits the wait for a viewer key to 50 ms, since the test below never sends one and has to
    // sit the wait out.
    o.agent.key_wait_ms = 50;
    return o;
  }
  QuickKeyWaitTest() : RelayTest(options()) {}
};

TEST_F(QuickKeyWaitTest, AViewerThatSendsNoKeyGetsAnUnsealedStream) {
  // Without the exchange, join() returns right after reading the agent's key. The viewer's crypto
  // stays unset, so next_of() below reads raw messages.
  auto viewer = connect(json::object(), /*exchange=*/false);
  EXPECT_TRUE(proto::is_key_exchange(viewer->agent_key_message));
  const Bytes first = viewer->ws.read_message();
  ASSERT_FALSE(first.empty());
  EXPECT_EQ(first[0], kCursor);
  viewer->ws.write(proto::encode_clipboard("plain"));
  EXPECT_EQ(proto::read_clipboard(viewer->next_of(0x0A)), "agent got: plain");
  EXPECT_FALSE(agent_view(*viewer).encrypted);
  EXPECT_TRUE(agent_view(*viewer).short_code.empty());
}

TEST_F(RelayTest, BadOrMissingAgentKeysLeaveBothSidesUnsealed) {
  struct Case {
    const char* name;
    json faults;
    std::size_t key_message_size;  // 0: no key message at all
    bool zero_key;
  };
  // Sizes include the type byte: a 31-byte key makes a 32-byte message, and the zero key has the
  // regular length of 33, so length alone cannot reject it.
  const Case cases[] = {
      {"31-byte key", {{"bad_key", "short"}}, 32, false},
      {"all-zero key", {{"bad_key", "zeros"}}, 33, true},
      {"no key", {{"key_exchange", false}}, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto viewer = connect(c.faults);
    EXPECT_FALSE(viewer->crypto);
    Bytes first_stream_message;
    if (c.key_message_size) {
      ASSERT_EQ(viewer->agent_key_message.size(), c.key_message_size);
      EXPECT_EQ(viewer->agent_key_message[0], 0x06);
      if (c.zero_key) {
        Bytes zeros(33, 0);
        zeros[0] = 0x06;
        EXPECT_EQ(viewer->agent_key_message, zeros);
      }
      first_stream_message = viewer->ws.read_message();
    } else {
      // With no key message, join() has already taken the first stream message; reading again here
      // would skip the cursor shape.
      first_stream_message = viewer->agent_key_message;
    }
    // The stream itself arrives unsealed: its first message is the cursor shape.
    ASSERT_FALSE(first_stream_message.empty());
    EXPECT_EQ(first_stream_message[0], kCursor);
    viewer->ws.write(proto::encode_clipboard("x"));
    EXPECT_EQ(proto::read_clipboard(viewer->next_of(0x0A)), "agent got: x");
    EXPECT_FALSE(agent_view(*viewer).encrypted);
    // The missing code is null in the JSON but an empty string in the in-process view.
    EXPECT_TRUE(agent_json(*viewer)["short_code"].is_null());
  }
}

TEST_F(RelayTest, RepeatKeyFaultSendsTheSameKeyAgainOnceStreaming) {
  auto viewer = connect({{"repeat_key", true}});
  ASSERT_TRUE(viewer->crypto);
  for (int i = 0; i < 100; ++i) {
    const Bytes raw = viewer->ws.read_message();
    // The test must run on the raw bytes before any attempt to open them, because the repeated key
    // comes unsealed. The two cannot be confused: a sealed message starts with the nonce byte
    // 0x80, a key message with 0x06.
    if (proto::is_key_exchange(raw)) {
      EXPECT_EQ(raw, viewer->agent_key_message);
      return;
    }
    ASSERT_TRUE(viewer->crypto->decrypt(raw)) << "everything else stays sealed";
  }
  ADD_FAILURE() << "no repeated key-exchange message";
}

TEST_F(RelayTest, CloseAndBreakFaultsEndTheConnectionAfterNMessages) {
  struct Case {
    const char* name;
    json faults;
    bool clean_close;
  };
  const Case cases[] = {
      {"close frame", {{"close_after", 6}}, true},
      {"reset", {{"break_after", 6}}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto viewer = connect(c.faults);
    ASSERT_TRUE(viewer->crypto);
    // join() has already read one message, so a limit of 6 leaves five for this loop: the key
    // exchange counts toward the fault's number.
    int received = 1;  // the key exchange
    WsClient::Read r;
    for (int i = 0; i < 100; ++i) {
      r = viewer->ws.read();
      if (r.error) break;
      ++received;
    }
    EXPECT_EQ(received, 6);
    ASSERT_TRUE(r.error);
    // A close frame surfaces as error::closed and a reset as some other error. Comparing two
    // booleans checks both cases with one line.
    EXPECT_EQ(r.error == websocket::error::closed, c.clean_close) << r.error.message();
  }
}

TEST_F(RelayTest, GarbageFaultSendsMalformedMessagesThenAWorkingStream) {
  auto viewer = connect({{"garbage", true}});
  ASSERT_TRUE(viewer->crypto);
  // The same list the agent is expected to send from, so position, frame kind and bytes can be
  // compared one by one.
  const auto garbage = garbage_messages();
  for (std::size_t i = 0; i < garbage.size(); ++i) {
    SCOPED_TRACE("garbage item " + std::to_string(i));
    WsClient::Read r = viewer->ws.read();
    ASSERT_FALSE(r.error);
    EXPECT_EQ(r.text, garbage[i].text);
    auto opened = viewer->crypto->decrypt(r.data);
    // Sealed items open correctly and are malformed only inside; the others fail to open at all. A
    // viewer has to survive both, and its crypto must still work for the stream that follows.
    if (garbage[i].seal) {
      ASSERT_TRUE(opened);
      EXPECT_EQ(*opened, garbage[i].data);
    } else {
      EXPECT_FALSE(opened) << "raw garbage must not open";
    }
  }
  EXPECT_EQ(viewer->next()[0], kCursor);
  viewer->send(proto::encode_clipboard("after garbage"));
  EXPECT_EQ(proto::read_clipboard(viewer->next_of(0x0A)), "agent got: after garbage");
}

TEST_F(RelayTest, FloodFaultSendsVideoBackToBack) {
  auto viewer = connect({{"flood", true}});
  ASSERT_TRUE(viewer->crypto);
  // Counting begins after the first picture, so start-up messages do not weigh on the ratio.
  viewer->next_of(0x01);
  int video = 0;
  // Each comparison adds 0 or 1. A paced stream would give about 200 / 11, or 18 pictures, far
  // below the 150 required.
  for (int i = 0; i < 200; ++i) video += viewer->next()[0] == 0x01;
  // Paced, 10 pictures a second against 100 audio blocks would make about one in eleven.
  EXPECT_GT(video, 150);
}

TEST_F(RelayTest, AgentTellsWhenEachPictureWasTakenAndWhenItWentOutEncoded) {
  auto viewer = connect();
  ASSERT_TRUE(viewer->crypto);
  std::vector<std::uint64_t> taken;
  for (int i = 0; i < 3; ++i) {
    // Kept in a named variable because the video read from it points into these bytes. Only the
    // time, a plain number, outlives the loop pass.
    const Bytes message = viewer->next_of(0x01);
    const auto video = proto::read_video(message);
    ASSERT_TRUE(video);
    taken.push_back(video->send_time_us);
  }
  const json recent = agent_json(*viewer)["recent_video"];
  for (const std::uint64_t at : taken) {
    // Each record is a pair: when the picture was taken, then when it went out. The first is the
    // send time carried in the video message, which is what ties the two together.
    const auto pair = std::find_if(recent.begin(), recent.end(), [&](const json& p) { return p[0] == at; });
    ASSERT_NE(pair, recent.end()) << "no record of the picture taken at " << at;
    EXPECT_GE((*pair)[1].get<std::uint64_t>(), at);
  }
}

TEST_F(RelayTest, AgentShowsTheShortCodeOfBothKeysAndAKeySwappingRelayMakesTheCodesDiffer) {
  auto viewer = connect();
  ASSERT_TRUE(viewer->crypto);
  // Makes sure the agent has processed the viewer's key before its short code is read; the code is
  // computed over both keys.
  sync(*viewer);
  const ByteView agent_key = ByteView(viewer->agent_key_message).subspan(1);
  // The viewer's key comes first and the agent's second. The calls further down keep this order,
  // with the relay's keys standing in the place of the end it plays.
  const auto expected = crypto::short_code(viewer->own_key, agent_key);
  ASSERT_TRUE(expected.ok());
  EXPECT_EQ(agent_json(*viewer)["short_code"], *expected);

  // A relay in the middle answers the agent with a key of its own and would give the viewer
  // another one: each end computes its code over the keys it saw.
  auto relay = connect(json::object(), /*exchange=*/false);
  auto relay_to_agent = E2eCrypto::generate();
  auto relay_to_viewer = E2eCrypto::generate();
  auto real_viewer = E2eCrypto::generate();
  ASSERT_TRUE(relay_to_agent.ok() && relay_to_viewer.ok() && real_viewer.ok());
  const Bytes relay_agent_key(relay_to_agent->public_key().begin(), relay_to_agent->public_key().end());
  ASSERT_TRUE(relay_to_agent->derive_shared_key(ByteView(relay->agent_key_message).subspan(1)));
  relay->ws.write(proto::encode_key_exchange(relay_agent_key));
  // From here on this viewer seals with the relay's key, so sync() works. The derivation and the
  // copy of the public key had to come before this move.
  relay->crypto.emplace(std::move(*relay_to_agent));
  sync(*relay);
  const auto agent_code = crypto::short_code(relay_agent_key, ByteView(relay->agent_key_message).subspan(1));
  // No second connection is made: the viewer's side of the swap is just a calculation over the two
  // keys that viewer would have seen.
  const auto viewer_code = crypto::short_code(real_viewer->public_key(), relay_to_viewer->public_key());
  ASSERT_TRUE(agent_code.ok() && viewer_code.ok());
  EXPECT_EQ(agent_json(*relay)["short_code"], *agent_code);
  EXPECT_NE(*agent_code, *viewer_code);
}

// The video messages a viewer reads: key flag and the last byte of the access unit.
struct VideoSeen {
  bool key;
  std::uint8_t tail;
  // Lets whole sequences be compared with one EXPECT_EQ on vectors.
  bool operator==(const VideoSeen&) const = default;
};
// Returns the next `count` video messages in order and discards other types met on the way, so
// cursor or audio messages wanted later must be read first.
std::vector<VideoSeen> read_video(Viewer& viewer, std::size_t count) {
  std::vector<VideoSeen> out;
  while (out.size() < count) {
    const Bytes message = viewer.next_of(0x01);  // the view read from it points into it
    auto video = proto::read_video(message);
    if (!video) throw std::runtime_error("malformed video message");
    out.push_back({video->key_frame, video->access_unit.back()});
  }
  return out;
}

TEST_F(RelayTest, ARejoiningViewerGetsAFreshKeyExchangeAndAKeyFrameFirst) {
  for (const bool first_still_open : {false, true}) {
    SCOPED_TRACE(first_still_open ? "first connection still open" : "first connection dropped");
    // A new account and session per pass, so the connection count below starts from zero and must
    // come to exactly 2.
    const std::string token = account();
    const std::string session = create_session(port(), token);
    auto first = join(token, session);
    ASSERT_TRUE(first->crypto);
    EXPECT_TRUE(read_video(*first, 1)[0].key);
    const Bytes first_agent_key = first->agent_key_message;
    // Destroying the viewer drops its socket. In the other pass it stays open, so the second join
    // has to displace it.
    if (!first_still_open) first.reset();

    auto second = join(token, session);
    ASSERT_TRUE(second->crypto) << "the agent must offer a usable key again";
    EXPECT_NE(second->agent_key_message, first_agent_key) << "a new key pair for every connection";
    EXPECT_TRUE(read_video(*second, 1)[0].key) << "the first picture after a rejoin is a key frame";
    sync(*second);
    const AgentView view = agent_view(*second);
    EXPECT_EQ(view.connections, 2u);
    EXPECT_TRUE(view.encrypted);
    EXPECT_EQ(view.short_code, *crypto::short_code(second->own_key, ByteView(second->agent_key_message).subspan(1)));

    if (first_still_open) {
      // The newer viewer takes the session over: the older connection ends.
      WsClient::Read r;
      // Data already on its way to the older viewer is read off first; the error shows only after
      // that.
      for (int i = 0; i < 5000 && !r.error; ++i) r = first->ws.read();
      EXPECT_TRUE(r.error);
    }
  }
}

TEST_F(RelayTest, ForgetSessionsFaultTurnsAwayAViewerJoiningAgainButNotANewSession) {
  struct Case {
    const char* name;
    unsigned status;  // of the second join's upgrade
  };
  const Case cases[] = {{"close", 101}, {"refuse", 404}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The case name is also the value of the fault switch, so it cannot be reworded freely.
    const std::string token = account({{"forget_sessions", c.name}});
    const std::string session = create_session(port(), token);
    auto first = join(token, session);
    ASSERT_TRUE(first->crypto) << "a session's first join is served";
    EXPECT_TRUE(read_video(*first, 1)[0].key);
    first.reset();

    // A bare client, because join() expects a successful upgrade and then a key message, and
    // neither case here offers both.
    WsClient again(port());
    EXPECT_EQ(again.connect(viewer_target(session, token)), c.status);
    if (c.status == 101) {
      // Closed before any message.
      const WsClient::Read r = again.read();
      EXPECT_EQ(r.error, websocket::error::closed) << r.error.message();
    }
    const AgentView view = server_.accounts().session(session)->state->snapshot();
    // The join that was turned away is counted apart and leaves the connection count at 1, even in
    // the case where its upgrade succeeded.
    EXPECT_EQ(view.connections, 1u);
    EXPECT_EQ(view.forgotten_joins, 1u);

    // A new session to the same machine streams.
    auto fresh = join(token, create_session(port(), token));
    ASSERT_TRUE(fresh->crypto);
    EXPECT_TRUE(read_video(*fresh, 1)[0].key);
  }
}

TEST_F(RelayTest, StallStopsDataAndPongsButKeepsTheConnectionOpen) {
  struct Case {
    const char* name;
    json faults;
    bool on_command;
  };
  const Case cases[] = {
      {"after N messages", {{"stall_after", 6}}, false},
      {"on command", json::object(), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto viewer = connect(c.faults);
    ASSERT_TRUE(viewer->crypto);
    // A stalled peer sends nothing, not even an error, so a plain read would wait without end. The
    // keep-alive makes the client give up after a period without data or pong.
    viewer->ws.keep_alive(1s);
    int received = 1;  // the key exchange
    if (c.on_command) {
      // Waiting for a picture proves the stream is running before it is told to stall.
      viewer->next_of(0x01);
      const HttpResult res = http_call(port(), http::verb::post, "/api/dev/stall?session_id=" + viewer->session_id,
                                       json::object(), viewer->token);
      EXPECT_EQ(res.status, 200u);
    }
    WsClient::Read r;
    for (int i = 0; i < 5000; ++i) {
      r = viewer->ws.read();
      if (r.error) break;
      ++received;
    }
    if (!c.on_command) {
      // Only the counted stall has an exact total. On command, the number depends on what was
      // already on its way.
      EXPECT_EQ(received, 6);
    }
    // Neither data nor a pong came back, yet the socket was neither closed nor reset.
    EXPECT_EQ(r.error, beast::error::timeout) << r.error.message();
    EXPECT_TRUE(agent_view(*viewer).stalled);

    if (c.on_command) {
      // Joining again ends the stalled connection; the new one streams.
      auto again = join(viewer->token, viewer->session_id);
      ASSERT_TRUE(again->crypto);
      EXPECT_TRUE(read_video(*again, 1)[0].key);
      EXPECT_FALSE(agent_view(*again).stalled);
    }
  }
}

TEST_F(RelayTest, TheAgentViewListsTheLastKeysInOrder) {
  auto viewer = connect();
  ASSERT_TRUE(viewer->crypto);
  auto press = [&](std::uint16_t key, bool released, bool extended = false) {
    // Bit 0 of the flags means released and bit 1 extended: letting go of an extended key sends 3.
    viewer->send(proto::encode_key({key, 0, static_cast<std::uint8_t>((released ? 1 : 0) | (extended ? 2 : 0))}));
  };
  const auto seen = [](int key, bool released, bool extended = false) {
    return json{{"key", key}, {"released", released}, {"extended", extended}};
  };
  // AltGr+Q as a Windows keyboard sends it: which keys arrived and how, not only the last one.
  press(0x11, false);
  press(0x12, false, true);
  press(0x51, false);
  press(0x51, true);
  press(0x12, true, true);
  press(0x11, true);
  sync(*viewer);
  const json alt_gr_q = json::array({seen(0x11, false), seen(0x12, false, true), seen(0x51, false),
                                     seen(0x51, true), seen(0x12, true, true), seen(0x11, true)});
  EXPECT_EQ(agent_json(*viewer)["recent_keys"], alt_gr_q);

  // Six events are listed already. Adding kRecentKeys - 1 more exceeds the list by five, so only
  // the last of the six survives, at the front, and the newest key is 0x41 + kRecentKeys - 2.
  for (std::uint16_t key = 0x41; key < 0x41 + kRecentKeys - 1; ++key) press(key, false);
  sync(*viewer);
  const json keys = agent_json(*viewer)["recent_keys"];
  ASSERT_EQ(keys.size(), kRecentKeys) << "the oldest go first";
  EXPECT_EQ(keys.front(), alt_gr_q.back());
  EXPECT_EQ(keys.back(), seen(0x41 + kRecentKeys - 2, false));
}

TEST_F(RelayTest, DropVideoFaultLeavesAGapWithoutForcingAKeyFrame) {
  // 10 pictures a second and a key frame every 20: pictures 3 to 5 missing, the next key
  // frame is still picture 21, the 18th to arrive.
  auto viewer = connect({{"drop_video", {3, 5}}, {"audio", false}});
  ASSERT_TRUE(viewer->crypto);
  const std::vector<VideoSeen> seen = read_video(*viewer, 18);
  for (std::size_t i = 0; i < seen.size(); ++i) {
    EXPECT_EQ(seen[i].key, i == 0 || i == 17) << "video message " << i << " as received";
  }
  const AgentView view = agent_view(*viewer);
  EXPECT_EQ(view.video_fault_dropped, 3u);
  // Pictures withheld by the fault have their own counter; the ordinary drop counter must not
  // move, which shows that the gap came from the fault alone.
  EXPECT_EQ(view.video_dropped, 0u);
}

TEST_F(RelayTest, ResizeFaultStartsTheSceneAgainAtTheNewSizeWithAKeyFrame) {
  // 64x48 until three video messages are out, then 32x16: a key frame, and the pointer lands on
  // the new picture's pixels.
  auto viewer = connect({{"resize", {3, 32, 16}}, {"audio", false}});
  ASSERT_TRUE(viewer->crypto);
  const std::vector<VideoSeen> seen = read_video(*viewer, 5);
  // Index 3 is the fourth picture, the first at the new size.
  for (std::size_t i = 0; i < seen.size(); ++i) EXPECT_EQ(seen[i].key, i == 0 || i == 3) << "video message " << i;
  viewer->send(proto::encode_mouse({65535, 32768, 0, proto::MouseKind::kMove, 0}));
  const Bytes cursor = viewer->next_of(kCursor);
  // Scaled to the new size: 65535 * 32 / 65536 rounds down to 31, and 32768 * 16 / 65536 = 8. The
  // old size would have given 63 and 24.
  EXPECT_EQ(static_cast<std::int32_t>(proto::read_u32(cursor, 3)), 31);
  EXPECT_EQ(static_cast<std::int32_t>(proto::read_u32(cursor, 7)), 8);
}

// A clip whose pictures end in their own number: 0x10 (the IDR) to 0x19.
class NumberedClipTest : public RelayTest {
 protected:
  static Options options() {
    Options o = test_options();
    o.agent.clip_path = clip_path();
    // A minimal H.264 stream: sequence parameters (0x67), picture parameters (0x68) and an IDR
    // picture (0x65), each behind a start code. The loop adds nine non-IDR pictures (0x41), making
    // ten in total.
    Bytes stream{0, 0, 0, 1, 0x67, 0x42, 0x11, 0, 0, 0, 1, 0x68, 0xCE, 0x11, 0, 0, 0, 1, 0x65, 0x88, 0x10};
    for (std::uint8_t n = 0x11; n <= 0x19; ++n) stream.insert(stream.end(), {0, 0, 0, 1, 0x41, 0x9A, n});
    // The stream object is a temporary, so the file is flushed and closed at the end of this
    // statement, before the options reach the server.
    std::ofstream(o.agent.clip_path, std::ios::binary)
        .write(reinterpret_cast<const char*>(stream.data()), static_cast<std::streamsize>(stream.size()));
    return o;
  }
  static std::string clip_path() {
    // The process id keeps test processes running side by side from sharing a file. Within one
    // process the path is the same on each call, so the destructor removes what options() wrote.
    return (std::filesystem::temp_directory_path() / ("velmora-numbered-" + std::to_string(::getpid()) + ".h264"))
        .string();
  }
  NumberedClipTest() : RelayTest(options()) {}
  ~NumberedClipTest() override { std::filesystem::remove(clip_path()); }
};

TEST_F(NumberedClipTest, DropVideoFaultDropsExactlyTheNthToMthVideoMessages) {
  auto viewer = connect({{"drop_video", {3, 5}}, {"audio", false}});
  ASSERT_TRUE(viewer->crypto);
  // Messages 3 to 5 would have carried 0x12 to 0x14. After 0x19 the clip starts over with its IDR
  // as message 11, and this time 0x12 and 0x13 arrive: the fault counts messages since the start,
  // not pictures within the clip.
  const std::vector<VideoSeen> expected = {
      {true, 0x10},  {false, 0x11}, {false, 0x15}, {false, 0x16}, {false, 0x17}, {false, 0x18},
      {false, 0x19}, {true, 0x10},  {false, 0x11}, {false, 0x12}, {false, 0x13},
  };
  EXPECT_EQ(read_video(*viewer, expected.size()), expected);
  EXPECT_EQ(agent_view(*viewer).video_fault_dropped, 3u);
}

}  // namespace
}  // namespace velmora::devserver::testing
