// The HTTP API as the viewer sees it: status codes, bodies, tokens, and the accounts file.
#include "support.hpp"

#include <filesystem>
#include <fstream>
#include <sstream>

namespace velmora::devserver::testing {
namespace {

// Each test gets its own fixture object and so its own TestServer, and talks to it over HTTP on
// the port it reports.
class ApiTest : public ::testing::Test {
 protected:
  HttpResult post(const std::string& target, const json& body, const std::optional<std::string>& token = {}) {
    return http_call(server_.port(), http::verb::post, target, body, token);
  }
  // Sends the text as it stands, so tests can post bodies that are not valid JSON.
  HttpResult post_raw(const std::string& target, const std::string& raw) {
    return http_call(server_.port(), http::verb::post, target, std::nullopt, std::nullopt, raw);
  }
  HttpResult get(const std::string& target, const std::optional<std::string>& token = {}) {
    return http_call(server_.port(), http::verb::get, target, std::nullopt, token);
  }
  // Checks the shape shared by error answers: the status and an object with a non-empty "error"
  // string. A failed ASSERT leaves only this helper, which keeps the later lookups off a missing
  // member; the calling test goes on.
  static void expect_error(const HttpResult& res, unsigned status) {
    EXPECT_EQ(res.status, status);
    ASSERT_TRUE(res.body.is_object());
    ASSERT_TRUE(res.body.contains("error"));
    EXPECT_TRUE(res.body["error"].is_string());
    EXPECT_FALSE(res.body["error"].get<std::string>().empty());
  }

