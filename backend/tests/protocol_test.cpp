/*
 * Holds the stream message writers and readers to a shared file of example messages, then probes
 * the readers at their limits. load_vectors() turns each line of the file into a Vector, vectors()
 * keeps the parsed list for the whole run, and check() picks the comparison by the message's first
 * byte, its type. Well-formed vectors must encode to the same bytes and, where a reader exists,
 * read back to the same fields; malformed ones must be refused by every entry in kReaders. The
 * remaining tests cover message lengths and UTF-8.
 */
#include "protocol/messages.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::protocol {
namespace {

// One line of the shared vector file: the bytes and the fields they decode to.
struct Vector {
  std::string name;
  Bytes bytes;
  std::map<std::string, std::string> fields;

  // Throws when the key is missing or its value is no number, so an incomplete vector fails the
  // test instead of passing as zero.
  long long number(const std::string& key) const { return std::stoll(fields.at(key)); }
  // Defined further down, because it needs from_hex.
  Bytes hex(const std::string& key) const;
  // A malformed message, which every reader must refuse.
  bool malformed() const { return fields.contains("refused"); }
};

// Spaces are taken out before the digits are paired, so they may stand anywhere: "01 ff" gives the
// two bytes 0x01 and 0xFF.
Bytes from_hex(std::string_view text) {
  Bytes out;
  std::string digits;
  for (char c : text) {
    if (c != ' ') digits += c;
  }
  for (std::size_t i = 0; i + 1 < digits.size(); i += 2) {
    out.push_back(static_cast<std::uint8_t>(std::stoul(digits.substr(i, 2), nullptr, 16)));
  }
  return out;
}

Bytes Vector::hex(const std::string& key) const { return from_hex(fields.at(key)); }

// Strips spaces only. Text made of nothing but spaces becomes empty, which needs its own case
// because there is no first character to cut from.
std::string trim(std::string text) {
  const auto begin = text.find_first_not_of(' ');
  const auto end = text.find_last_not_of(' ');
  return begin == std::string::npos ? "" : text.substr(begin, end - begin + 1);
}

// A line reads "name | hex bytes | key=value key=value". Throws when the file can't be opened,
// since an empty list would leave the loops over it with nothing to check.
std::vector<Vector> load_vectors() {
  std::ifstream file(VELMORA_STREAM_VECTORS);
  if (!file) throw std::runtime_error("cannot open the stream message vectors");
  std::vector<Vector> vectors;
  std::string line;
  while (std::getline(file, line)) {
    if (line.empty() || line.front() == '#') continue;
    std::istringstream parts(line);
    std::string name, hex, fields;
    std::getline(parts, name, '|');
    std::getline(parts, hex, '|');
    std::getline(parts, fields);
    Vector vector{trim(name), from_hex(trim(hex)), {}};
    std::istringstream pairs(fields);
    // Splits at whitespace, so a value can't contain a space.
    for (std::string pair; pairs >> pair;) {
      const auto equals = pair.find('=');
      // A word without "=" is stored under itself: equals is then npos, and npos + 1 wraps round
      // to 0, so both substr calls return the whole word. A bare "refused" is thus enough for
      // malformed() to find its key.
      vector.fields[pair.substr(0, equals)] = pair.substr(equals + 1);
    }
    vectors.push_back(std::move(vector));
  }
  return vectors;
}

const std::vector<Vector>& vectors() {
  // Loaded on the first call and kept until the program ends, so references into the list, such as
  // those from vector_named, stay valid.
  static const std::vector<Vector> loaded = load_vectors();
  return loaded;
}

Bytes view_bytes(ByteView view) { return Bytes(view.begin(), view.end()); }

// Encodes the vector's fields with our writer and reads its bytes with our reader.
void check(const Vector& v) {
  // A fatal assertion inside the cases leaves only this function, so the caller goes on with the
  // next vector.
  switch (static_cast<MessageType>(v.bytes.at(0))) {
    case MessageType::kVideo: {
      EXPECT_EQ(encode_video(v.hex("access_unit_hex"), v.number("key_frame") != 0, v.number("send_time_us")), v.bytes);
      auto video = read_video(v.bytes);
      ASSERT_TRUE(video);
      EXPECT_EQ(video->key_frame, v.number("key_frame") != 0);
      EXPECT_EQ(video->send_time_us, static_cast<std::uint64_t>(v.number("send_time_us")));
      EXPECT_EQ(view_bytes(video->access_unit), v.hex("access_unit_hex"));
      return;
    }
    case MessageType::kAudio: {
      const Bytes raw = v.hex("samples_hex");
      // Each sample is a four-byte float, so samples_hex must hold a multiple of four bytes. They
      // are copied because a byte buffer can't simply be read as floats.
      std::vector<float> samples(raw.size() / 4);
      std::memcpy(samples.data(), raw.data(), raw.size());
      EXPECT_EQ(encode_audio(v.number("sample_rate"), v.number("channels"), samples.data(), samples.size()), v.bytes);
      // The sample count covers all channels together: 8 samples on 2 channels are 4 frames. Audio
      // is checked in the writing direction only.
      EXPECT_EQ(samples.size() / v.number("channels"), static_cast<std::size_t>(v.number("frames")));
      return;
    }
    case MessageType::kCursor: {
      CursorShape shape;
      // The size, hotspot and pixel fields are looked up only when there is a shape, since a
      // missing key throws. Without one, the writer is given a null pointer.
      if (v.number("shape")) {
        shape = {static_cast<std::uint32_t>(v.number("width")), static_cast<std::uint32_t>(v.number("height")),
                 static_cast<std::int32_t>(v.number("hotspot_x")), static_cast<std::int32_t>(v.number("hotspot_y")),
                 v.hex("rgba_hex")};
      }
      EXPECT_EQ(encode_cursor(v.number("visible") != 0, v.number("x"), v.number("y"),
                              v.number("shape") ? &shape : nullptr),
                v.bytes);
      return;
    }
    case MessageType::kMouse: {
      const MouseEvent event{static_cast<std::uint16_t>(v.number("x")), static_cast<std::uint16_t>(v.number("y")),
                             static_cast<std::uint8_t>(v.number("button")), static_cast<MouseKind>(v.number("kind")),
                             static_cast<std::int16_t>(v.number("wheel_delta"))};
      EXPECT_EQ(encode_mouse(event), v.bytes);
      auto read = read_mouse(v.bytes);
      ASSERT_TRUE(read);
      // Encoding the event that was read compares all its encoded fields at once: a field read
      // wrongly would change the bytes.
      EXPECT_EQ(encode_mouse(*read), v.bytes);
      return;
    }
    case MessageType::kKey: {
      const KeyEvent event{static_cast<std::uint16_t>(v.number("virtual_key")),
                           static_cast<std::uint16_t>(v.number("scan_code")),
                           static_cast<std::uint8_t>(v.number("flags"))};
      EXPECT_EQ(encode_key(event), v.bytes);
      auto read = read_key(v.bytes);
      ASSERT_TRUE(read);
      EXPECT_EQ(encode_key(*read), v.bytes);
      return;
    }
    case MessageType::kKeyExchange:
      EXPECT_EQ(encode_key_exchange(v.hex("public_key_hex")), v.bytes);
      EXPECT_TRUE(is_key_exchange(v.bytes));
      return;
    case MessageType::kClipboard: {
      const Bytes text = v.hex("text_hex");
      const std::string expected(text.begin(), text.end());
      EXPECT_EQ(encode_clipboard(expected), v.bytes);
      // The reader returns an optional, and an empty one never equals a string, so a refusal fails
      // here too.
      EXPECT_EQ(read_clipboard(v.bytes), expected);
      return;
    }
    case MessageType::kRemoteStats: {
      EXPECT_EQ(encode_remote_stats(v.number("cpu_hundredths"), v.number("mem_used_mb"), v.number("mem_total_mb"),
                                    v.number("process_count")),
                v.bytes);
      // The message carries CPU load in hundredths, so 1234 means 12.34. The comparison is exact,
      // which is why the expected value is made by a float division by 100.0f.
      const RemoteStats expected{static_cast<float>(v.number("cpu_hundredths")) / 100.0f,
                                 static_cast<std::uint64_t>(v.number("mem_used_mb")),
                                 static_cast<std::uint64_t>(v.number("mem_total_mb")),
                                 static_cast<std::uint32_t>(v.number("process_count"))};
      EXPECT_EQ(read_remote_stats(v.bytes), expected);
      return;
    }
  }
  // Reached only by a type without a case above, since each case returns.
  ADD_FAILURE() << "no check for message type " << int(v.bytes.at(0));
}

TEST(StreamMessageVectorsTest, EveryTypeEncodesAndReadsAsWritten) {
  std::map<std::uint8_t, int> seen;
  for (const Vector& v : vectors()) {
    if (v.malformed()) continue;
    SCOPED_TRACE(v.name);
    // Has to come before the first byte is used as an index.
    ASSERT_FALSE(v.bytes.empty());
    ++seen[v.bytes[0]];
    check(v);
  }
  // Makes sure the loop above really met each of these types. A type missing from the file has no
  // entry in seen, and looking it up gives 0, which fails.
  for (MessageType type : {MessageType::kVideo, MessageType::kAudio, MessageType::kCursor, MessageType::kMouse,
                           MessageType::kKey, MessageType::kKeyExchange, MessageType::kClipboard,
                           MessageType::kRemoteStats}) {
    EXPECT_GT(seen[static_cast<std::uint8_t>(type)], 0) << "no vector for type " << int(type);
  }
}

// Each reader the backend has, by the type it reads.
struct Reader {
  MessageType type;
  bool (*reads)(ByteView message);
};
// The readers return different optional types. Each lambda reduces its reader to yes or no, and as
// it captures nothing it fits a plain function pointer. Audio, cursor and key exchange messages
// have no entry.
constexpr Reader kReaders[] = {
    {MessageType::kVideo, [](ByteView m) { return read_video(m).has_value(); }},
    {MessageType::kMouse, [](ByteView m) { return read_mouse(m).has_value(); }},
    {MessageType::kKey, [](ByteView m) { return read_key(m).has_value(); }},
    {MessageType::kClipboard, [](ByteView m) { return read_clipboard(m).has_value(); }},
    {MessageType::kRemoteStats, [](ByteView m) { return read_remote_stats(m).has_value(); }},
};

TEST(StreamMessageVectorsTest, MalformedMessagesAreRefusedByEveryReader) {
  std::map<std::uint8_t, int> seen;
  for (const Vector& v : vectors()) {
    if (!v.malformed()) continue;
    SCOPED_TRACE(v.name);
    ASSERT_FALSE(v.bytes.empty());
    ++seen[v.bytes[0]];
    // Each malformed message goes to all the readers, not just the one for its type, so none may
    // take it for something else.
    for (const Reader& reader : kReaders) EXPECT_FALSE(reader.reads(v.bytes)) << "read as type " << int(reader.type);
  }
  for (const Reader& reader : kReaders) {
    EXPECT_GT(seen[static_cast<std::uint8_t>(reader.type)], 0) << "no malformed vector for type " << int(reader.type);
  }
}

// Throws for an unknown name, so a vector renamed in the file shows up as a failure that names it.
const Vector& vector_named(std::string_view name) {
  for (const Vector& v : vectors()) {
    if (v.name == name) return v;
  }
  throw std::runtime_error("no vector " + std::string(name));
}

// Each reader wants its minimum length, takes exactly that, and ignores what follows.
TEST(StreamMessageReadersTest, LengthBoundaries) {
  struct Case {
    const char* vector;
    std::size_t minimum;  // 0: the whole vector
    bool (*reads)(ByteView message);
  };
  // Video needs only its header, because the access unit after it may be empty. The other four
  // must be present to the last byte of their vector.
  const Case cases[] = {
      {"video_key_frame", kVideoHeaderSize, [](ByteView m) { return read_video(m).has_value(); }},
      {"mouse_wheel", 0, [](ByteView m) { return read_mouse(m).has_value(); }},
      {"key_released_extended", 0, [](ByteView m) { return read_key(m).has_value(); }},
      {"clipboard_text", 0, [](ByteView m) { return read_clipboard(m).has_value(); }},
      {"remote_stats", 0, [](ByteView m) { return read_remote_stats(m).has_value(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.vector);
    const Bytes& whole = vector_named(c.vector).bytes;
    const Bytes exact(whole.begin(), whole.begin() + (c.minimum ? c.minimum : whole.size()));
    Bytes trailing = exact;
    trailing.push_back(0xEE);
    EXPECT_TRUE(c.reads(exact));
    EXPECT_TRUE(c.reads(trailing));
    // One byte below the minimum, then the type byte alone, then nothing at all.
    EXPECT_FALSE(c.reads(ByteView(exact).first(exact.size() - 1)));
    EXPECT_FALSE(c.reads(ByteView(exact).first(1)));
    EXPECT_FALSE(c.reads({}));
  }
  // Trailing bytes are not part of any field.
  Bytes video = vector_named("video_key_frame").bytes;
  EXPECT_EQ(read_video(video)->access_unit.size(), 5u);
  Bytes clipboard = vector_named("clipboard_text").bytes;
  clipboard.push_back('!');
  // The added "!" lies beyond the length the message states, so it is not part of the text.
  EXPECT_EQ(read_clipboard(clipboard), "héllo ✓");
  // A clipboard message is at least six bytes, even when its length field says zero.
  EXPECT_FALSE(read_clipboard(encode_clipboard("")));
  // The extra byte brings the message up to the minimum size. The length field still says zero, so
  // the text is empty and the "x" is left out.
  Bytes empty_with_tail = encode_clipboard("");
  empty_with_tail.push_back('x');
  EXPECT_EQ(read_clipboard(empty_with_tail), "");
  // The wrong type byte is never read as another type.
  Bytes stats = vector_named("remote_stats").bytes;
  // Only the type byte changes, so nothing but the type can be the reason for the refusal.
  stats[0] = static_cast<std::uint8_t>(MessageType::kVideo);
  EXPECT_FALSE(read_remote_stats(stats));
}

TEST(StreamMessageReadersTest, Utf8Check) {
  struct Case {
    const char* name;
    std::string_view bytes;
    bool valid;
  };
  // The cases sit on both sides of each limit: F4 8F BF BF is U+10FFFF and valid, F4 90 80 80 is
  // the next value and not. Overlong forms spell a character in more bytes than it needs, as C0 AF
  // does for "/". The literal before "a" is split because a hex escape would otherwise take the
  // "a" as another digit.
  const Case cases[] = {
      {"empty", "", true},
      {"ASCII", "plain text", true},
      {"two-byte", "\xC3\xA9", true},
      {"three-byte", "\xE2\x9C\x93", true},
      {"four-byte", "\xF0\x9F\x98\x80", true},
      {"highest code point", "\xF4\x8F\xBF\xBF", true},
      {"last before surrogates", "\xED\x9F\xBF", true},
      {"first after surrogates", "\xEE\x80\x80", true},
      {"overlong slash, two bytes", "\xC0\xAF", false},
      {"overlong NUL, two bytes", "\xC0\x80", false},
      {"overlong, three bytes", "\xE0\x80\xAF", false},
      {"overlong, four bytes", "\xF0\x80\x80\xAF", false},
      {"high surrogate", "\xED\xA0\x80", false},
      {"low surrogate", "\xED\xBF\xBF", false},
      {"above U+10FFFF", "\xF4\x90\x80\x80", false},
      {"five-byte lead", "\xF8\x88\x80\x80\x80", false},
      {"lone continuation", "\x80", false},
      {"truncated two-byte", "\xC3", false},
      {"truncated three-byte", "\xE2\x9C", false},
      {"truncated four-byte", "\xF0\x9F\x98", false},
      {"truncated, then ASCII", "\xE2\x9C" "a", false},
      {"invalid byte FF", "\xFF", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(is_valid_utf8(c.bytes), c.valid);
    // The clipboard reader applies the same check.
    EXPECT_EQ(read_clipboard(encode_clipboard(std::string(c.bytes) + "!")).has_value(), c.valid);
  }
}

}  // namespace
}  // namespace velmora::protocol
