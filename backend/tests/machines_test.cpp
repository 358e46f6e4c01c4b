/*
 * Runs the list_machines and create_session commands against a local HTTP server and checks both
 * sides: the request that arrived and the JSON or error text that came back. A test first gives
 * the server its answer, then calls list() or create() on the fixture, which wait for the command
 * through run_command, and last looks at the result and at server.requests(). An answer stays in
 * force until the next one replaces it. GoogleTest builds a new fixture for each test, so the
 * recorded requests belong to that test alone.
 */
#include "commands/machines.hpp"
#include "support/http/answer_shapes.hpp"
#include "support/http/http_server.hpp"
#include "support/http/run_bounded.hpp"
#include "support/tls/test_ca.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>

namespace {

using velmora::CommandResult;
using velmora::commands::create_session;
using velmora::commands::list_machines;
using velmora::test::HttpServer;
using velmora::test::reply;
using velmora::test::run_command;

// Both commands give this same text when a successful status comes with a body they can't read.
constexpr std::string_view kDecodeError = "error decoding response body";

class MachineCommands : public testing::Test {
 protected:
  CommandResult list(std::string server_url, std::string token = "tok") {
    return run_command(list_machines(std::move(server_url), std::move(token)));
  }
  // The defaults let a test name only what it is about; the ones that check headers or bodies pass
  // their own token and id.
  CommandResult create(std::string server_url, std::string token = "tok", std::string machine_id = "m-1") {
    return run_command(create_session(std::move(server_url), std::move(token), std::move(machine_id)));
  }

  HttpServer server;
};

// Members outside the five known ones, such as owner, tags and id_extra, are left out. os_info and
// last_seen become null whether they were null or absent. The result is compared as text, so the
// order of members counts too: the second entry arrives with last_seen first and must leave with
// id first.
TEST_F(MachineCommands, ListGetsWithTheTokenAndKeepsTheServersOrder) {
  server.answer(reply(200, R"([
    {"id":"m-2","machine_name":"Beta","os_info":"Linux","is_online":true,"last_seen":"2024-05-01T10:00:00Z",
     "owner":"u-1","tags":["a"]},
    {"last_seen":null,"is_online":false,"machine_name":"Alpha","id":"m-1"},
    {"id":"m-3","machine_name":"","os_info":null,"is_online":false,"id_extra":1}
  ])"));
  const auto result = list(server.url(), "tok-1");
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ(result->dump(),
            R"([{"id":"m-2","machine_name":"Beta","os_info":"Linux","is_online":true,"last_seen":"2024-05-01T10:00:00Z"},)"
            R"({"id":"m-1","machine_name":"Alpha","os_info":null,"is_online":false,"last_seen":null},)"
            R"({"id":"m-3","machine_name":"","os_info":null,"is_online":false,"last_seen":null}])");

  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].target, "/api/machines");
  EXPECT_TRUE(requests[0].has_line("Authorization: Bearer tok-1")) << requests[0].head;
  // A GET has no body, so it must not announce a type for one.
  EXPECT_FALSE(requests[0].field("Content-Type"));
  EXPECT_EQ(requests[0].body, "");
}

TEST_F(MachineCommands, EmptyListIsAnEmptyArray) {
  server.answer(reply(200, "[]"));
  const auto result = list(server.url());
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ(result->dump(), "[]");
}

TEST_F(MachineCommands, OneUnreadableEntryFailsTheWholeList) {
  // id, machine_name and is_online must be present with the right type, without conversion: "true"
  // and 1 are no booleans. os_info and last_seen may be missing or null, but not of another type.
  // A member given twice is refused even when the entries before it are good, and so is anything
  // that is not an array.
  constexpr std::string_view kBodies[] = {
      R"([{"id":"m","machine_name":"n"}])",                                  // is_online missing
      R"([{"id":"m","machine_name":"n","is_online":null}])",
      R"([{"id":"m","machine_name":"n","is_online":"true"}])",
      R"([{"id":"m","machine_name":"n","is_online":1}])",
      R"([{"id":7,"machine_name":"n","is_online":true}])",
      R"([{"machine_name":"n","is_online":true}])",
      R"([{"id":"m","machine_name":null,"is_online":true}])",
      R"([{"id":"m","machine_name":"n","is_online":true,"os_info":3}])",
      R"([{"id":"m","machine_name":"n","is_online":true,"last_seen":false}])",
      R"([{"id":"m","machine_name":"n","is_online":true},{"id":"m2","id":"m3","machine_name":"n","is_online":true}])",
      R"([{"id":"m","machine_name":"n","is_online":true,"is_online":false}])",
      R"([{"id":"m","machine_name":"n","is_online":true},1])",
      R"({"machines":[]})",
      "null",
      "<html></html>",
      "",
  };
  for (const auto body : kBodies) {
    SCOPED_TRACE(body);
    server.answer(reply(200, std::string(body)));
    const auto result = list(server.url());
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), kDecodeError);
  }
}

