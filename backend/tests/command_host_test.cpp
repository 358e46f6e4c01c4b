// Binding and dispatch of the page commands, through the real handlers.
#include "app/command_host.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <optional>
#include <regex>
#include <string>

namespace velmora {
namespace {

using nlohmann::json;

class CommandHostTest : public ::testing::Test {
 protected:
  // Runs one command to its end on a private io_context and returns its outcome. run_for returns
  // as soon as no work is left, so the 20 seconds only bound a handler that hangs. An exception
  // thrown in the handler comes out of future.get() and fails the test.
  CommandResult call(const std::string& name, json args) {
    boost::asio::io_context io;
    auto future = boost::asio::co_spawn(io, host_.call(name, std::move(args)), boost::asio::use_future);
    io.run_for(std::chrono::seconds(20));
    EXPECT_EQ(future.wait_for(std::chrono::seconds(0)), std::future_status::ready) << name << " did not finish";
    return future.get();
  }

  // The order of these three members matters: state_ takes its executor from owner_ and host_
  // works on state_. Destruction runs in reverse, so the pool outlives everything that posts to
  // it.
  boost::asio::thread_pool owner_{1};  // where the stream's owner runs, as the runtime would
  SessionState state_{owner_.get_executor()};
  CommandHost host_{state_};
};

struct BindingCase {
  // Parsed as JSON before use, so "\"a\"" is a string element and "null" a null one.
  const char* element_json;
  const char* reason;
};

// Integers outside 0 to 255 are an invalid value, while anything that is not an integer is an
// invalid type. The quoted form differs too: numbers stand in backticks, strings in double quotes,
// and null and sequences are named without their content.
constexpr BindingCase kEventDataCases[] = {
    {"256", "invalid value: integer `256`, expected u8"},
    {"-1", "invalid value: integer `-1`, expected u8"},
    {"1.5", "invalid type: floating point `1.5`, expected u8"},
    {"\"a\"", "invalid type: string \"a\", expected u8"},
    {"null", "invalid type: null, expected u8"},
    {"[1]", "invalid type: sequence, expected u8"},
};

TEST(Binding, EventDataElementsMustBeBytes) {
  for (const auto& c : kEventDataCases) {
    SCOPED_TRACE(c.element_json);
    // The bad element sits between two good ones, so a binder that looked only at the first or
    // last element would not pass. The error names the argument but not the position within it.
    const json args = {{"eventData", json::array({4, json::parse(c.element_json), 0})}};
    auto bound = bind_bytes(args, "eventData", "send_input");
    ASSERT_FALSE(bound.ok());
    EXPECT_EQ(bound.error(), std::string("invalid args `eventData` for command `send_input`: ") + c.reason);
  }
}

TEST(Binding, EventDataTakesTheWholeByteRange) {
  auto bound = bind_bytes(json{{"eventData", {0, 1, 127, 128, 255}}}, "eventData", "send_input");
  ASSERT_TRUE(bound.ok());
  // 127 and 128 lie on either side of the signed char limit, so a conversion through a signed type
  // would show up here.
  EXPECT_EQ(*bound, (Bytes{0, 1, 127, 128, 255}));
  auto empty = bind_bytes(json{{"eventData", json::array()}}, "eventData", "send_input");
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty->empty());
}

struct StringCase {
  const char* args_json;
  const char* error;  // nullptr: binds
};

// A missing key and a null value are different failures: {} reports a missing key, {"text":null} a
// wrong type. Null in place of the whole arguments object counts as an empty one. Keys are
// case-sensitive, so "Text" does not supply "text", and an empty string is a valid value.
constexpr StringCase kStringCases[] = {
    {R"({"text":"abc"})", nullptr},
    {R"({"text":""})", nullptr},
    {R"({})", "invalid args `text` for command `send_clipboard`: command send_clipboard missing required key text"},
    {R"(null)", "invalid args `text` for command `send_clipboard`: command send_clipboard missing required key text"},
    {R"({"text":5})", "invalid args `text` for command `send_clipboard`: invalid type: integer `5`, expected a string"},
    {R"({"text":null})", "invalid args `text` for command `send_clipboard`: invalid type: null, expected a string"},
    {R"({"text":true})", "invalid args `text` for command `send_clipboard`: invalid type: boolean `true`, expected a string"},
    {R"({"text":{"a":1}})", "invalid args `text` for command `send_clipboard`: invalid type: map, expected a string"},
    {R"({"Text":"abc"})", "invalid args `text` for command `send_clipboard`: command send_clipboard missing required key text"},
};

TEST(Binding, StringArguments) {
  for (const auto& c : kStringCases) {
    SCOPED_TRACE(c.args_json);
    auto bound = bind_string(json::parse(c.args_json), "text", "send_clipboard");
    if (c.error) {
      ASSERT_FALSE(bound.ok());
      EXPECT_EQ(bound.error(), c.error);
    } else {
      EXPECT_TRUE(bound.ok());
    }
  }
}

TEST_F(CommandHostTest, NamesAreExactAndCaseSensitive) {
  // Names are matched without trimming or folding: "login " with its trailing space is unknown,
  // and so is "stop-stream" with a hyphen. The empty name gives "Command  not found", with two
  // spaces, because the name is inserted as it is.
  for (const char* name : {"Login", "LOGIN", "login ", "", "getFrame", "stop-stream"}) {
    SCOPED_TRACE(name);
    auto outcome = call(name, json::object());
    ASSERT_FALSE(outcome.ok());
    EXPECT_EQ(outcome.error(), std::string("Command ") + name + " not found");
  }
}

TEST_F(CommandHostTest, CommandsWithNothingToHandOverGiveNull) {
  // stop_stream is listed twice on purpose: the loop shares one fixture, so the second call shows
  // that stopping again is not an error.
  for (const char* name : {"get_frame", "get_frames", "get_remote_clipboard", "get_remote_stats", "get_stream_status",
                           "stop_stream", "stop_stream"}) {
    SCOPED_TRACE(name);
    auto outcome = call(name, json::object());
    ASSERT_TRUE(outcome.ok()) << outcome.error();
    EXPECT_TRUE(outcome->is_null());
  }
  // No arguments object at all behaves as an empty one.
  auto outcome = call("stop_stream", json());
  ASSERT_TRUE(outcome.ok());
  EXPECT_TRUE(outcome->is_null());
}

TEST_F(CommandHostTest, StreamReadTakesACountOfBytes) {
  // With a valid count and no stream the command succeeds with null, whereas the send commands
  // report an error in that state.
  auto outcome = call("stream_read", {{"bytes", 65536}});
  ASSERT_TRUE(outcome.ok()) << outcome.error();
  EXPECT_TRUE(outcome->is_null());
  // Here -1 is an invalid type, unlike the -1 in eventData, which is an invalid value. The page
  // sees these texts, so the two binders must keep their own wording.
  const std::pair<json, const char*> refused[] = {
      {json::object(), "command stream_read missing required key bytes"},
      {{{"bytes", -1}}, "invalid type: integer `-1`, expected u64"},
      {{{"bytes", 1.5}}, "invalid type: floating point `1.5`, expected u64"},
      {{{"bytes", "65536"}}, "invalid type: string \"65536\", expected u64"},
  };
  for (const auto& [args, reason] : refused) {
    SCOPED_TRACE(args.dump());
    EXPECT_EQ(call("stream_read", args).error(), std::string("invalid args `bytes` for command `stream_read`: ") + reason);
  }
}

TEST_F(CommandHostTest, SendWithoutAStreamIsNotConnected) {
  // The arguments are well formed, so the error comes from the handler and not from binding.
  EXPECT_EQ(call("send_input", {{"eventData", {4, 0, 0, 0, 0, 0, 0, 0, 0}}}).error(), "Not connected");
  EXPECT_EQ(call("send_clipboard", {{"text", "abc"}}).error(), "Not connected");
}

// A listening socket that counts the connections it is offered, to prove nothing was sent.
class CountingListener {
 public:
  // Port 0 lets the system choose a free port. The acceptor listens from construction on, so a
  // connection attempt is queued by the system even though nothing accepts it yet.
  CountingListener() : acceptor_(io_, {boost::asio::ip::make_address("127.0.0.1"), 0}) {}
  std::string url() const { return "http://127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port()); }
  // Non-blocking mode makes accept fail at once when the queue is empty instead of waiting. A
  // successful accept takes that connection off the queue, so each call asks about one attempt.
  bool was_contacted() {
    acceptor_.non_blocking(true);
    boost::system::error_code error;
    boost::asio::ip::tcp::socket socket(io_);
    acceptor_.accept(socket, error);
    return !error;
  }

 private:
  boost::asio::io_context io_;
  boost::asio::ip::tcp::acceptor acceptor_;
};

TEST_F(CommandHostTest, AnUnboundArgumentStopsTheCallBeforeAnyRequest) {
  CountingListener server;
  // serverUrl and username bind here and only then does password turn out to be missing: the
  // handler must not start with part of its arguments.
  auto outcome = call("login", {{"serverUrl", server.url()}, {"username", "u"}});
  ASSERT_FALSE(outcome.ok());
  EXPECT_EQ(outcome.error(), "invalid args `password` for command `login`: command login missing required key password");
  EXPECT_FALSE(server.was_contacted());

  // The same rule for a value of the wrong type instead of a missing key.
  outcome = call("create_session", {{"serverUrl", server.url()}, {"token", "t"}, {"machineId", 7}});
  EXPECT_EQ(outcome.error(),
            "invalid args `machineId` for command `create_session`: invalid type: integer `7`, expected a string");
  EXPECT_FALSE(server.was_contacted());
}

TEST_F(CommandHostTest, ArgumentsAreBoundInTableOrder) {
  // Both keys are wrong: the first parameter of the table is the one reported.
  auto outcome = call("register", {{"serverUrl", 1}, {"username", 2}});
  EXPECT_EQ(outcome.error(),
            "invalid args `serverUrl` for command `register`: invalid type: integer `1`, expected a string");
  outcome = call("start_stream", {{"serverUrl", "http://127.0.0.1:9"}, {"sessionId", "s"}});
  EXPECT_EQ(outcome.error(),
            "invalid args `token` for command `start_stream`: command start_stream missing required key token");
}

TEST_F(CommandHostTest, ExtraKeysAreIgnored) {
  // A refused connection fails the same way with or without an unknown key beside the real ones.
  const json plain = {{"serverUrl", "http://127.0.0.1:9"}, {"token", "t"}};
  json extra = plain;
  extra["unexpected"] = {1, 2, 3};
  auto without = call("list_machines", plain);
  auto with = call("list_machines", extra);
  // Both calls have to fail before their error texts can be compared.
  ASSERT_FALSE(without.ok());
  ASSERT_FALSE(with.ok());
  // The transport's text may say how long the attempt took; that part differs between calls.
  const auto stable = [](const std::string& error) {
    // "after 3 ms" and "after 12 ms" both become "after some ms", which leaves the rest of the
    // text to be compared exactly.
    return std::regex_replace(error, std::regex("after [0-9]+ ms"), "after some ms");
  };
  EXPECT_EQ(stable(with.error()), stable(without.error()));
}

}  // namespace
}  // namespace velmora