  TestServer server_;
};

// The same body posted twice gives 201 and then 409, so the conflict comes from stored state and
// not from the body.
TEST_F(ApiTest, RegisterAnswersCreatedTakenAndBadRequest) {
  const json alice{{"email", "alice@example.com"}, {"password", "pw-alice"}, {"username", "alice"}};
  EXPECT_EQ(post("/api/auth/register", alice).status, 201u);
  expect_error(post("/api/auth/register", alice), 409);

  struct Case {
    const char* name;
    const char* raw;
  };
  // From "no password" on, each body breaks one rule only, so a wrong status points to that rule.
  static constexpr Case kBad[] = {
      {"not JSON", "{\"username\": "},
      {"empty body", ""},
      {"array", "[\"bob\"]"},
      {"no password", R"({"email":"b@example.com","username":"bob"})"},
      {"no email", R"({"password":"pw","username":"bob"})"},
      {"no username", R"({"email":"b@example.com","password":"pw"})"},
      {"number as name", R"({"email":"b@example.com","password":"pw","username":7})"},
      {"empty name", R"({"email":"b@example.com","password":"pw","username":""})"},
  };
  for (const Case& c : kBad) {
    SCOPED_TRACE(c.name);
    expect_error(post_raw("/api/auth/register", c.raw), 400);
  }
  // None of the refused bodies made an account.
  expect_error(post("/api/auth/login", json{{"password", "pw"}, {"username", "bob"}}), 401);
}

// Signs in twice with one account: user_id must match while the tokens differ.
TEST_F(ApiTest, LoginGivesAFreshTokenOnlyForTheRightPassword) {
  ASSERT_EQ(post("/api/auth/register", {{"email", "c@example.com"}, {"password", "right"}, {"username", "carol"}})
                .status,
            201u);
  const HttpResult first = post("/api/auth/login", {{"password", "right"}, {"username", "carol"}});
  const HttpResult second = post("/api/auth/login", {{"password", "right"}, {"username", "carol"}});
  ASSERT_EQ(first.status, 200u);
  for (const char* member : {"token", "user_id", "username"}) {
    SCOPED_TRACE(member);
    ASSERT_TRUE(first.body.contains(member));
    EXPECT_TRUE(first.body[member].is_string());
  }
  EXPECT_EQ(first.body["username"], "carol");
  EXPECT_EQ(first.body["user_id"], second.body["user_id"]);
  const std::string token = first.body["token"];
  // 32 bytes, written as two hex digits each.
  EXPECT_EQ(token.size(), 64u);
  EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(first.body["token"], second.body["token"]);
  // Both tokens stay valid.
  EXPECT_EQ(get("/api/machines", second.body["token"].get<std::string>()).status, 200u);
  EXPECT_EQ(get("/api/machines", token).status, 200u);

  expect_error(post("/api/auth/login", {{"password", "wrong"}, {"username", "carol"}}), 401);
  // An unknown name gets the same status as a wrong password, so the status does not tell which
  // names exist.
  expect_error(post("/api/auth/login", {{"password", "right"}, {"username", "nobody"}}), 401);
  // Names are case-sensitive: "Carol" is not "carol".
  expect_error(post("/api/auth/login", {{"password", "right"}, {"username", "Carol"}}), 401);
  expect_error(post_raw("/api/auth/login", "password=right"), 400);
}

TEST_F(ApiTest, MachinesNeedAValidToken) {
  expect_error(get("/api/machines"), 401);
  expect_error(get("/api/machines", "0123"), 401);
  expect_error(get("/api/machines", ""), 401);

  const std::string token = sign_up(server_.port(), "dave");
  const HttpResult list = get("/api/machines", token);
  ASSERT_EQ(list.status, 200u);
  ASSERT_TRUE(list.body.is_array());
  // --demo gives every new account two online machines and one offline one.
  ASSERT_EQ(list.body.size(), 3u);
  int online = 0;
  for (const json& m : list.body) {
    EXPECT_TRUE(m["id"].is_string());
    EXPECT_TRUE(m["machine_name"].is_string());
    EXPECT_TRUE(m["os_info"].is_string() || m["os_info"].is_null());
    // An ASSERT, because get<bool>() below throws on another type.
    ASSERT_TRUE(m["is_online"].is_boolean());
    EXPECT_TRUE(m["last_seen"].is_string());
    online += m["is_online"].get<bool>();
  }
  EXPECT_EQ(online, 2);
}

// Nobody registers in this test: the account has to come from server start-up, where
// DevServer::start() makes it in demo mode.
TEST_F(ApiTest, DemoAccountSignsInWithTheDefaultPassword) {
  const HttpResult login = post("/api/auth/login", {{"password", "demo1234"}, {"username", "demo"}});
  ASSERT_EQ(login.status, 200u);
  EXPECT_EQ(get("/api/machines", login.body["token"].get<std::string>()).body.size(), 3u);
}

// erin owns the machines and frank is a second valid account, which separates 403 (signed in, but
// not the owner) from 401 (not signed in).
TEST_F(ApiTest, SessionCreateChecksTokenOwnerAndState) {
  const std::string erin = sign_up(server_.port(), "erin");
  const std::string frank = sign_up(server_.port(), "frank");
  const std::string online = machine_id(server_.port(), erin, true);
  const std::string offline = machine_id(server_.port(), erin, false);

  const HttpResult ok = post("/api/sessions/create", {{"machine_id", online}}, erin);
  ASSERT_EQ(ok.status, 200u);
  ASSERT_TRUE(ok.body["session_id"].is_string());
  // A second create for the same machine opens a new session rather than returning the first.
  EXPECT_NE(post("/api/sessions/create", {{"machine_id", online}}, erin).body["session_id"], ok.body["session_id"]);

  struct Case {
    const char* name;
    std::optional<std::string> token;
    json body;
    unsigned status;
  };
  // Each row changes one thing against the successful call above, so each status belongs to one
  // check. The table is not constexpr, since tokens and machine ids are known only at run time.
  const Case cases[] = {
      {"no token", std::nullopt, {{"machine_id", online}}, 401},
      {"bad token", "feedface", {{"machine_id", online}}, 401},
      {"another account's machine", frank, {{"machine_id", online}}, 403},
      {"unknown machine", erin, {{"machine_id", "00000000-0000-4000-8000-000000000000"}}, 404},
      {"offline machine", erin, {{"machine_id", offline}}, 409},
      {"no machine_id", erin, json::object(), 400},
      {"machine_id not a string", erin, {{"machine_id", 12}}, 400},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    expect_error(post("/api/sessions/create", c.body, c.token), c.status);
  }
}

// A known path with the wrong method gives 405, an unknown path 404. The viewer path answers 426
// because a plain GET is no WebSocket upgrade, so serve_connection passes it to the HTTP API
// instead of the relay.
TEST_F(ApiTest, UnknownRoutesAndMethodsAreRefused) {
  expect_error(get("/api/nothing"), 404);
  expect_error(get("/api/auth/login"), 405);
  expect_error(post("/api/machines", json::object()), 405);
  expect_error(get("/ws/viewer?session_id=x&token=y"), 426);
  EXPECT_EQ(get("/health").status, 200u);
}

// Refused requests come first, then one valid change, which must show up for its own account and
// leave the other account's switches alone.
TEST_F(ApiTest, FaultSwitchesArePerAccountAndValidated) {
  const std::string token = sign_up(server_.port(), "grace");
  const std::string other = sign_up(server_.port(), "heidi");
  expect_error(post("/api/dev/faults", {{"close_after", 3}}), 401);
  // Misspelled on purpose: an unknown switch must be refused, not silently ignored.
  expect_error(post("/api/dev/faults", {{"clsoe_after", 3}}, token), 400);
  expect_error(post("/api/dev/faults", {{"close_after", -1}}, token), 400);
  expect_error(post("/api/dev/faults", {{"bad_key", "long"}}, token), 400);
  expect_error(post("/api/dev/faults", {{"forget_sessions", "always"}}, token), 400);

  const HttpResult set = post("/api/dev/faults", {{"close_after", 3}, {"bad_key", "zeros"}}, token);
  ASSERT_EQ(set.status, 200u);
  EXPECT_EQ(set.body["close_after"], 3);
  EXPECT_EQ(set.body["bad_key"], "zeros");
  EXPECT_EQ(get("/api/dev/faults", token).body, set.body);
  EXPECT_EQ(get("/api/dev/faults", other).body["close_after"], 0);
  // An empty body goes back to the command line's switches.
  EXPECT_EQ(post("/api/dev/faults", json::object(), token).body, get("/api/dev/faults", other).body);
}

// Runs two servers one after the other on one accounts file; what the second one knows of ivan can
// only come from that file.
TEST(ApiAccountsFile, AccountsAndTokensSurviveARestartAndNoSecretIsStoredInTheClear) {
  const auto path = std::filesystem::temp_directory_path() /
                    ("velmora-devserver-accounts-" + std::to_string(::getpid()) + ".json");
  // A file left behind by an aborted run could already hold ivan and make the sign-up fail.
  std::filesystem::remove(path);
  Options options = test_options();
  options.accounts_file = path.string();
  const std::string password = "correct horse battery staple";
  std::string token;
  {
    TestServer server(options);
    token = sign_up(server.port(), "ivan", password);
  }
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  // Shows that the account was written at all; without this, the two checks below would also pass
  // on an empty file.
  EXPECT_NE(text.str().find("ivan"), std::string::npos);
  EXPECT_EQ(text.str().find(password), std::string::npos);
  EXPECT_EQ(text.str().find(token), std::string::npos);
  EXPECT_EQ(std::filesystem::status(path).permissions() & std::filesystem::perms::others_read,
            std::filesystem::perms::none);
  {
    TestServer server(options);
    // The token from before the restart still opens the list, although the file does not hold it
    // as text.
    EXPECT_EQ(http_call(server.port(), http::verb::get, "/api/machines", std::nullopt, token).status, 200u);
    EXPECT_EQ(http_call(server.port(), http::verb::post, "/api/auth/login",
                        json{{"password", password}, {"username", "ivan"}})
                  .status,
              200u);
    EXPECT_EQ(http_call(server.port(), http::verb::post, "/api/auth/register",
                        json{{"email", "i@example.com"}, {"password", "x"}, {"username", "ivan"}})
                  .status,
              409u);
  }
  std::filesystem::remove(path);
}

}  // namespace
}  // namespace velmora::devserver::testing
