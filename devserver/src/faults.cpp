/*
 * Converts fault settings between JSON, short text forms and the Faults struct, and builds the
 * malformed messages of the garbage fault. For JSON, faults_from_json refuses unknown member
 * names, copies the base settings and lets a reader for each member overwrite its field. An error
 * discards that copy, so a caller never gets half-applied settings. The text parsers use the same
 * name tables and range checks as the JSON readers. Nothing is remembered between calls.
 */
#include "faults.hpp"

#include "protocol/messages.hpp"

#include <array>
#include <charconv>
#include <optional>
#include <string>

namespace velmora::devserver {
namespace {

using json = nlohmann::ordered_json;

Bytes bytes(std::initializer_list<std::uint8_t> list) { return Bytes(list); }

// Byte 0 carries the message type and the rest is filler; the guard keeps a size of 0 from writing
// into an empty buffer.
Bytes filled(std::uint8_t type, std::size_t size, std::uint8_t fill = 0xAB) {
  Bytes out(size, fill);
  if (!out.empty()) out[0] = type;
  return out;
}

// Each fault that is one of a few choices has one table of their names, read both ways. The
// choice that is no fault has no name: it is null in JSON.
template <class Choice>
struct Named {
  Choice choice;
  std::string_view name;
};

constexpr Named<BadKey> kBadKeyNames[] = {{BadKey::kShort, "short"}, {BadKey::kZeros, "zeros"}};
constexpr Named<ForgetSessions> kForgetSessionsNames[] = {{ForgetSessions::kClose, "close"},
                                                          {ForgetSessions::kRefuse, "refuse"}};

template <class Choice, std::size_t N>
json name_of(const Named<Choice> (&names)[N], Choice choice) {
  for (const auto& named : names) {
    if (named.choice == choice) return json(named.name);
  }
  return json(nullptr);
}

// Compares the whole text, case included, so "Short" does not find "short".
template <class Choice, std::size_t N>
std::optional<Choice> choice_named(const Named<Choice> (&names)[N], std::string_view text) {
  for (const auto& named : names) {
    if (named.name == text) return named.choice;
  }
  return std::nullopt;
}

// Has three outcomes besides an error, as do the range and resize readers: an absent member leaves
// `out` at the value it came with, null resets it to no fault, and a valid value replaces it.
Status read_forget_sessions(const json& body, ForgetSessions& out) {
  auto it = body.find("forget_sessions");
  if (it == body.end()) return {};
  if (it->is_null()) {
    out = ForgetSessions::kNo;
    return {};
  }
  // The type is tested first because get<std::string>() throws on a value that is not a string. A
  // wrong type and an unknown name then share one error.
  auto parsed = it->is_string() ? choice_named(kForgetSessionsNames, it->get<std::string>()) : std::nullopt;
  if (!parsed) return fail("forget_sessions must be \"close\", \"refuse\" or null");
  out = *parsed;
  return {};
}

// Null is an error here, unlike for the members that use it to mean no fault.
Status read_bool(const json& body, const char* name, bool& out) {
  auto it = body.find(name);
  if (it == body.end()) return {};
  if (!it->is_boolean()) return fail(std::string(name) + " must be a boolean");
  out = it->get<bool>();
  return {};
}

bool non_negative_integer(const json& value, std::uint64_t& out) {
  // The library keeps parsed non-negative integers as unsigned and negative ones as signed, while
  // a value built in code may be signed and still be positive, so both forms are checked. A number
  // such as 3.0 is a float and is refused.
  if (!value.is_number_integer() || (!value.is_number_unsigned() && value.get<std::int64_t>() < 0)) return false;
  out = value.get<std::uint64_t>();
  return true;
}

Status read_count(const json& body, const char* name, std::uint64_t& out) {
  auto it = body.find(name);
  if (it == body.end()) return {};
  if (!non_negative_integer(*it, out)) return fail(std::string(name) + " must be a non-negative integer");
  return {};
}

// Numbering starts at 1, which leaves first = 0 free to mean an empty range.
bool numbered_from_one(std::uint64_t first, std::uint64_t last) { return first >= 1 && first <= last; }

Status read_range(const json& body, VideoRange& out) {
  auto it = body.find("drop_video");
  if (it == body.end()) return {};
  if (it->is_null()) {
    out = {};
    return {};
  }
  std::uint64_t first = 0;
  std::uint64_t last = 0;
  // The order matters: the array and its length are checked before the elements are indexed, and
  // both numbers are read before they are compared. [5, 3] and [0, 4] are refused.
  if (!it->is_array() || it->size() != 2 || !non_negative_integer((*it)[0], first) ||
      !non_negative_integer((*it)[1], last) || !numbered_from_one(first, last)) {
    return fail("drop_video must be [N, M] with 1 <= N <= M, or null");
  }
  out = {first, last};
  return {};
}

bool valid_resize(const SceneResize& r) {
  // Sides must be even because the I420 pictures given to the encoder have chroma planes of half
  // the width.
  auto side = [](int v) { return v >= 16 && v <= 4096 && v % 2 == 0; };
  return r.after >= 1 && side(r.width) && side(r.height);
}

Status read_resize(const json& body, SceneResize& out) {
  auto it = body.find("resize");
  if (it == body.end()) return {};
  if (it->is_null()) {
    out = {};
    return {};
  }
  std::uint64_t values[3] = {};
  bool read = it->is_array() && it->size() == 3;
  // The bound keeps the casts to int below from wrapping: without it 4294967312, which is 2^32 +
  // 16, would become 16 and pass as a valid side. It applies to N as well. The loop stops at the
  // first element that fails.
  for (std::size_t i = 0; read && i < 3; ++i) read = non_negative_integer((*it)[i], values[i]) && values[i] <= 1u << 30;
  const SceneResize resize{values[0], static_cast<int>(values[1]), static_cast<int>(values[2])};
  // `read` is tested first, so the values put into `resize` after a failed read are never used.
  if (!read || !valid_resize(resize)) {
    return fail("resize must be [N, W, H] with N >= 1 and W, H even from 16 to 4096, or null");
  }
  out = resize;
  return {};
}

}  // namespace

Result<SceneResize> parse_scene_resize(std::string_view text) {
  const auto colon = text.find(':');
  // The search for x begins at the colon, so in "90:1280x720" the colon is at 2, x is at 7 and the
  // three parts are 90, 1280 and 720.
  const auto x = text.find('x', colon == std::string_view::npos ? 0 : colon);
  auto number = [](std::string_view part, auto& out) {
    // from_chars stops quietly at the first character it cannot use, so the end is compared as
    // well: "12a" is refused, as are an empty part and a number too large for the type.
    auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), out);
    return ec == std::errc() && end == part.data() + part.size() && !part.empty();
  };
  SceneResize resize;
  // Both separators are confirmed before their positions are used to cut the text. The size check
  // comes last, once all three numbers are set, and also catches negative sides, which from_chars
  // accepts for int.
  if (colon == std::string_view::npos || x == std::string_view::npos || !number(text.substr(0, colon), resize.after) ||
      !number(text.substr(colon + 1, x - colon - 1), resize.width) || !number(text.substr(x + 1), resize.height) ||
      !valid_resize(resize)) {
    return fail("expected N:WxH with N >= 1 and W, H even from 16 to 4096, got '" + std::string(text) + "'");
  }
  return resize;
}