TEST_F(MachineCommands, AnswersUpToTheSizeCapAreReadWhole) {
  for (const auto& shape : velmora::test::wide_and_deep_answers()) {
    SCOPED_TRACE(shape.name);
    server.answer(reply(200, shape.body));
    const auto result = list(server.url());
    // Zero records marks a shape that has to be refused; for the others the number is how many
    // entries must come back, so a body cut short would show.
    if (shape.records == 0) {
      ASSERT_FALSE(result.ok());
      EXPECT_EQ(result.error(), kDecodeError);
      continue;
    }
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_EQ(result->size(), shape.records);
  }
}

TEST_F(MachineCommands, ListRefusalIsTheFixedTextUnlessUnauthorized) {
  struct Case {
    unsigned status;
    std::string_view body;
  };
  // The 403 body holds a usable error string, and list() must still give the fixed text. create()
  // differs here: it passes the server's string on.
  constexpr Case kCases[] = {
      {500, R"({"error":"Database unavailable"})"},
      {404, "<html>Not Found</html>"},
      {403, R"({"error":"Invalid or expired token"})"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.status);
    server.answer(reply(c.status, std::string(c.body)));
    const auto result = list(server.url());
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), "Failed to fetch machines");
  }
}

// A 401 must reach the page as a text it recognises, so it can send the user back to sign in.
TEST_F(MachineCommands, UnauthorizedAnswerIsRecognisableForEveryCall) {
  struct Case {
    std::string_view body;
    std::string_view list_error;
    std::string_view create_error;
  };
  // For a 401 both commands use the server's error string, but only list() puts "Unauthorized: "
  // before it. When the body is empty or not JSON, both fall back to the same fixed text.
  constexpr Case kCases[] = {
      {R"({"error":"Invalid or expired token"})", "Unauthorized: Invalid or expired token",
       "Invalid or expired token"},
      {R"({"error":"Missing bearer token"})", "Unauthorized: Missing bearer token", "Missing bearer token"},
      {"", "Unauthorized (401)", "Unauthorized (401)"},
      {"<html>401</html>", "Unauthorized (401)", "Unauthorized (401)"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.body);
    server.answer(reply(401, std::string(c.body)));
    const auto listed = list(server.url());
    ASSERT_FALSE(listed.ok());
    EXPECT_EQ(listed.error(), c.list_error);
    // Gets the same 401 as the list() call above, since the answer has not been replaced.
    const auto created = create(server.url());
    ASSERT_FALSE(created.ok());
    EXPECT_EQ(created.error(), c.create_error);
  }
}

TEST_F(MachineCommands, CreatePostsTheMachineIdWithTheToken) {
  // A 201 counts as success just like a 200, and only session_id is kept from the answer.
  server.answer(reply(201, R"({"machine_id":"m-1","session_id":"s-9","expires":null})"));
  const auto result = create(server.url(), "tok-1", "m-1");
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ(result->dump(), R"({"session_id":"s-9"})");

  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].target, "/api/sessions/create");
  EXPECT_TRUE(requests[0].has_line("Authorization: Bearer tok-1")) << requests[0].head;
  EXPECT_TRUE(requests[0].has_line("Content-Type: application/json")) << requests[0].head;
  EXPECT_EQ(requests[0].body, R"({"machine_id":"m-1"})");
}

// Empty values are not refused before sending. An empty token still produces an Authorization
// line, an empty id is still posted, and an empty session_id in the answer is accepted.
TEST_F(MachineCommands, EmptyTokenAndIdAreSentAsTheyAre) {
  server.answer(reply(200, R"({"session_id":""})"));
  ASSERT_TRUE(create(server.url(), "", "").ok());
  server.answer(reply(200, "[]"));
  ASSERT_TRUE(list(server.url(), "").ok());
  const auto requests = server.requests();
  // Requests are kept in the order they were made, so requests[0] below is the create call.
  ASSERT_EQ(requests.size(), 2u);
  for (const auto& request : requests) {
    SCOPED_TRACE(request.target);
    EXPECT_TRUE(request.has_line("Authorization: Bearer ")) << request.head;
  }
  EXPECT_EQ(requests[0].body, R"({"machine_id":""})");
}

