/*
 * Runs the login and register commands against a local HTTP server and checks both what they send
 * and what they make of the answer. Each test sets the server's answer, runs a command to its
 * result through the fixture, then looks at the result and at the requests the server recorded. An
 * answer stays in force until the next one is set, and recorded requests pile up within a test, so
 * some checks look only at the first or the last of them.
 */
#include "commands/auth.hpp"
#include "support/http/http_server.hpp"
#include "support/http/run_bounded.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace {

using velmora::CommandResult;
using velmora::commands::login;
using velmora::commands::register_account;
using velmora::test::HttpServer;
using velmora::test::reply;
using velmora::test::run_command;

constexpr std::string_view kDecodeError = "error decoding response body";

class AuthCommands : public testing::Test {
 protected:
  // The defaults let a test spell out only the arguments it is about.
  CommandResult sign_in(std::string server_url, std::string username = "alice", std::string password = "pw") {
    return run_command(login(std::move(server_url), std::move(username), std::move(password)));
  }
  CommandResult sign_up(std::string server_url, std::string username = "alice", std::string email = "a@b.c",
                        std::string password = "pw") {
    return run_command(register_account(std::move(server_url), std::move(username), std::move(email), std::move(password)));
  }

  // GoogleTest builds a new fixture for each test, so answers and recorded requests never carry
  // over from one test to another.
  HttpServer server;
};

// The answer has its fields in another order, plus unknown ones, one of them twice. The result
// must hold just the three known fields, in the order token, user_id, username.
TEST_F(AuthCommands, LoginPostsItsFieldsAndReturnsTheRecordInOrder) {
  server.answer(reply(200, R"({"username":"alice","extra":{"token":1},"user_id":"u-1","token":"tok","x":1,"x":2})"));
  const auto result = sign_in(server.url(), "alice", "pw");
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ(result->dump(), R"({"token":"tok","user_id":"u-1","username":"alice"})");

  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].target, "/api/auth/login");
  EXPECT_TRUE(requests[0].has_line("Content-Type: application/json")) << requests[0].head;
  // Signing in happens before there is a token, so the request must not carry this header.
  EXPECT_FALSE(requests[0].field("Authorization"));
  EXPECT_EQ(requests[0].body, R"({"password":"pw","username":"alice"})");
}

// Registration is judged by the status alone: an empty body, broken JSON and a JSON array all
// succeed, and the result is null whatever the body held. 299 covers the upper end of the range.
TEST_F(AuthCommands, RegisterPostsItsFieldsAndSucceedsOnAny2xxBody) {
  struct Case {
    unsigned status;
    std::string_view body;
  };
  constexpr Case kCases[] = {{201, ""}, {201, "not json"}, {200, R"({"id":"u-1"})"}, {204, ""}, {299, "[]"}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(testing::Message() << c.status << " " << c.body);
    server.answer(reply(c.status, std::string(c.body)));
    const auto result = sign_up(server.url(), "alice", "a@b.c", "pw");
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_TRUE(result->is_null());
  }
  const auto requests = server.requests();
  ASSERT_FALSE(requests.empty());
  // Every round sends the same arguments, so looking at the first request is enough.
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].target, "/api/auth/register");
  EXPECT_TRUE(requests[0].has_line("Content-Type: application/json")) << requests[0].head;
  EXPECT_EQ(requests[0].body, R"({"email":"a@b.c","password":"pw","username":"alice"})");
}

// Empty strings, outer spaces and a malformed address all have to reach the server, which is left
// to judge them.
TEST_F(AuthCommands, ArgumentsAreSentUntrimmedAndUnchecked) {
  server.answer(reply(201));
  ASSERT_TRUE(sign_up(server.url(), "", "", "").ok());
  ASSERT_TRUE(sign_up(server.url(), " Ünï \"q\" \\ ", "not-an-email", "\tp w\n").ok());
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].body, R"({"email":"","password":"","username":""})");
  EXPECT_EQ(requests[1].body, R"({"email":"not-an-email","password":"\tp w\n","username":" Ünï \"q\" \\ "})");
}