Result<VideoRange> parse_video_range(std::string_view text) {
  auto number = [](std::string_view part, std::uint64_t& out) {
    auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), out);
    return ec == std::errc() && end == part.data() + part.size() && !part.empty();
  };
  const auto dash = text.find('-');
  const std::string_view head = text.substr(0, dash);
  // Only the first dash splits the text, so "1-2-3" has the tail "2-3", which is refused as not
  // being a whole number.
  const std::string_view tail = dash == std::string_view::npos ? head : text.substr(dash + 1);  // "N" is "N-N"
  std::uint64_t first = 0;
  std::uint64_t last = 0;
  if (!number(head, first) || !number(tail, last)) {
    return fail("expected N-M or N, got '" + std::string(text) + "'");
  }
  if (!numbered_from_one(first, last)) return fail("expected 1 <= N <= M, got '" + std::string(text) + "'");
  return VideoRange{first, last};
}

Result<BadKey> parse_bad_key(std::string_view text) {
  if (auto named = choice_named(kBadKeyNames, text)) return *named;
  // kNone has no row in the table, so its word is handled here. JSON strings come through this
  // function too, so there "none" works as well as null.
  if (text == "none") return BadKey::kNone;
  return fail("bad_key must be \"short\", \"zeros\" or \"none\"");
}

