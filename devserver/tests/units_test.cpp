// The small parts: send-queue rule, command line, query values, fault switches, the scene,
// the short authentication code, where a pointer position lands.
#include "crypto/short_code.hpp"
#include "faults.hpp"
#include "options.hpp"
#include "pointer_position.hpp"
#include "scene.hpp"
#include "send_queue.hpp"
#include "url.hpp"

#include <cmath>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace velmora::devserver {
namespace {

// Runs the small building blocks directly in the test process, with no server or socket, and
// compares what they return with values worked out by hand. Most tests walk a table of cases under
// a trace label, so a failure names its row. The queue tests give each message a one-byte tag and
// then drain the queue, which makes both order and losses visible. Each test builds its own
// objects, so the tests can run alone or in any order.
Outgoing message(SendKind kind, std::uint8_t tag = 0) { return {Bytes{tag}, kind}; }

// Empties the queue as it reads, so it belongs at the end of a test, after any check on size. The
// result is in pop order, and at(0) throws on an empty payload instead of reading past it.
std::vector<std::uint8_t> tags(SendQueue& queue) {
  std::vector<std::uint8_t> out;
  while (auto m = queue.pop()) out.push_back(m->data.at(0));
  return out;
}

TEST(SendQueue, DropsDeltasOnceBackedUpUntilTheNextKeyFrame) {
  SendQueue queue(/*backlog=*/3, /*capacity=*/5);
  EXPECT_TRUE(queue.push(message(SendKind::kVideoKey, 1)));
  EXPECT_TRUE(queue.push(message(SendKind::kVideoDelta, 2)));
  EXPECT_TRUE(queue.push(message(SendKind::kMedia, 3)));
  // Tags 1, 2 and 3 fill the backlog of 3, so this delta is refused although the capacity of 5
  // still has room. The refusal also puts the queue into its wait for a key frame.
  EXPECT_FALSE(queue.push(message(SendKind::kVideoDelta, 4))) << "backed up";
  EXPECT_TRUE(queue.waiting_for_key());
  // Two pops leave only tag 3, well under the backlog, so the next refusal can only come from the
  // wait for a key frame.
  queue.pop();
  queue.pop();
  // Room again, but a delta after a dropped one would not decode.
  EXPECT_FALSE(queue.push(message(SendKind::kVideoDelta, 5)));
  EXPECT_TRUE(queue.push(message(SendKind::kVideoKey, 6)));
  EXPECT_FALSE(queue.waiting_for_key());
  EXPECT_TRUE(queue.push(message(SendKind::kVideoDelta, 7)));
  // Both refused deltas count, tag 4 for the backlog and tag 5 for the wait. Tags 1 and 2 were
  // popped, so they are neither counted nor among the survivors below.
  EXPECT_EQ(queue.dropped_video(), 2u);
  EXPECT_EQ(tags(queue), (std::vector<std::uint8_t>{3, 6, 7}));
}

TEST(SendQueue, KeyFrameReplacesWaitingVideoWhenBackedUp) {
  // The capacity of 10 is out of reach here, so only the backlog rule is at work. Four messages
  // are waiting when key frame 5 arrives, and it pushes out video 1 and 3, while media 2 and
  // control 4 keep their order.
  SendQueue queue(3, 10);
  queue.push(message(SendKind::kVideoKey, 1));
  queue.push(message(SendKind::kMedia, 2));
  queue.push(message(SendKind::kVideoDelta, 3));
  queue.push(message(SendKind::kControl, 4));
  EXPECT_TRUE(queue.push(message(SendKind::kVideoKey, 5)));
  EXPECT_EQ(queue.dropped_video(), 2u);
  EXPECT_EQ(tags(queue), (std::vector<std::uint8_t>{2, 4, 5}));
}

TEST(SendQueue, ControlMessagesAreNeverDroppedMediaOnlyAtCapacity) {
  SendQueue queue(2, 4);
  // Media ignores the backlog of 2 and is accepted up to the capacity of 4. Control messages then
  // go past the capacity as well, which gives 4 + 10 = 14 at the end.
  for (std::uint8_t i = 0; i < 4; ++i) EXPECT_TRUE(queue.push(message(SendKind::kMedia, i)));
  EXPECT_FALSE(queue.push(message(SendKind::kMedia, 9)));
  for (std::uint8_t i = 10; i < 20; ++i) EXPECT_TRUE(queue.push(message(SendKind::kControl, i)));
  EXPECT_EQ(queue.size(), 14u);
}

TEST(Options, DefaultsAreLoopback8080AndTheDemoAccount) {
  auto options = parse_options({});
  ASSERT_TRUE(options.ok());
  EXPECT_EQ(options->address, "127.0.0.1");
  EXPECT_EQ(options->port, 8080);
  EXPECT_FALSE(options->demo);
  EXPECT_EQ(options->demo_user, "demo");
  EXPECT_EQ(options->demo_password, "demo1234");
  EXPECT_EQ(options->agent.width, 1280);
  EXPECT_EQ(options->agent.height, 720);
  EXPECT_EQ(options->agent.fps, 30);
  EXPECT_EQ(options->agent.faults, Faults{});
}

TEST(Options, ParsesValuesInBothFormsAndRefusesBadOnes) {
  // Both spellings, "--name value" and "--name=value", are mixed with bare flags in one list, so a
  // flag that wrongly took the next word as its value would upset the options after it.
  auto options = parse_options({"--port", "0", "--demo", "--size=1920x1080", "--fps", "60", "--fault-bad-key",
                                "zeros", "--fault-close-after=7", "--no-audio", "--demo-user", "eve",
                                "--fault-stall-after", "9", "--fault-drop-video=30-45", "--fault-resize", "60:640x360"});
  ASSERT_TRUE(options.ok()) << options.error();
  // Zero has to be accepted: it asks the system for a free port, which is how the test server
  // listens.
  EXPECT_EQ(options->port, 0);
  EXPECT_TRUE(options->demo);
  EXPECT_EQ(options->agent.width, 1920);
  EXPECT_EQ(options->agent.height, 1080);
  EXPECT_EQ(options->agent.fps, 60);
  EXPECT_EQ(options->agent.faults.bad_key, BadKey::kZeros);
  EXPECT_EQ(options->agent.faults.close_after, 7u);
  EXPECT_FALSE(options->agent.faults.audio);
  EXPECT_EQ(options->demo_user, "eve");
  EXPECT_EQ(options->agent.faults.stall_after, 9u);
  EXPECT_EQ(options->agent.faults.drop_video, (VideoRange{30, 45}));
  // A single number is a range of one picture, so "4" becomes {4, 4}.
  EXPECT_EQ(parse_options({"--fault-drop-video", "4"})->agent.faults.drop_video, (VideoRange{4, 4}));
  EXPECT_EQ(options->agent.faults.resize, (SceneResize{60, 640, 360}));
  EXPECT_TRUE(parse_options({"--marker"})->agent.faults.marker);

  struct Case {
    std::vector<std::string_view> args;
    // Only a fragment of the message is compared, so the wording around it may change as long as
    // the option or the reason is still named.
    const char* error_part;
  };
  // The rows cover a missing value, a number beyond 16 bits (70000), trailing characters (80x),
  // odd sizes, reversed or half-open ranges, a zero where counting starts at one, and two options
  // that cannot be combined.
  const Case cases[] = {
      {{"--bogus"}, "unknown option '--bogus'"},
      {{"--port"}, "needs a value"},
      {{"--port", "70000"}, "--port"},
      {{"--port", "80x"}, "--port"},
      {{"--size", "1280"}, "WxH"},
      {{"--size", "1281x720"}, "even"},
      {{"--fps", "0"}, "--fps"},
      {{"--demo=yes"}, "takes no value"},
      {{"--fault-bad-key", "long"}, "bad_key"},
      {{"--fault-close-after", "2", "--fault-break-after", "3"}, "exclude"},
      {{"--accounts", ""}, "must not be empty"},
      {{"--fault-stall-after", "0"}, "--fault-stall-after"},
      {{"--fault-drop-video", "5-3"}, "--fault-drop-video"},
      {{"--fault-drop-video", "0-3"}, "--fault-drop-video"},
      {{"--fault-drop-video", "3-"}, "--fault-drop-video"},
      {{"--fault-drop-video", "a-b"}, "--fault-drop-video"},
      {{"--fault-resize", "640x360"}, "--fault-resize"},
      {{"--fault-resize", "0:640x360"}, "--fault-resize"},
      {{"--fault-resize", "5:641x360"}, "--fault-resize"},
      {{"--fault-resize", "5:640x8"}, "--fault-resize"},
      {{"--fault-resize", "5:640x"}, "--fault-resize"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error_part);
    auto parsed = parse_options(c.args);
    // This has to stop the test, because error() is read next and only has a meaning after a
    // failed parse.
    ASSERT_FALSE(parsed.ok());
    EXPECT_NE(parsed.error().find(c.error_part), std::string::npos) << parsed.error();
  }
}

TEST(Options, UsageSaysWhatThisIs) {
  const std::string usage = usage_text();
  // These fragments pin the warnings and option names a user relies on, and leave the rest of the
  // help text free to change.
  for (const char* part : {"development tool", "never a production server", "127.0.0.1", "--demo", "--port",
                           "--make-clip", "--fault-break-after", "--fault-stall-after", "--fault-drop-video",
                           "--fault-resize", "every newly"}) {
    SCOPED_TRACE(part);
    EXPECT_NE(usage.find(part), std::string::npos);
  }
  EXPECT_TRUE(parse_options({"--help"})->help);
  EXPECT_TRUE(parse_options({"-h"})->help);
}

TEST(Url, QueryValuesArePercentDecoded) {
  struct Case {
    const char* target;
    const char* name;
    std::optional<std::string> value;
  };
  // Escapes decode with hex digits in either case, while malformed ones such as %zz and a cut-off
  // %4 stay as written. A plus sign stays a plus, names must match whole (tok is not token), and a
  // fragment after # is not part of the value.
  const Case cases[] = {
      {"/ws/viewer?session_id=abc&token=def", "token", "def"},
      {"/ws/viewer?session_id=abc&token=def", "session_id", "abc"},
      {"/ws/viewer?session_id=a%2Fb%3d&token=x", "session_id", "a/b="},
      {"/ws/viewer?token=%zz%4", "token", "%zz%4"},
      {"/ws/viewer?token=a+b", "token", "a+b"},
      {"/ws/viewer?token=", "token", ""},
      {"/ws/viewer?token", "token", ""},
      {"/ws/viewer?tok=1&token=2#frag", "token", "2"},
      {"/ws/viewer", "token", std::nullopt},
      {"/ws/viewer?session_id=1", "token", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    // The comparison is between optionals, so a parameter that is present but empty ("") stays
    // distinct from one that is absent (nullopt).
    EXPECT_EQ(query_value(c.target, c.name), c.value);
  }
  EXPECT_EQ(target_path("/ws/viewer?x=1"), "/ws/viewer");
}

TEST(FaultsJson, RoundTripsAndFallsBackToTheBase) {
  Faults base;
  // The JSON below does not mention garbage, so finding it true in the result shows that unnamed
  // switches come from the base.
  base.garbage = true;
  auto set = faults_from_json(nlohmann::ordered_json{{"break_after", 4},
                                                     {"bad_key", "short"},
                                                     {"audio", false},
                                                     {"stall_after", 12},
                                                     {"drop_video", {3, 5}},
                                                     {"resize", {30, 320, 240}},
                                                     {"marker", true}},
                              base);
  ASSERT_TRUE(set.ok()) << set.error();
  EXPECT_EQ(set->stall_after, 12u);
  EXPECT_EQ(set->drop_video, (VideoRange{3, 5}));
  EXPECT_EQ(set->resize, (SceneResize{30, 320, 240}));
  EXPECT_TRUE(set->garbage);
  EXPECT_EQ(set->break_after, 4u);
  EXPECT_EQ(set->bad_key, BadKey::kShort);
  EXPECT_FALSE(set->audio);
  EXPECT_TRUE(set->marker);
  // The second base is all defaults, so a switch that faults_to_json left out would return to its
  // default and break the equality.
  auto again = faults_from_json(faults_to_json(*set), Faults{});
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(*again, *set);
  EXPECT_FALSE(faults_from_json(nlohmann::ordered_json::array(), base).ok());
  // A value of the wrong type fails the whole call instead of being skipped.
  EXPECT_FALSE(faults_from_json(nlohmann::ordered_json{{"flood", "yes"}}, base).ok());
  // A range must be two whole numbers in order, starting at one or later. The command line's "3-5"
  // spelling is not accepted in JSON.
  for (const char* bad : {R"([5, 3])", R"([0, 3])", R"([3])", R"("3-5")", R"([3, -5])", R"([3, 5.5])"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(faults_from_json({{"drop_video", nlohmann::ordered_json::parse(bad)}}, base).ok());
  }
  // In turn: a zero first number, an odd width, a missing height, a width above the limit, and the
  // command line's spelling.
  for (const char* bad : {R"([0, 320, 240])", R"([3, 321, 240])", R"([3, 320])", R"([3, 8192, 240])", R"("3:320x240")"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(faults_from_json({{"resize", nlohmann::ordered_json::parse(bad)}}, base).ok());
  }
  // Null is different from leaving the name out: it clears the range {3, 5} held by the base. A
  // cleared range is written as null again, so it survives a round trip.
  auto cleared = faults_from_json(nlohmann::ordered_json{{"drop_video", nullptr}}, *set);
  ASSERT_TRUE(cleared.ok());
  EXPECT_EQ(cleared->drop_video, VideoRange{});
  EXPECT_TRUE(faults_to_json(*cleared)["drop_video"].is_null());
}

Bytes repeated(std::uint8_t value) { return Bytes(32, value); }
// Gives 32 consecutive values, for example 0x20 to 0x3F. The cast wraps past 255 back to zero.
Bytes counting(std::uint8_t from) {
  Bytes out(32);
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<std::uint8_t>(from + i);
  return out;
}

// Expected codes computed with Python's hashlib, independently of this code.
TEST(ShortCode, MatchesKnownVectorsAndDependsOnTheOrderOfTheKeys) {
  struct Case {
    const char* name;
    Bytes viewer;
    Bytes agent;
    const char* code;
  };
  // The second row has a group starting with zeros, 0042, which would come out shorter without
  // padding. The last two rows use the same pair of keys in opposite order and must give different
  // codes.
  const Case cases[] = {
      {"counting bytes", counting(0x00), counting(0x20), "6640 5886 1584 4706"},
      {"leading zeros kept", repeated(0x06), repeated(0xF9), "0042 1912 4046 6072"},
      {"viewer first", repeated(0x11), repeated(0xEE), "1404 8910 5186 7023"},
      {"swapped keys give another code", repeated(0xEE), repeated(0x11), "3271 6080 5505 2363"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto code = crypto::short_code(c.viewer, c.agent);
    ASSERT_TRUE(code.ok()) << code.error();
    EXPECT_EQ(*code, c.code);
  }
  // Keys of any length but 32 bytes are refused: one short, one long, and both empty.
  EXPECT_FALSE(crypto::short_code(Bytes(31, 1), repeated(2)).ok());
  EXPECT_FALSE(crypto::short_code(repeated(1), Bytes(33, 2)).ok());
  EXPECT_FALSE(crypto::short_code({}, {}).ok());
}

TEST(Scene, ShowsThePointerAndChangesOverTime) {
  Scene scene(320, 180);
  I420Frame a;
  I420Frame b;
  AgentView view;
  scene.render(view, 0, 0.0, a);
  scene.render(view, 1, 1.0, b);
  EXPECT_NE(a.data, b.data) << "the moving block";

  view.pointer_x = 200;
  view.pointer_y = 150;
  // Rendered with the same index and time as frame a, so the moved pointer is the only difference
  // between the two.
  scene.render(view, 0, 0.0, b);
  constexpr Yuv kPointer = rgb(255, 230, 0);
  // The luma plane holds one byte per pixel in rows of 320, so point (200, 150) is at 150 * 320 +
  // 200 = 48200.
  EXPECT_EQ(b.y()[150 * 320 + 200], kPointer.y);
  EXPECT_NE(a.y()[150 * 320 + 200], kPointer.y);

  // Clipboard text and a key code each change the picture.
  I420Frame c;
  view.clipboard = "copied";
  scene.render(view, 0, 0.0, c);
  EXPECT_NE(b.data, c.data);
  // The view keeps its clipboard text, so b now differs from c by the key code alone.
  view.last_key = 65;
  scene.render(view, 0, 0.0, b);
  EXPECT_NE(b.data, c.data);
}

TEST(Scene, DrawingIsClippedAtEveryEdge) {
  I420Frame frame(32, 16);
  // On a 32x16 frame these positions lie wholly outside, across an edge, or on the last column. At
  // x = 30 the block starts at y = 15 and hangs over both the right and the bottom edge.
  for (int x : {-100, -3, 0, 30, 31, 100}) {
    fill_rect(frame, x, x / 2, 7, 7, rgb(255, 0, 0));
    // The text starts above the top row and holds a four-byte UTF-8 character and a lone 0xFF,
    // which is not valid UTF-8.
    draw_text(frame, x, -3, "edge \xF0\x9F\x98\x80 \xFF", 3, rgb(0, 255, 0));
  }
  // Drawing must not resize the buffer: 512 luma bytes plus two chroma planes of 128 make 768.
  EXPECT_EQ(frame.data.size(), 32u * 16 * 3 / 2);
}


// The viewer's side: a point at `at` pixels across a surface of `size` pixels, as it is sent.
std::uint16_t sent_position(double at, int size) { return static_cast<std::uint16_t>(std::floor(at / size * 65535 + 0.5)); }

TEST(PointerPosition, EveryPixelUnderThePointerIsThatPixel) {
  for (const int size : {1, 2, 48, 64, 720, 768, 1080, 1280, 1366, 1920, 2560, 3840}) {
    SCOPED_TRACE(size);
    // Rounding makes this harder than it looks. Pixel 1 of 1920 is sent as 34, which stands for
    // 0.996 pixels, so simply cutting off the fraction would land on pixel 0.
    for (int pixel = 0; pixel < size; ++pixel) {
      // The pointer on a device pixel at 1:1 is at its left edge; scaled, anywhere inside it.
      ASSERT_EQ(pixel_at(sent_position(pixel, size), size), pixel);
      ASSERT_EQ(pixel_at(sent_position(pixel + 0.5, size), size), pixel);
    }
    EXPECT_EQ(pixel_at(0, size), 0);
    // Position 65535 scales to exactly size, one past the end, so it has to be held back to size -
    // 1.
    EXPECT_EQ(pixel_at(65535, size), size - 1) << "the far edge is the last pixel";
  }
}

}  // namespace
}  // namespace velmora::devserver