// The address and the path are joined without tidying: a trailing slash gives "//api/auth/login",
// and a prefix such as "/relay" stays in front.
TEST_F(AuthCommands, PathIsAppendedToTheServerAddressAsGiven) {
  struct Case {
    std::string_view suffix;
    std::string_view login_target;
    std::string_view register_target;
  };
  constexpr Case kCases[] = {
      {"", "/api/auth/login", "/api/auth/register"},
      {"/", "//api/auth/login", "//api/auth/register"},
      {"/relay", "/relay/api/auth/login", "/relay/api/auth/register"},
  };
  // The refusal is of no interest here; it only gives all six requests an answer, and the targets
  // are what is checked.
  server.answer(reply(401));
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.suffix);
    const std::string address = server.url() + std::string(c.suffix);
    EXPECT_FALSE(sign_in(address).ok());
    EXPECT_FALSE(sign_up(address).ok());
    const auto requests = server.requests();
    ASSERT_GE(requests.size(), 2u);
    // The list still holds earlier rounds, so this round's login is the last but one and its
    // registration the last.
    EXPECT_EQ(requests[requests.size() - 2].target, c.login_target);
    EXPECT_EQ(requests.back().target, c.register_target);
  }
}

TEST_F(AuthCommands, AddressWithoutSchemeFailsBeforeSending) {
  const std::string address = "127.0.0.1:" + std::to_string(server.port());
  const auto signed_in = sign_in(address, "alice", "hunter2");
  ASSERT_FALSE(signed_in.ok());
  EXPECT_EQ(signed_in.error(), "Connection failed: builder error for url (" + address + "/api/auth/login)");
  const auto signed_up = sign_up(address, "alice", "a@b.c", "hunter2");
  ASSERT_FALSE(signed_up.ok());
  EXPECT_EQ(signed_up.error(), "Connection failed: builder error for url (" + address + "/api/auth/register)");
  EXPECT_EQ(server.connections(), 0u);
}

// Nothing listens on the chosen port, so connecting fails. Only the beginning of the message is
// fixed; the reason after it may differ between systems, so the test merely asks that there is
// one.
TEST_F(AuthCommands, RefusedConnectionNamesTheUrlButNotThePassword) {
  const std::string address = "http://127.0.0.1:" + std::to_string(velmora::test::unused_port());
  // Both commands run while this array is being initialised; the loop only inspects their results.
  const struct {
    CommandResult result;
    std::string prefix;
  } kCases[] = {
      {sign_in(address, "alice", "hunter2"),
       "Connection failed: error sending request for url (" + address + "/api/auth/login): "},
      {sign_up(address, "alice", "a@b.c", "hunter2"),
       "Connection failed: error sending request for url (" + address + "/api/auth/register): "},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.prefix);
    ASSERT_FALSE(c.result.ok());
    ASSERT_GT(c.result.error().size(), c.prefix.size());
    EXPECT_EQ(c.result.error().substr(0, c.prefix.size()), c.prefix);
    // Error texts can end up on screen or in a log, so the password must not appear anywhere in
    // them, the reason at the end included.
    EXPECT_EQ(c.result.error().find("hunter2"), std::string::npos);
  }
}

// 307 and 308 tell a client to repeat the same method and body at the new address, which would
// hand the password on. The second server would answer with a valid login, so a followed redirect
// would show up as a success.
TEST_F(AuthCommands, PasswordNeverFollowsARedirectToAnotherServer) {
  HttpServer elsewhere;
  elsewhere.answer(reply(200, R"({"token":"t","user_id":"u","username":"alice"})"));
  for (const unsigned status : {307u, 308u}) {
    SCOPED_TRACE(status);
    velmora::test::Reply moved = reply(status);
    moved.fields = {{"Location", elsewhere.url() + "/api/auth/login"}};
    server.answer(moved);
    const auto signed_in = sign_in(server.url(), "alice", "hunter2");
    ASSERT_FALSE(signed_in.ok());
    EXPECT_EQ(signed_in.error(),
              "Connection failed: redirected to another server (\"127.0.0.1:" + std::to_string(elsewhere.port()) + "\")");
    EXPECT_FALSE(sign_up(server.url(), "alice", "a@b.c", "hunter2").ok());
  }
  // Counts connections rather than requests: the other server must not even be dialled.
  EXPECT_EQ(elsewhere.connections(), 0u);
  // Shows that the password really was sent to the first server, so its absence at the second one
  // means something.
  for (const auto& request : server.requests()) EXPECT_NE(request.body.find("hunter2"), std::string::npos);
}