// There is no word for kNo; in JSON, null selects it.
Result<ForgetSessions> parse_forget_sessions(std::string_view text) {
  if (auto named = choice_named(kForgetSessionsNames, text)) return *named;
  return fail("forget_sessions must be \"close\" or \"refuse\"");
}

Result<Faults> faults_from_json(const json& body, const Faults& base) {
  if (!body.is_object()) return fail("Request body must be a JSON object");
  // A member read further down must also be listed here, or a body that holds it is refused as
  // unknown before its reader runs.
  static constexpr std::array kKnown{"bad_key", "key_exchange", "repeat_key", "garbage", "close_after",
                                     "break_after", "flood", "video", "audio", "stall_after",
                                     "drop_video", "resize",
                                     "forget_sessions", "marker"};
  for (const auto& [name, value] : body.items()) {
    bool known = false;
    for (const char* k : kKnown) known = known || name == k;
    if (!known) return fail("Unknown fault: " + name);
  }
  Faults out = base;
  if (auto it = body.find("bad_key"); it != body.end()) {
    if (it->is_null()) {
      out.bad_key = BadKey::kNone;
    } else if (it->is_string()) {
      auto parsed = parse_bad_key(it->get<std::string>());
      if (!parsed) return fail(parsed.error());
      out.bad_key = *parsed;
    } else {
      return fail("bad_key must be \"short\", \"zeros\" or null");
    }
  }
  // Building the list runs every reader before the first status is looked at. If several members
  // are wrong, the first in this order is reported; what the later readers wrote goes no further
  // than the local `out`.
  for (Status s : {read_bool(body, "key_exchange", out.key_exchange), read_bool(body, "repeat_key", out.repeat_key),
                   read_bool(body, "garbage", out.garbage), read_count(body, "close_after", out.close_after),
                   read_count(body, "break_after", out.break_after), read_bool(body, "flood", out.flood),
                   read_bool(body, "video", out.video), read_bool(body, "audio", out.audio),
                   read_count(body, "stall_after", out.stall_after), read_range(body, out.drop_video),
                   read_resize(body, out.resize),
                   read_forget_sessions(body, out.forget_sessions),
                   read_bool(body, "marker", out.marker)}) {
    if (!s) return fail(s.error());
  }
  return out;
}

// Writes every field, including those at their defaults, so the result is the complete settings
// and not a difference from some base.
json faults_to_json(const Faults& f) {
  json out = json::object();
  out["bad_key"] = name_of(kBadKeyNames, f.bad_key);
  out["key_exchange"] = f.key_exchange;
  out["repeat_key"] = f.repeat_key;
  out["garbage"] = f.garbage;
  out["close_after"] = f.close_after;
  out["break_after"] = f.break_after;
  out["flood"] = f.flood;
  out["video"] = f.video;
  out["audio"] = f.audio;
  out["stall_after"] = f.stall_after;
  // first = 0 marks an empty range, as after = 0 marks no resize below, so both become null and
  // not an array of zeros.
  out["drop_video"] = f.drop_video.first ? json::array({f.drop_video.first, f.drop_video.last}) : json(nullptr);
  out["resize"] = f.resize.after ? json::array({f.resize.after, f.resize.width, f.resize.height}) : json(nullptr);
  out["forget_sessions"] = name_of(kForgetSessionsNames, f.forget_sessions);
  out["marker"] = f.marker;
  return out;
}