TEST_F(MachineCommands, CreateRefusalGivesTheServersErrorStringOrAFixedText) {
  struct Case {
    unsigned status;
    std::string_view body;
    std::string_view error;
  };
  // The server's text is used only when error is a string. With null, with HTML or with no body at
  // all, the fixed text takes its place.
  constexpr Case kCases[] = {
      {500, R"({"error":"Machine is offline"})", "Machine is offline"},
      {404, "<html><body>Not Found</body></html>", "Failed to create session"},
      {409, R"({"error":null})", "Failed to create session"},
      {403, "", "Failed to create session"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(testing::Message() << c.status << " " << c.body);
    server.answer(reply(c.status, std::string(c.body)));
    const auto result = create(server.url());
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), c.error);
  }
}

TEST_F(MachineCommands, UnreadableSessionAnswerFailsWithTheDecodingText) {
  // In order: a number instead of a string, the member missing, the member given twice, a bare
  // string instead of an object, and no body.
  constexpr std::string_view kBodies[] = {
      R"({"session_id":42})", R"({"id":"s-1"})", R"({"session_id":"a","session_id":"b"})", R"("s-1")", "",
  };
  for (const auto body : kBodies) {
    SCOPED_TRACE(body);
    server.answer(reply(200, std::string(body)));
    const auto result = create(server.url());
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), kDecodeError);
  }
}

// The path is appended to the server URL as it stands. A URL ending in "/" followed by
// "/api/machines" therefore asks for "//api/machines", and this test holds that behaviour in
// place.
TEST_F(MachineCommands, TrailingSlashDoublesTheSlash) {
  server.answer(reply(200, "[]"));
  ASSERT_TRUE(list(server.url() + "/").ok());
  server.answer(reply(200, R"({"session_id":"s"})"));
  ASSERT_TRUE(create(server.url() + "/").ok());
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].target, "//api/machines");
  EXPECT_EQ(requests[1].target, "//api/sessions/create");
}

TEST_F(MachineCommands, NoAnswerIsARequestFailure) {
  // Uses the port of the running server on purpose: only then does the connection count at the end
  // prove that a URL without a scheme fails before anything is sent.
  const std::string no_scheme = "127.0.0.1:" + std::to_string(server.port());
  const std::string refused = "http://127.0.0.1:" + std::to_string(velmora::test::unused_port());
  struct Case {
    CommandResult result;
    std::string prefix;
  };
  // The four commands run while this array is being filled, so the loop below only looks at
  // finished results.
  const Case kCases[] = {
      {list(no_scheme, "tok-secret"), "Request failed: builder error for url (" + no_scheme + "/api/machines)"},
      {create(no_scheme, "tok-secret"),
       "Request failed: builder error for url (" + no_scheme + "/api/sessions/create)"},
      {list(refused, "tok-secret"), "Request failed: error sending request for url (" + refused + "/api/machines): "},
      {create(refused, "tok-secret"),
       "Request failed: error sending request for url (" + refused + "/api/sessions/create): "},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.prefix);
    ASSERT_FALSE(c.result.ok());
    // Only the beginning is compared, because the refused cases end in ": " followed by a reason
    // that is not fixed here.
    EXPECT_EQ(c.result.error().substr(0, c.prefix.size()), c.prefix);
    // The error text quotes the URL, but the token must never appear in it.
    EXPECT_EQ(c.result.error().find("tok-secret"), std::string::npos);
  }
  EXPECT_EQ(server.connections(), 0u);
}

TEST_F(MachineCommands, WorksOverTlsWithTheSystemTrust) {
  const auto& pki = velmora::test::test_pki();
  // The fixture's server has no TLS context, so this test starts a second one with the localhost
  // certificate. The command gets only a URL and a token; nothing in the call tells it which
  // certificate to accept.
  HttpServer secure({}, std::make_shared<boost::asio::ssl::context>(velmora::test::make_server_context(pki.localhost)));
  secure.answer(reply(200, R"([{"id":"m","machine_name":"n","is_online":true}])"));
  const auto result = list(secure.url());
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ(result->size(), 1u);
}

}  // namespace
