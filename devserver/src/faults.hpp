#pragma once
// Misbehaviours the synthetic agent can put on, so viewers can be tested against a hostile peer.
// Set for every session on the command line; an account can override them for its next sessions.
#include "base/bytes.hpp"
#include "base/result.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string_view>
#include <vector>

namespace velmora::devserver {

enum class BadKey : std::uint8_t { kNone, kShort, kZeros };

// How the relay answers a viewer joining a session again once it has "forgotten" it.
enum class ForgetSessions : std::uint8_t {
  kNo,
  kClose,   // takes the upgrade and closes at once, before any message
  kRefuse,  // answers the upgrade with 404
};

// Video messages numbered from 1 in the order the agent makes them; empty when `first` is 0.
struct VideoRange {
  std::uint64_t first = 0;
  std::uint64_t last = 0;

  bool contains(std::uint64_t n) const { return first != 0 && n >= first && n <= last; }
  bool operator==(const VideoRange&) const = default;
};

// The scene changes to another size after this many video messages (0: never), as a remote
// screen whose resolution is changed mid-stream.
struct SceneResize {
  std::uint64_t after = 0;
  int width = 0;
  int height = 0;

  bool operator==(const SceneResize&) const = default;
};

struct Faults {
  BadKey bad_key = BadKey::kNone;      // 31-byte key, or 32 zero bytes
  bool key_exchange = true;            // false: never send a key, stay unsealed
  bool repeat_key = false;             // a second key-exchange message once streaming
  bool garbage = false;                // malformed and truncated messages before the stream
  std::uint64_t close_after = 0;       // close frame after N messages (0: never)
  std::uint64_t break_after = 0;       // TCP reset after N messages (0: never)
  bool flood = false;                  // video as fast as the socket takes it
  std::uint64_t stall_after = 0;       // after N messages stop writing and reading, socket open (0: never)
  VideoRange drop_video;               // made but never sent: a gap the viewer's decoder meets
  bool video = true;
  bool audio = true;
  SceneResize resize;                  // a live scene of another size from the (N+1)th video message
  ForgetSessions forget_sessions = ForgetSessions::kNo;  // a session joined before is unknown at its next join
  bool marker = false;                 // a white picture and a tone burst begin together every 2 s

  bool operator==(const Faults&) const = default;
};

// Members absent from `body` keep the value from `base`; an unknown member or a wrong type is an error.
Result<Faults> faults_from_json(const nlohmann::ordered_json& body, const Faults& base);
nlohmann::ordered_json faults_to_json(const Faults& faults);
Result<BadKey> parse_bad_key(std::string_view text);
Result<ForgetSessions> parse_forget_sessions(std::string_view text);
// "N-M" or "N", with 1 <= N <= M.
Result<VideoRange> parse_video_range(std::string_view text);
// "N:WxH": after N >= 1 video messages, W x H (even, 16 to 4096).
Result<SceneResize> parse_scene_resize(std::string_view text);

// One malformed item for the garbage fault: sealed like any message when the stream is
// encrypted, or written raw so that it cannot be opened.
struct GarbageItem {
  Bytes data;
  bool seal = true;
  bool text = false;  // a text WebSocket message instead of binary
};
std::vector<GarbageItem> garbage_messages();

}  // namespace velmora::devserver
