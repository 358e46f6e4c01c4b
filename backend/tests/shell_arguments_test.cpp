// The page's command arguments as the web engine hands them over: JSON text from JavaScript
// values, which may hold what UTF-8 cannot.
#include "shell/page_arguments.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace velmora::shell {
namespace {

TEST(PageArgumentsTest, LoneSurrogatesBecomeTheReplacementCharacter) {
  struct Case {
    const char* name;
    std::string_view json;
    std::string_view text;  // the "text" argument after parsing
  };
  const Case cases[] = {
      {"plain", R"({"text":"abc"})", "abc"},
      {"pair", R"({"text":"a\ud83d\ude00b"})", "a\xF0\x9F\x98\x80" "b"},
      {"lone high", R"({"text":"a\ud83db"})", "a\xEF\xBF\xBD" "b"},
      {"lone low", R"({"text":"a\ude00b"})", "a\xEF\xBF\xBD" "b"},
      {"high at the end", R"({"text":"a\ud83d"})", "a\xEF\xBF\xBD"},
      {"two highs, then a low", R"({"text":"\ud83d\ud83d\ude00"})", "\xEF\xBF\xBD\xF0\x9F\x98\x80"},
      {"low before high", R"({"text":"\ude00\ud83d"})", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"escaped backslash before u", R"({"text":"\\ud83d"})", "\\ud83d"},
      {"upper-case hex", R"({"text":"\uD83D!"})", "\xEF\xBF\xBD!"},
      {"NUL kept", R"({"text":"left\u0000right"})", std::string_view("left\0right", 10)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto args = parse_page_arguments(c.json);
    ASSERT_TRUE(args.is_object());
    ASSERT_TRUE(args.contains("text"));
    EXPECT_EQ(args["text"].get<std::string>(), c.text);
  }
}

TEST(PageArgumentsTest, OtherKeysStillBindBesideALoneSurrogate) {
  const auto args = parse_page_arguments(R"({"serverUrl":"http://h","username":"\udc00x","password":"p"})");
  EXPECT_EQ(args.value("serverUrl", ""), "http://h");
  EXPECT_EQ(args.value("username", ""), "\xEF\xBF\xBDx");
  EXPECT_EQ(args.value("password", ""), "p");
}

TEST(PageArgumentsTest, TextThatIsNotJsonIsAnEmptyObject) {
  // The last text breaks off inside an escape, with two hex digits where JSON needs four.
  for (std::string_view text : {"", "{", "undefined", "{\"a\":\"\\u12\"}"}) {
    SCOPED_TRACE(text);
    const auto args = parse_page_arguments(text);
    EXPECT_TRUE(args.is_object());
    EXPECT_TRUE(args.empty());
  }
}

}  // namespace
}  // namespace velmora::shell
