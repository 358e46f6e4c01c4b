// Answers made into the page's values member by member must read exactly as the same answer
// written as JSON text and parsed by the script engine would, and a batch of stream messages
// near the 4 MiB limit must arrive whole beside its counts.
#include "shell/page_value.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

namespace velmora::shell {
namespace {

class PageValueTest : public ::testing::Test {
 protected:
  ~PageValueTest() override { g_object_unref(context_); }

  // The value as the page's JSON.stringify writes it.
  std::string as_page_json(JSCValue* value) {
    g_autofree char* json = jsc_value_to_json(value, 0);
    return json ? json : "undefined";
  }

  std::string through_json_text(const Json& value) {
    g_autoptr(JSCValue) parsed = jsc_value_new_from_json(context_, value.dump().c_str());
    return as_page_json(parsed);
  }

  std::string member_by_member(const Json& value) {
    g_autoptr(JSCValue) made = page_value(context_, value);
    return as_page_json(made);
  }

  JSCContext* context_ = jsc_context_new();
};

TEST_F(PageValueTest, ReadsAsTheParsedJsonText) {
  struct Case {
    const char* name;
    Json value;
  };
  const Case cases[] = {
      {"null", nullptr},
      {"booleans", Json::array({true, false})},
      {"integers", Json::array({0, -5, std::int64_t{1} << 53, std::numeric_limits<std::uint64_t>::max()})},
      {"fraction", 1.5},
      {"not finite", Json::array({std::numeric_limits<double>::infinity(), std::nan("")})},
      {"text", "Velmora \xC3\xA9 \xE2\x9C\x93"},
      {"empty", Json::array({"", Json::object(), Json::array()})},
      {"members in order", Json{{"zeta", 1}, {"alpha", Json{{"b", 2}, {"a", nullptr}}}}},
      {"machine list",
       Json::array({Json{{"id", "m1"}, {"name", "Desk"}, {"online", true}, {"last_seen", nullptr}},
                    Json{{"id", "m2"}, {"name", "Lab \"2\""}, {"online", false}, {"last_seen", 1700000000}}})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(member_by_member(c.value), through_json_text(c.value));
  }
}

TEST_F(PageValueTest, ABatchNearTheLimitArrivesWholeWithItsCounts) {
  std::string frames(4 * 1024 * 1024 - 3, 'A');
  for (std::size_t i = 0; i < frames.size(); i += 4099) frames[i] = "+/9z"[i % 4];
  Json answer = Json::object();
  answer["frames"] = frames;
  answer["count"] = 812;
  answer["dropped_video"] = 3;
  answer["dropped_audio"] = 0;

  g_autoptr(JSCValue) made = page_value(context_, answer);
  g_autoptr(JSCValue) text = jsc_value_object_get_property(made, "frames");
  ASSERT_TRUE(jsc_value_is_string(text));
  g_autoptr(GBytes) bytes = jsc_value_to_string_as_bytes(text);
  gsize size = 0;
  const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
  EXPECT_TRUE(std::string_view(data, size) == frames);
  for (const auto& [name, count] : {std::pair{"count", 812}, {"dropped_video", 3}, {"dropped_audio", 0}}) {
    g_autoptr(JSCValue) number = jsc_value_object_get_property(made, name);
    EXPECT_TRUE(jsc_value_is_number(number)) << name;
    EXPECT_EQ(jsc_value_to_int32(number), count) << name;
  }
}

// What the page reads, as UTF-8 bytes.
std::string page_text(JSCValue* value) {
  g_autoptr(GBytes) bytes = jsc_value_to_string_as_bytes(value);
  gsize size = 0;
  const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
  return std::string(data, size);
}

// A failure text quoting a server's bytes, a clipboard text, a file name: whatever is not UTF-8
// becomes U+FFFD, one for each maximal broken part, and the rest arrives as it was.
TEST_F(PageValueTest, TextThatIsNotUtf8ArrivesWithReplacementCharacters) {
  using namespace std::string_literals;
  const std::string r = "\xEF\xBF\xBD";
  struct Case {
    const char* name;
    std::string text;
    std::string arrives;
  };
  const Case cases[] = {
      {"a NUL", "left\0right"s, "left\0right"s},
      {"valid, up to four bytes", "\xC3\xA9\xE2\x9C\x93\xF0\x9F\x98\x80", "\xC3\xA9\xE2\x9C\x93\xF0\x9F\x98\x80"},
      {"Latin-1 in a redirect target", "redirected to another server (\"caf\xE9.example:80\")",
       "redirected to another server (\"caf" + r + ".example:80\")"},
      {"lone continuation bytes", "\x80\xBF", r + r},
      {"cut sequence before ASCII", "\xE2\x9C!", r + "!"},
      {"cut sequence at the end", "ok\xF0\x9F\x98", "ok" + r},
      {"overlong", "\xC0\xAF", r + r},
      {"surrogate", "\xED\xA0\x80", r + r + r},
      {"past U+10FFFF", "\xF4\x90\x80\x80", r + r + r + r},
      {"after a long ASCII run", std::string(20, 'a') + "\xFF" + std::string(9, 'b'),
       std::string(20, 'a') + r + std::string(9, 'b')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    g_autoptr(JSCValue) made = page_value(context_, Json{{"text", c.text}});
    g_autoptr(JSCValue) member = jsc_value_object_get_property(made, "text");
    EXPECT_EQ(page_text(member), c.arrives);
    // A refusal reaches the page as a bare string.
    g_autoptr(JSCValue) error = page_string(context_, c.text);
    EXPECT_EQ(page_text(error), c.arrives);
  }
}

}  // namespace
}  // namespace velmora::shell