// Builds the list afresh on each call. Items given only data keep the defaults, sealed and binary;
// the last group sets the flags itself.
std::vector<GarbageItem> garbage_messages() {
  using protocol::MessageType;
  auto t = [](MessageType type) { return static_cast<std::uint8_t>(type); };
  std::vector<GarbageItem> out;
  // One byte short of each type's minimum.
  out.push_back({filled(t(MessageType::kVideo), protocol::kVideoHeaderSize - 1)});
  out.push_back({filled(t(MessageType::kAudio), protocol::kAudioHeaderSize - 1)});
  out.push_back({filled(t(MessageType::kCursor), protocol::kCursorFixedSize - 1)});
  out.push_back({filled(t(MessageType::kMouse), protocol::kMouseEventSize - 1)});
  out.push_back({filled(t(MessageType::kKey), protocol::kKeyEventSize - 1)});
  out.push_back({filled(t(MessageType::kClipboard), protocol::kClipboardHeaderSize)});
  out.push_back({filled(t(MessageType::kRemoteStats), protocol::kRemoteStatsSize - 1)});
  // Header only or inconsistent inner lengths.
  out.push_back({filled(t(MessageType::kVideo), protocol::kVideoHeaderSize, 0)});
  out.push_back({protocol::encode_audio(48000, 2, nullptr, 0)});
  {
    Bytes audio = protocol::encode_audio(48000, 0, nullptr, 0);  // zero channels
    // The eight extra bytes give the message a body, so the zero channel count is met together
    // with sample data and not in a bare header as above.
    audio.insert(audio.end(), 8, 0);
    out.push_back({std::move(audio)});
  }
  {
    Bytes cursor = protocol::encode_cursor(true, 5, 5);
    cursor[2] = 1;  // claims a shape part that is not there
    cursor.insert(cursor.end(), 9, 0xFF);
    out.push_back({std::move(cursor)});
  }
  {
    // A 4 by 4 shape at four bytes a pixel takes 64 bytes. The cut below leaves 54 of them while
    // the stated size stays 4 by 4.
    protocol::CursorShape shape{4, 4, 0, 0, Bytes(64, 0xFF)};
    Bytes cursor = protocol::encode_cursor(true, 1, 1, &shape);
    cursor.resize(cursor.size() - 10);  // pixel data cut short
    out.push_back({std::move(cursor)});
  }
  out.push_back({bytes({0x0A, 100, 0, 0, 0, 'a', 'b', 'c'})});  // length beyond the message
  // The length of 2 agrees with the bytes that follow, so only the text is wrong: 0xC3 opens a
  // two-byte sequence and 0x28 cannot continue it.
  out.push_back({bytes({0x0A, 2, 0, 0, 0, 0xC3, 0x28})});       // not UTF-8
  // This is the largest 32-bit length; adding a header size to it in 32 bits would wrap round to a
  // small number.
  out.push_back({bytes({0x0A, 0xFF, 0xFF, 0xFF, 0xFF, 'x'})});
  // Types nobody assigned, and an empty message.
  out.push_back({bytes({0x00})});
  out.push_back({bytes({0x07, 1, 2, 3})});
  out.push_back({bytes({0xFF, 0xFF, 0xFF})});
  out.push_back({Bytes{}});
  // Raw bytes that never open: too short for a seal, a forged seal, an empty frame, text.
  out.push_back({Bytes(27, 0x00), false});
  out.push_back({Bytes(64, 0x00), false});
  out.push_back({Bytes{}, false});
  // The second field turns sealing off and the third sends the item as a text WebSocket message.
  out.push_back({bytes({'h', 'e', 'l', 'l', 'o'}), false, true});
  return out;
}

}  // namespace velmora::devserver
