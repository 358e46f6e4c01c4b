/*
 * Parses the command line into an Options value by looking each argument up in one table of flags.
 * Each table row pairs a name with a function that checks the text and writes the result into
 * Options, and the set_ helpers build those functions for the common kinds of value. parse_options
 * splits names from values, calls the matching row and stops at the first error, which goes back
 * to the caller as text. Checks that involve two options run after the loop, when all arguments
 * have been applied.
 */
#include "options.hpp"

#include <charconv>
#include <functional>
#include <optional>

namespace velmora::devserver {
namespace {

// Accepts the text only if all of it is one decimal number within min and max, both inclusive.
// from_chars skips no spaces and takes no plus sign, so " 5" and "+5" fail.
Result<long long> parse_int(std::string_view name, std::string_view text, long long min, long long max) {
  long long value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The end check catches trailing text: "30fps" reads as 30 but stops at the f. Empty text and
  // numbers too large for long long are reported through ec.
  if (ec != std::errc() || end != text.data() + text.size() || value < min || value > max) {
    return fail("option " + std::string(name) + ": expected a whole number from " + std::to_string(min) +
                " to " + std::to_string(max) + ", got '" + std::string(text) + "'");
  }
  return value;
}

// Writes to agent only after both numbers have passed, so a refused size leaves the earlier one
// whole.
Status parse_size(std::string_view text, AgentConfig& agent) {
  // The split is at the first x, so "640x480x2" hands "480x2" to the height, where parse_int
  // refuses it.
  const auto x = text.find('x');
  if (x == std::string_view::npos) return fail("option --size: expected WxH, got '" + std::string(text) + "'");
  auto w = parse_int("--size", text.substr(0, x), 16, 4096);
  auto h = parse_int("--size", text.substr(x + 1), 16, 4096);
  if (!w) return fail(w.error());
  if (!h) return fail(h.error());
  // Being in range is not enough: 1281x720 passes parse_int and is refused here.
  if (*w % 2 || *h % 2) return fail("option --size: width and height must be even");
  agent.width = static_cast<int>(*w);
  agent.height = static_cast<int>(*h);
  return {};
}

struct Flag {
  std::string_view name;
  // Decides whether parse_options looks for a value; when false, apply is called with an empty
  // view.
  bool takes_value;
  // Checks the value and stores it in Options, or returns the message for the user.
  std::function<Status(Options&, std::string_view)> apply;
};

// The limits given here are what make the narrowing casts in the table lossless: --port is held to
// 0 to 65535 before it is cast to uint16_t.
auto set_int(std::string_view name, long long min, long long max, std::function<void(Options&, long long)> set) {
  // The captures are copies because the returned function outlives this call. For name only the
  // view is copied, so it must point at text that lasts as long as the table, as a string literal
  // does.
  return [=](Options& o, std::string_view v) -> Status {
    auto n = parse_int(name, v, min, max);
    if (!n) return fail(n.error());
    set(o, *n);
    return {};
  };
}

// Ignores its text argument, since parse_options has already refused a value for such a flag.
auto set_flag(std::function<void(Options&)> set) {
  return [=](Options& o, std::string_view) -> Status {
    set(o);
    return {};
  };
}

auto set_text(std::string_view name, std::function<void(Options&, std::string)> set) {
  return [=](Options& o, std::string_view v) -> Status {
    // Empty text can arrive as "--clip=" or as an empty argument. It has to be refused because
    // main takes an empty make_clip to mean that no clip was asked for.
    if (v.empty()) return fail("option " + std::string(name) + ": value must not be empty");
    set(o, std::string(v));
    return {};
  };
}

// A value read by `parse` (a Result-returning parser) and handed to `set`.
template <class Parse, class Set>
auto set_parsed(std::string_view name, Parse parse, Set set) {
  // The parser receives only the text, so the option's name is put in front of its message here.
  // parse_int is given the name and adds it itself.
  return [=](Options& o, std::string_view v) -> Status {
    auto value = parse(v);
    if (!value) return fail("option " + std::string(name) + ": " + value.error());
    set(o, *value);
    return {};
  };
}

// The table is built on the first call and then kept, so the Flag pointers parse_options takes
// from it stay valid. A new option needs a row here, with its name repeated in the helper for
// error messages, and a line in usage_text().
const std::vector<Flag>& flags() {
  static const std::vector<Flag> table = {
      {"--help", false, set_flag([](Options& o) { o.help = true; })},
      {"--address", true, set_text("--address", [](Options& o, std::string v) { o.address = std::move(v); })},
      {"--port", true, set_int("--port", 0, 65535, [](Options& o, long long v) { o.port = static_cast<std::uint16_t>(v); })},
      {"--demo", false, set_flag([](Options& o) { o.demo = true; })},
      {"--demo-user", true, set_text("--demo-user", [](Options& o, std::string v) { o.demo_user = std::move(v); })},
      {"--demo-password", true,
       set_text("--demo-password", [](Options& o, std::string v) { o.demo_password = std::move(v); })},
      {"--accounts", true, set_text("--accounts", [](Options& o, std::string v) { o.accounts_file = std::move(v); })},
      {"--size", true, [](Options& o, std::string_view v) { return parse_size(v, o.agent); }},
      {"--fps", true, set_int("--fps", 1, 240, [](Options& o, long long v) { o.agent.fps = static_cast<int>(v); })},
      {"--bitrate", true,
       set_int("--bitrate", 50, 200000, [](Options& o, long long v) { o.agent.bitrate_kbps = static_cast<int>(v); })},
      {"--clip", true, set_text("--clip", [](Options& o, std::string v) { o.agent.clip_path = std::move(v); })},
      {"--make-clip", true, set_text("--make-clip", [](Options& o, std::string v) { o.make_clip = std::move(v); })},
      {"--clip-frames", true,
       set_int("--clip-frames", 1, 1000000, [](Options& o, long long v) { o.clip_frames = static_cast<int>(v); })},
      {"--key-wait-ms", true,
       set_int("--key-wait-ms", 0, 600000, [](Options& o, long long v) { o.agent.key_wait_ms = static_cast<int>(v); })},
      {"--no-video", false, set_flag([](Options& o) { o.agent.faults.video = false; })},
      {"--no-audio", false, set_flag([](Options& o) { o.agent.faults.audio = false; })},
      {"--fault-bad-key", true,
       set_parsed("--fault-bad-key", parse_bad_key, [](Options& o, BadKey v) { o.agent.faults.bad_key = v; })},
      {"--fault-no-key", false, set_flag([](Options& o) { o.agent.faults.key_exchange = false; })},
      {"--fault-repeat-key", false, set_flag([](Options& o) { o.agent.faults.repeat_key = true; })},
      {"--fault-garbage", false, set_flag([](Options& o) { o.agent.faults.garbage = true; })},
      {"--fault-close-after", true,
       set_int("--fault-close-after", 1, 1LL << 40, [](Options& o, long long v) { o.agent.faults.close_after = v; })},
      {"--fault-break-after", true,
       set_int("--fault-break-after", 1, 1LL << 40, [](Options& o, long long v) { o.agent.faults.break_after = v; })},
      {"--fault-flood", false, set_flag([](Options& o) { o.agent.faults.flood = true; })},
      {"--fault-stall-after", true,
       set_int("--fault-stall-after", 1, 1LL << 40, [](Options& o, long long v) { o.agent.faults.stall_after = v; })},
      {"--fault-forget-sessions", true,
       set_parsed("--fault-forget-sessions", parse_forget_sessions,
                  [](Options& o, ForgetSessions v) { o.agent.faults.forget_sessions = v; })},
      {"--marker", false, set_flag([](Options& o) { o.agent.faults.marker = true; })},
      {"--fault-drop-video", true,
       set_parsed("--fault-drop-video", parse_video_range,
                  [](Options& o, VideoRange v) { o.agent.faults.drop_video = v; })},
      {"--fault-resize", true,
       set_parsed("--fault-resize", parse_scene_resize, [](Options& o, SceneResize v) { o.agent.faults.resize = v; })},
  };
  return table;
}

}  // namespace

// Starts from the defaults in Options and applies arguments from left to right, so when an option
// is repeated the last value wins. --help does not end the parse: a bad argument after it is still
// an error.
Result<Options> parse_options(const std::vector<std::string_view>& args) {
  Options options;
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string_view arg = args[i];
    std::string_view name = arg;
    std::optional<std::string_view> inline_value;
    // Only the first equals sign splits, so "--demo-password=a=b" gives the value "a=b". The
    // optional keeps "--clip=", which has an empty value, apart from "--clip", which has none yet.
    if (auto eq = arg.find('='); arg.starts_with("--") && eq != std::string_view::npos) {
      name = arg.substr(0, eq);
      inline_value = arg.substr(eq + 1);
    }
    // The table knows only the long form. "-h=1" is not split above, so it ends as an unknown
    // option.
    if (arg == "-h") name = "--help";
    const Flag* flag = nullptr;
    for (const Flag& f : flags()) {
      if (f.name == name) flag = &f;
    }
    // Anything that is not a known flag ends here, plain words included, as no positional
    // arguments exist.
    if (!flag) return fail("unknown option '" + std::string(arg) + "'");
    std::string_view value;
    if (flag->takes_value) {
      if (inline_value) {
        value = *inline_value;
      } else if (i + 1 < args.size()) {
        // Moving i on keeps the loop from reading the value as an option. The next argument is
        // taken whatever it looks like, so "--port -1" reaches parse_int and gets the range
        // message.
        value = args[++i];
      } else {
        return fail("option " + std::string(name) + " needs a value");
      }
    } else if (inline_value) {
      // "--demo=0" is refused rather than ignored, since ignoring the value would switch the demo
      // on.
      return fail("option " + std::string(name) + " takes no value");
    }
    if (Status s = flag->apply(options, value); !s) return fail(s.error());
  }
  // Checked after the loop so that the order of the two options does not matter. Their minimum of
  // 1 means a value that was given never reads as unset.
  if (options.agent.faults.close_after && options.agent.faults.break_after) {
    return fail("--fault-close-after and --fault-break-after exclude each other");
  }
  return options;
}