// Besides a 401, the status comes along, and an answer without the relay's text says so.
TEST_F(AuthCommands, RefusalGivesTheServersErrorStringOrAFixedText) {
  struct Case {
    unsigned status;
    std::string_view body;
    std::string_view login_error;
    std::string_view register_error;
  };
  // A string in "error" counts as the relay's own text even when empty, which is why the 500 row
  // begins with a space. A number there, an array, null or HTML does not count, and the fixed text
  // takes over: "Unauthorized (401)" for both commands, otherwise one that names the failed action
  // and the status.
  constexpr Case kCases[] = {
      {401, R"({"error":"Invalid credentials"})", "Invalid credentials", "Invalid credentials"},
      {409, R"({"error":"Username already exists","code":7})", "Username already exists (server answered HTTP 409)",
       "Username already exists (server answered HTTP 409)"},
      {404, R"({"error":"Not found"})", "Not found (server answered HTTP 404)", "Not found (server answered HTTP 404)"},
      {500, R"({"error":""})", " (server answered HTTP 500)", " (server answered HTTP 500)"},
      {401, "<html><body>Unauthorized</body></html>", "Unauthorized (401)", "Unauthorized (401)"},
      {401, "", "Unauthorized (401)", "Unauthorized (401)"},
      {401, R"({"error":42})", "Unauthorized (401)", "Unauthorized (401)"},
      {403, "", "Login failed (HTTP 403, not a relay's answer)", "Registration failed (HTTP 403, not a relay's answer)"},
      {409, R"({"message":"Username taken"})", "Login failed (HTTP 409, not a relay's answer)",
       "Registration failed (HTTP 409, not a relay's answer)"},
      {404, "null", "Login failed (HTTP 404, not a relay's answer)", "Registration failed (HTTP 404, not a relay's answer)"},
      {501, "<html><body>Unsupported method</body></html>", "Login failed (HTTP 501, not a relay's answer)",
       "Registration failed (HTTP 501, not a relay's answer)"},
      {400, R"(["error"])", "Login failed (HTTP 400, not a relay's answer)", "Registration failed (HTTP 400, not a relay's answer)"},
      // A redirect without a Location.
      {302, "", "Login failed (HTTP 302, not a relay's answer)", "Registration failed (HTTP 302, not a relay's answer)"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(testing::Message() << c.status << " " << c.body);
    server.answer(reply(c.status, std::string(c.body)));
    const auto signed_in = sign_in(server.url());
    ASSERT_FALSE(signed_in.ok());
    EXPECT_EQ(signed_in.error(), c.login_error);
    const auto signed_up = sign_up(server.url());
    ASSERT_FALSE(signed_up.ok());
    EXPECT_EQ(signed_up.error(), c.register_error);
  }
}

// Each body spoils a valid answer in one way: a wrong type, a missing field, a null, a repeated
// known field, an array around it, text after it, or no JSON at all. The status is 200 throughout,
// so the failure comes from the body. A repeated unknown field, by contrast, is accepted in the
// first login test.
TEST_F(AuthCommands, UnreadableLoginAnswerFailsWithTheDecodingText) {
  constexpr std::string_view kBodies[] = {
      R"({"token":"t","user_id":7,"username":"n"})",
      R"({"token":"t","user_id":"u"})",
      R"({"token":null,"user_id":"u","username":"n"})",
      R"({"token":"t","user_id":"u","username":"n","token":"t2"})",
      R"([{"token":"t","user_id":"u","username":"n"}])",
      R"({"token":"t","user_id":"u","username":"n"} extra)",
      "<html>ok</html>",
      "",
  };
  for (const auto body : kBodies) {
    SCOPED_TRACE(body);
    server.answer(reply(200, std::string(body)));
    const auto result = sign_in(server.url());
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), kDecodeError);
  }
}

}  // namespace