// The defaults named in this text are written by hand, so a changed initialiser in Options or
// AgentConfig must be changed here as well.
std::string usage_text() {
  return R"(Usage: velmora-devserver [OPTIONS]

Development relay server with synthetic agents for running and testing the Velmora viewer.
A development tool, never a production server: it keeps accounts in memory, and it binds
to the loopback address 127.0.0.1 unless --address says otherwise.

Server:
  --address ADDR          address to listen on (default 127.0.0.1)
  --port N                port to listen on (default 8080; 0 picks a free port)
                          The line "listening on http://ADDR:PORT" tells where it listens.
  --accounts FILE         load accounts from FILE and save them there (password hashes only)
  --demo                  create the demo account with three machines: two online (each a
                          synthetic agent) and one offline. With --demo every newly
                          registered account gets the same three machines too.
  --demo-user NAME        demo account name (default demo)
  --demo-password PASS    demo account password (default demo1234)

Synthetic agent:
  --size WxH              picture size (default 1280x720, even numbers)
  --fps N                 pictures per second (default 30)
  --bitrate KBPS          target H.264 bit rate (default: from size and rate)
  --clip FILE             stream a pre-encoded Annex B H.264 file in a loop instead of
                          encoding live
  --key-wait-ms N         wait this long for the viewer's key before streaming unsealed
                          (default 2000)
  --no-video, --no-audio  leave out the video or the audio stream
  --marker                every 2 s a white picture and a loud tone burst begin at the same
                          instant (the live scene only; silence between bursts)

Making a clip (no server):
  --make-clip FILE        encode the scene to FILE (Annex B) and exit; use with --size,
                          --fps and --clip-frames N (default 300)

Faults (for every session; POST /api/dev/faults changes them per account):
  --fault-bad-key short|zeros   send a 31-byte key or 32 zero bytes as the agent's key
  --fault-no-key                never send a key; the stream stays unsealed
  --fault-repeat-key            send the key-exchange message again once streaming
  --fault-garbage               send malformed and truncated messages of every type first
  --fault-close-after N         send a close frame after N messages
  --fault-break-after N         reset the TCP connection after N messages
  --fault-flood                 send video as fast as the connection takes it
  --fault-stall-after N         after N messages stop sending and stop answering pings,
                                keeping the TCP connection open
  --fault-drop-video N-M        never send the Nth to Mth video messages (from 1), so the
                                viewer's decoder meets a gap; later ones flow as usual
  --fault-resize N:WxH          after N video messages the live scene changes to W x H (a
                                new key frame with new parameter sets), as a remote screen
                                whose resolution is changed mid-stream
  --fault-forget-sessions close|refuse
                                the relay forgets every session once a viewer has joined
                                it: a viewer joining it again is closed at once after the
                                upgrade (close) or refused with 404 (refuse)

  -h, --help              show this text
)";
}

}  // namespace velmora::devserver
