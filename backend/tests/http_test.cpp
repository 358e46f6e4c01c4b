#include "net/http_client.hpp"
#include "net/http_json.hpp"
#include "net/http_read_aside.hpp"
#include "support/http/answer_shapes.hpp"
#include "support/http/http_server.hpp"
#include "support/http/run_bounded.hpp"
#include "support/tls/test_ca.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

namespace asio = boost::asio;
using velmora::Result;
using velmora::net::HttpMethod;
using velmora::net::HttpRequest;
using velmora::net::HttpResponse;
using velmora::test::HttpServer;
using velmora::test::RecordedRequest;
using velmora::test::Reply;
using velmora::test::reply;
using velmora::test::run_bounded;

Result<HttpResponse> perform(HttpRequest request) {
  auto outcome = run_bounded(velmora::net::send(std::move(request)));
  if (!outcome) return velmora::fail("did not finish");
  return std::move(*outcome);
}

HttpRequest get(std::string url, std::optional<std::string> token = std::nullopt) {
  return {
      .method = HttpMethod::get, .url = std::move(url), .bearer_token = std::move(token), .json_body = std::nullopt};
}

HttpRequest post(std::string url, std::string body, std::optional<std::string> token = std::nullopt) {
  return {.method = HttpMethod::post,
          .url = std::move(url),
          .bearer_token = std::move(token),
          .json_body = std::move(body)};
}

std::string with_port(std::string_view pattern, unsigned short port) {
  std::string out(pattern);
  if (const auto at = out.find("{port}"); at != std::string::npos) out.replace(at, 6, std::to_string(port));
  return out;
}

TEST(HttpClient, UnusableUrlFailsBeforeAnythingIsSent) {
  HttpServer server;
  constexpr std::string_view kUrls[] = {
      "127.0.0.1:{port}/api/machines",  // no scheme
      "localhost:{port}/api/machines",
      "ftp://127.0.0.1:{port}/api/machines",
      "file:///etc/hostname",
      "http://",
      "",
      "http://127.0.0.1:99999/api/machines",
  };
  for (const auto pattern : kUrls) {
    const std::string url = with_port(pattern, server.port());
    SCOPED_TRACE(url);
    const auto outcome = perform(get(url, "tok"));
    ASSERT_FALSE(outcome.ok());
    EXPECT_EQ(outcome.error(), "builder error for url (" + url + ")");
  }
  EXPECT_EQ(server.connections(), 0u);
}

TEST(HttpClient, TokenThatWouldBreakTheHeaderIsNotSent) {
  HttpServer server;
  const std::string kTokens[] = {"abc\r\nX-Injected: 1", "abc\ndef", std::string("abc\0def", 7), "abc\x7f"};
  for (const auto& token : kTokens) {
    SCOPED_TRACE(testing::PrintToString(token));
    const auto outcome = perform(get(server.url() + "/api/machines", token));
    ASSERT_FALSE(outcome.ok());
    EXPECT_EQ(outcome.error(), "builder error for url (" + server.url() + "/api/machines)");
  }
  EXPECT_EQ(server.connections(), 0u);
}

TEST(HttpClient, UserInformationInTheUrlStaysOutOfErrorTexts) {
  const auto port = velmora::test::unused_port();
  struct Case {
    std::string url;
    std::string shown;
  };
  const Case kCases[] = {
      {"ftp://alice:s3cret@127.0.0.1/x", "builder error for url (ftp://***@127.0.0.1/x)"},
      {"alice:s3cret@127.0.0.1:8080/x", "builder error for url (***@127.0.0.1:8080/x)"},
      {with_port("http://alice:s3cret@127.0.0.1:{port}/x", port),
       with_port("error sending request for url (http://***@127.0.0.1:{port}/x): ", port)},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.url);
    const auto outcome = perform(get(c.url));
    ASSERT_FALSE(outcome.ok());
    EXPECT_EQ(outcome.error().substr(0, c.shown.size()), c.shown);
    EXPECT_EQ(outcome.error().find("s3cret"), std::string::npos);
    EXPECT_EQ(outcome.error().find("alice"), std::string::npos);
  }
}

TEST(HttpClient, RefusedConnectionIsASendError) {
  const std::string url = "http://127.0.0.1:" + std::to_string(velmora::test::unused_port()) + "/api/machines";
  const auto outcome = perform(get(url, "secret-token"));
  ASSERT_FALSE(outcome.ok());
  const std::string prefix = "error sending request for url (" + url + "): ";
  ASSERT_GT(outcome.error().size(), prefix.size()) << outcome.error();
  EXPECT_EQ(outcome.error().substr(0, prefix.size()), prefix);
  EXPECT_EQ(outcome.error().find('\n'), std::string::npos);
  EXPECT_EQ(outcome.error().find("secret-token"), std::string::npos);
}

TEST(HttpClient, GetCarriesTheBearerHeaderAndNoBody) {
  HttpServer server;
  server.answer(reply(200, "[]"));
  const auto outcome = perform(get(server.url() + "/api/machines", "tok-1"));
  ASSERT_TRUE(outcome.ok()) << outcome.error();
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  const auto& request = requests[0];
  EXPECT_EQ(request.head.substr(0, request.head.find("\r\n")), "GET /api/machines HTTP/1.1");
  EXPECT_TRUE(request.has_line("Authorization: Bearer tok-1")) << request.head;
  EXPECT_FALSE(request.field("Content-Type"));
  EXPECT_EQ(request.body, "");
}

TEST(HttpClient, EmptyTokenSendsBearerWithItsSpaceAndNothingAfter) {
  HttpServer server;
  ASSERT_TRUE(perform(get(server.url() + "/api/machines", "")).ok());
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_TRUE(requests[0].has_line("Authorization: Bearer ")) << requests[0].head;
}

TEST(HttpClient, PostSendsTheJsonBodyByteForByte) {
  HttpServer server;
  // Large enough that a client would otherwise ask for "100 Continue" first.
  const std::string body = R"({"password":")" + std::string(4000, 'p') + R"(","username":"ünï \"q\""})";
  ASSERT_TRUE(perform(post(server.url() + "/api/auth/login", body)).ok());
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  const auto& request = requests[0];
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.target, "/api/auth/login");
  EXPECT_TRUE(request.has_line("Content-Type: application/json")) << request.head;
  EXPECT_FALSE(request.field("Authorization"));
  EXPECT_FALSE(request.field("Expect"));
  EXPECT_EQ(request.body, body);
}

TEST(HttpClient, StatusAndBodyComeBackUnchanged) {
  struct Case {
    unsigned status;
    std::string_view body;
  };
  constexpr Case kCases[] = {
      {200, R"({"token":"t"})"},
      {201, ""},
      {204, ""},
      {401, R"({"error":"Invalid credentials"})"},
      {404, "<html><body>Not Found</body></html>"},
      {409, "null"},
      {500, "\x01\x02 binary"},
  };
  HttpServer server;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.status);
    server.answer(reply(c.status, std::string(c.body)));
    const auto outcome = perform(get(server.url() + "/x"));
    ASSERT_TRUE(outcome.ok()) << outcome.error();
    EXPECT_EQ(outcome->status, static_cast<long>(c.status));
    EXPECT_EQ(outcome->body, c.body);
    EXPECT_EQ(outcome->success(), c.status < 300);
  }
}

TEST(HttpClient, EveryCallOpensItsOwnConnection) {
  HttpServer server;  // keeps connections open for more requests
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(perform(get(server.url() + "/x", "t")).ok());
  EXPECT_EQ(server.connections(), 3u);

  std::vector<asio::awaitable<Result<HttpResponse>>> together;
  for (int i = 0; i < 3; ++i) together.push_back(velmora::net::send(get(server.url() + "/x", "t")));
  for (const auto& outcome : velmora::test::run_all_bounded(std::move(together))) {
    ASSERT_TRUE(outcome && outcome->ok());
  }
  EXPECT_EQ(server.connections(), 6u);
  EXPECT_EQ(server.requests().size(), 6u);
}

// Answers "/start" with a redirect to `location` and everything else with 200 "arrived".
HttpServer::Script redirect_to(std::string location, unsigned status = 302) {
  return [location = std::move(location), status](const RecordedRequest& request) {
    if (request.target != "/start") return reply(200, "arrived");
    Reply moved = reply(status);
    moved.fields = {{"Location", location}};
    return moved;
  };
}

TEST(HttpClient, SameOriginRedirectIsFollowedWithTheToken) {
  struct Case {
    unsigned status;
    std::string_view method_after;
    bool body_kept;
  };
  constexpr Case kCases[] = {
      {301, "GET", false}, {302, "GET", false}, {303, "GET", false}, {307, "POST", true}, {308, "POST", true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.status);
    HttpServer server(redirect_to("/final", c.status));
    const auto outcome = perform(post(server.url() + "/start", R"({"machine_id":"m"})", "tok"));
    ASSERT_TRUE(outcome.ok()) << outcome.error();
    EXPECT_EQ(outcome->status, 200);
    EXPECT_EQ(outcome->body, "arrived");
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].target, "/final");
    EXPECT_EQ(requests[1].method, c.method_after);
    EXPECT_EQ(requests[1].body, c.body_kept ? R"({"machine_id":"m"})" : "");
    EXPECT_TRUE(requests[1].has_line("Authorization: Bearer tok")) << requests[1].head;
  }
}

TEST(HttpClient, RedirectToAnotherOriginIsNotFollowed) {
  HttpServer other;
  other.answer(reply(200, "arrived"));
  HttpServer server;
  const std::string other_port = std::to_string(other.port());
  const std::string own_port = std::to_string(server.port());
  struct Case {
    std::string_view name;
    std::string location;
    std::string named;  // host:port in the error text
  };
  const Case kCases[] = {
      {"another port", other.url() + "/final", "127.0.0.1:" + other_port},
      {"another port, no scheme", "//127.0.0.1:" + other_port + "/final", "127.0.0.1:" + other_port},
      {"another host name", server.url("localhost") + "/final", "localhost:" + own_port},
      {"another scheme", "https://127.0.0.1:" + own_port + "/final", "127.0.0.1:" + own_port},
      {"the scheme's default port", "http://127.0.0.1/final", "127.0.0.1:80"},
  };
  for (const auto status : {302u, 307u, 308u}) {
    for (const auto& c : kCases) {
      SCOPED_TRACE(testing::Message() << status << " " << c.name);
      server.set_script(redirect_to(c.location, status));
      const auto before = server.requests().size();
      const auto outcome = perform(post(server.url() + "/start", R"({"password":"hunter2"})", "secret-token"));
      ASSERT_FALSE(outcome.ok());
      EXPECT_EQ(outcome.error(), "redirected to another server (\"" + c.named + "\")");
      EXPECT_EQ(server.requests().size(), before + 1);
    }
  }
  EXPECT_EQ(other.connections(), 0u);
}

TEST(HttpClient, EndlessRedirectsEndInAnError) {
  HttpServer server(redirect_to("/start"));
  const std::string url = server.url() + "/start";
  const auto outcome = perform(get(url, "t"));
  ASSERT_FALSE(outcome.ok());
  const std::string prefix = "error following redirect for url (" + url + "): ";
  EXPECT_EQ(outcome.error().substr(0, prefix.size()), prefix) << outcome.error();
  EXPECT_LE(server.requests().size(), 11u);
}

// Sets an environment variable for the life of the guard.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    ::setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST(HttpClient, ProxyFromTheEnvironmentCarriesTheRequest) {
  HttpServer proxy;
  proxy.answer(reply(200, "via proxy"));
  const ScopedEnv no_exceptions("no_proxy", "");
  const ScopedEnv via("http_proxy", proxy.url());
  const auto outcome = perform(get("http://relay.example.invalid/api/machines", "tok"));
  ASSERT_TRUE(outcome.ok()) << outcome.error();
  EXPECT_EQ(outcome->body, "via proxy");
  const auto requests = proxy.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].target, "http://relay.example.invalid/api/machines");
  EXPECT_TRUE(requests[0].has_line("Authorization: Bearer tok"));
}

// The same table as the stream's (support/tls): the same verdict, and the same named cause.
TEST(HttpClient, TlsTrustsOnlyTheSystemRootsAndTheRightName) {
  for (const velmora::test::TlsCase& c : velmora::test::tls_cases()) {
    SCOPED_TRACE(c.name);
    HttpServer server({}, std::make_shared<asio::ssl::context>(velmora::test::make_server_context(*c.identity)));
    server.answer(reply(200, "secure"));
    const std::string url = server.url(c.host) + "/api/machines";
    const auto outcome = perform(get(url, "tok"));
    if (c.refused_for.empty()) {
      ASSERT_TRUE(outcome.ok()) << outcome.error();
      EXPECT_EQ(outcome->body, "secure");
      ASSERT_EQ(server.requests().size(), 1u);
      EXPECT_TRUE(server.requests()[0].has_line("Authorization: Bearer tok"));
    } else {
      ASSERT_FALSE(outcome.ok());
      EXPECT_EQ(outcome.error(),
                "error sending request for url (" + url + "): SSL certificate problem: " + std::string(c.refused_for));
      EXPECT_TRUE(server.requests().empty());
    }
  }
}

TEST(HttpClient, SlowAnswerLeavesTheCallersThreadFree) {
  // One thread runs the context; if the call blocked it, the posted handler could not run
  // until the answer had arrived.
  auto context = std::make_unique<asio::io_context>();
  HttpServer server;
  Reply late = reply(200, "late");
  late.hold = true;
  server.answer(late);
  std::optional<Result<HttpResponse>> outcome;
  bool ran_while_in_flight = false;
  server.on_request([&](const RecordedRequest&) {
    asio::post(*context, [&] {
      ran_while_in_flight = !outcome.has_value();
      server.release();
    });
  });
  asio::co_spawn(*context, velmora::test::keep_outcome(velmora::net::send(get(server.url() + "/slow")), outcome),
                 [](std::exception_ptr) {});
  context->run_for(velmora::test::kRunBound);
  if (!context->stopped()) {
    static_cast<void>(context.release());  // a transfer may still post to it
    FAIL() << "the call did not finish";
  }
  ASSERT_TRUE(outcome && outcome->ok());
  EXPECT_EQ((*outcome)->body, "late");
  EXPECT_TRUE(ran_while_in_flight);
}

// Shortens the client's limits for one test.
class ScopedLimits {
 public:
  explicit ScopedLimits(velmora::net::HttpLimits limits) : old_(velmora::net::current_limits()) {
    velmora::net::set_limits(limits);
  }
  ~ScopedLimits() { velmora::net::set_limits(old_); }

 private:
  velmora::net::HttpLimits old_;
};

// A loopback listener driven by plain sockets, for servers that misbehave below HTTP: each
// accepted connection is handed to `serve` on the listener's thread. Without `serve` nothing is
// accepted, and connections pile up in the backlog.
class RawServer {
 public:
  explicit RawServer(std::function<void(int)> serve, int backlog = 16) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd_, backlog) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      ADD_FAILURE() << "cannot listen on loopback";
    }
    port_ = ntohs(address.sin_port);
    if (serve) {
      thread_ = std::thread([this, serve = std::move(serve)] {
        for (;;) {
          const int connection = ::accept(fd_, nullptr, nullptr);
          if (connection < 0) return;
          serve(connection);
          ::close(connection);
        }
      });
    }
  }
  ~RawServer() {
    ::shutdown(fd_, SHUT_RDWR);  // wakes the blocked accept
    if (thread_.joinable()) thread_.join();
    ::close(fd_);
    for (const int fd : fillers_) ::close(fd);
  }

  // Connects (without waiting) until the backlog of a listener that never accepts is full.
  void fill_backlog() {
    for (int i = 0; i < 8; ++i) {
      const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      address.sin_port = htons(port_);
      ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
      fillers_.push_back(fd);
    }
  }

  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  int fd_ = -1;
  unsigned short port_ = 0;
  std::thread thread_;
  std::vector<int> fillers_;
};

// Reads the connection until the client goes away.
void read_until_closed(int connection) {
  char buffer[4096];
  while (::recv(connection, buffer, sizeof buffer, 0) > 0) {
  }
}

// Reads one request from a plain socket: the head, then as many body bytes as it announces.
std::string read_request(int connection) {
  std::string text;
  char buffer[4096];
  std::size_t head_end = std::string::npos;
  std::size_t length = 0;
  for (;;) {
    if (head_end == std::string::npos && (head_end = text.find("\r\n\r\n")) != std::string::npos) {
      std::string head = text.substr(0, head_end);
      for (char& c : head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      if (const auto at = head.find("\r\ncontent-length:"); at != std::string::npos) {
        length = std::strtoul(head.c_str() + at + 17, nullptr, 10);
      }
    }
    if (head_end != std::string::npos && text.size() >= head_end + 4 + length) return text;
    const auto got = ::recv(connection, buffer, sizeof buffer, 0);
    if (got <= 0) return text;
    text.append(buffer, static_cast<std::size_t>(got));
  }
}

// Answers "/start" with a redirect spelled exactly as given, and anything else with 200
// "arrived"; keeps every request as received.
class SpelledRedirectServer {
 public:
  SpelledRedirectServer()
      : server_([this](int connection) {
          const std::string request = read_request(connection);
          std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: 7\r\nConnection: close\r\n\r\narrived";
          {
            std::lock_guard lock(mutex_);
            requests_.push_back(request);
            if (request.starts_with("POST /start ") || request.starts_with("GET /start ")) {
              answer = status_line_ + "\r\nLocation: " + location_ + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
            }
          }
          ::send(connection, answer.data(), answer.size(), MSG_NOSIGNAL);
        }) {}

  void redirect(std::string status_line, std::string location) {
    std::lock_guard lock(mutex_);
    status_line_ = std::move(status_line);
    location_ = std::move(location);
    requests_.clear();
  }
  std::vector<std::string> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  std::string url() const { return server_.url(); }

 private:
  mutable std::mutex mutex_;
  std::string status_line_;
  std::string location_;
  std::vector<std::string> requests_;
  RawServer server_;  // last: its thread stops before the members it uses go
};

TEST(HttpClient, RedirectsAreJudgedAsLibcurlReadsThemHoweverTheyAreSpelled) {
  HttpServer other;  // another origin: must never hear of the call
  other.answer(reply(200, "arrived"));
  SpelledRedirectServer own;
  const std::string own_port = own.url().substr(own.url().rfind(':') + 1);
  const std::string other_port = std::to_string(other.port());
  const std::string kBody = R"({"password":"hunter2"})";

  enum class Read { kGetAfter, kPostAfter, kFinal };  // how libcurl reads the answer: a redirect, or not
  struct Status {
    std::string_view line;
    Read read;
  };
  constexpr Status kStatuses[] = {
      {"HTTP/1.1 301 Moved Permanently", Read::kGetAfter},
      {"HTTP/1.1 302 Found", Read::kGetAfter},
      {"HTTP/1.1 303 See Other", Read::kGetAfter},
      {"HTTP/1.1 307 Temporary Redirect", Read::kPostAfter},
      {"HTTP/1.1 308 Permanent Redirect", Read::kPostAfter},
      {"HTTP/1.1  307 Temporary Redirect", Read::kPostAfter},
      {"HTTP/1.0 302 Found", Read::kGetAfter},
      {"HTTP/1.1 307", Read::kPostAfter},
      {"http/1.1 307 temporary redirect", Read::kFinal},  // libcurl: an HTTP/1.0 answer, status 200
  };
  struct Location {
    std::string_view name;
    std::string location;
    std::string refused_as;  // host:port named in the error; empty when followed
  };
  const Location kLocations[] = {
      {"relative path", "/final", ""},
      {"relative to the request", "final", ""},
      {"absolute, same origin", own.url() + "/final", ""},
      {"scheme in capitals", "HTTP://127.0.0.1:" + own_port + "/final", ""},
      {"user name and password on the same origin", "http://eve:pw@127.0.0.1:" + own_port + "/final", ""},
      {"another port", other.url() + "/final", "127.0.0.1:" + other_port},
      {"another port, no scheme", "//127.0.0.1:" + other_port + "/final", "127.0.0.1:" + other_port},
      {"another scheme", "https://127.0.0.1:" + own_port + "/final", "127.0.0.1:" + own_port},
      {"another host name", "http://localhost:" + own_port + "/final", "localhost:" + own_port},
      {"own origin as user info before another", "http://127.0.0.1:" + own_port + "@127.0.0.1:" + other_port + "/final",
       "127.0.0.1:" + other_port},
  };
  for (const auto& status : kStatuses) {
    for (const auto& location : kLocations) {
      SCOPED_TRACE(testing::Message() << status.line << " / " << location.name);
      own.redirect(std::string(status.line), location.location);
      const auto outcome = perform(post(own.url() + "/start", kBody, "secret-token"));
      const auto requests = own.requests();
      if (status.read == Read::kFinal) {
        ASSERT_TRUE(outcome.ok()) << outcome.error();
        EXPECT_EQ(requests.size(), 1u);
        continue;
      }
      if (!location.refused_as.empty()) {
        ASSERT_FALSE(outcome.ok());
        EXPECT_EQ(outcome.error(), "redirected to another server (\"" + location.refused_as + "\")");
        EXPECT_EQ(requests.size(), 1u);
        continue;
      }
      ASSERT_TRUE(outcome.ok()) << outcome.error();
      EXPECT_EQ(outcome->body, "arrived");
      ASSERT_EQ(requests.size(), 2u);
      const std::string& followed = requests[1];
      const bool post_after = status.read == Read::kPostAfter;
      EXPECT_TRUE(followed.starts_with(post_after ? "POST /final " : "GET /final ")) << followed;
      EXPECT_EQ(followed.ends_with("\r\n\r\n" + kBody), post_after) << followed;
      EXPECT_NE(followed.find("\r\nAuthorization: Bearer secret-token\r\n"), std::string::npos) << followed;
      EXPECT_EQ(followed.find("Basic"), std::string::npos) << followed;
    }
  }
  EXPECT_EQ(other.connections(), 0u);
}

TEST(HttpClient, RedirectOriginsCompareWithTheSchemesDefaultPort) {
  HttpServer proxy;  // every hop goes through it, so the names need not resolve
  const ScopedEnv no_exceptions("no_proxy", "");
  const ScopedEnv via("http_proxy", proxy.url());
  struct Case {
    std::string_view location;
    std::string_view refused_as;  // empty when followed
  };
  constexpr Case kCases[] = {
      {"http://relay.example.invalid:80/final", ""},
      {"http://RELAY.Example.INVALID/final", ""},
      {"http://relay.example.invalid:8080/final", "relay.example.invalid:8080"},
      {"https://relay.example.invalid/final", "relay.example.invalid:443"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.location);
    proxy.set_script([location = std::string(c.location)](const RecordedRequest& request) {
      if (!request.target.ends_with("/start")) return reply(200, "arrived");
      Reply moved = reply(307);
      moved.fields = {{"Location", location}};
      return moved;
    });
    const auto before = proxy.requests().size();
    const auto outcome = perform(post("http://relay.example.invalid/start", "{}", "tok"));
    const auto requests = proxy.requests();
    if (!c.refused_as.empty()) {
      ASSERT_FALSE(outcome.ok());
      EXPECT_EQ(outcome.error(), "redirected to another server (\"" + std::string(c.refused_as) + "\")");
      EXPECT_EQ(requests.size(), before + 1);
      continue;
    }
    ASSERT_TRUE(outcome.ok()) << outcome.error();
    ASSERT_EQ(requests.size(), before + 2);
    EXPECT_TRUE(requests.back().target.ends_with("/final")) << requests.back().target;
  }
}

TEST(HttpClient, NoAnswerWithinTheLimitsIsATimeout) {
  const ScopedLimits limits({.connect = std::chrono::milliseconds(300),
                             .whole = std::chrono::milliseconds(800),
                             .max_body = velmora::net::HttpLimits{}.max_body});
  RawServer silent(read_until_closed);
  RawServer full(nullptr, 0);
  full.fill_backlog();
  struct Case {
    std::string_view name;
    std::string url;
    std::string_view detail;
  };
  const Case kCases[] = {
      {"accepts and never answers", silent.url() + "/api/machines", "operation timed out"},
      {"never accepts", full.url() + "/api/machines", "connection timed out"},
      {"accepts, never shakes hands", "https" + silent.url().substr(4) + "/api/machines", "connection timed out"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const auto outcome = perform(get(c.url, "tok"));
    ASSERT_FALSE(outcome.ok());
    EXPECT_EQ(outcome.error(), "error sending request for url (" + c.url + "): " + std::string(c.detail));
  }
}

TEST(HttpClient, AnswerPastTheBodyLimitIsRefusedWhileArriving) {
  const ScopedLimits limits({.max_body = 1000});
  const std::string kTooLarge = "error decoding response body: answer too large";

  HttpServer server;
  server.answer(reply(200, std::string(1000, 'a')));
  const auto at_limit = perform(get(server.url()));
  ASSERT_TRUE(at_limit.ok()) << at_limit.error();
  EXPECT_EQ(at_limit->body.size(), 1000u);

  server.answer(reply(200, std::string(1001, 'a')));
  const auto announced = perform(get(server.url()));
  ASSERT_FALSE(announced.ok());
  EXPECT_EQ(announced.error(), kTooLarge);

  // No length announced and no end: the call ends only if reading stops at the limit.
  RawServer endless([](int connection) {
    const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\n\r\n";
    ::send(connection, head.data(), head.size(), MSG_NOSIGNAL);
    const std::string chunk(64 * 1024, '[');
    while (::send(connection, chunk.data(), chunk.size(), MSG_NOSIGNAL) > 0) {
    }
  });
  const auto streamed = perform(get(endless.url()));
  ASSERT_FALSE(streamed.ok());
  EXPECT_EQ(streamed.error(), kTooLarge);
}

TEST(HttpJson, RecordsRejectRepeatedKnownMembersAndMembersOfAnotherKind) {
  struct Case {
    std::string_view body;
    bool readable;
  };
  constexpr Case kCases[] = {
      {R"({"token":"a","user_id":"u"})", true},
      {R"({"token":"a","token":"b"})", false},
      {R"({"token":"a","x":1,"x":2})", true},                     // unknown members may repeat
      {R"({"extra":{"token":"a","token":"b"},"token":"c"})", true},  // nested objects are no records
      {R"([{"token":"a"},{"token":"b"}])", true},
      {R"([{"token":"a"},{"token":"b","token":"c"}])", false},
      {R"({"token":"a"} trailing)", false},
      {"", false},
      {"<html></html>", false},
      {R"({"token":"\ud800"})", false},
      // A kept member of another kind than it allows is refused as it starts.
      {R"({"token":["a"]})", false},
      {R"({"token":{"a":1}})", false},
      {R"({"token":1})", false},
      {R"({"token":null})", false},
      {R"([{"token":"a"},{"user_id":[[[]]]}])", false},
      {R"({"user_id":"u","extra":[[{"token":1}]],"token":"a"})", true},  // objects inside records are no records
      {R"([{"token":"a"},7,[{"token":"b"}]])", true},                    // elements that are no records
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.body);
    EXPECT_EQ(velmora::net::parse_records(c.body, {"token", "user_id"}).has_value(), c.readable);
  }
  // Only the records are built: other elements stand as null, other members are left out.
  const auto parsed = velmora::net::parse_records(R"([{"token":"a","x":[1]},7,[{"token":"b"}]])", {"token"});
  ASSERT_TRUE(parsed.has_value());
  EXPECT_EQ(parsed->dump(), R"([{"token":"a"},null,null])");
  // Kinds other than a string are given per member.
  using velmora::net::kJsonBoolean, velmora::net::kJsonNull, velmora::net::kJsonString;
  const std::initializer_list<velmora::net::RecordMember> kinds = {{"on", kJsonBoolean}, {"seen", kJsonString | kJsonNull}};
  EXPECT_TRUE(velmora::net::parse_records(R"({"on":true,"seen":null})", kinds));
  EXPECT_TRUE(velmora::net::parse_records(R"({"on":false,"seen":"t"})", kinds));
  EXPECT_FALSE(velmora::net::parse_records(R"({"on":"true"})", kinds));
  EXPECT_FALSE(velmora::net::parse_records(R"({"seen":false})", kinds));
}

TEST(HttpJson, DeepNestingIsRefusedBeforeParsing) {
  const auto nested = [](std::size_t depth, std::string_view open, std::string_view inner, std::string_view close) {
    std::string text;
    for (std::size_t i = 0; i < depth; ++i) text += open;
    text += inner;
    for (std::size_t i = 0; i < depth; ++i) text += close;
    return text;
  };
  using velmora::net::kMaxJsonDepth;
  struct Case {
    std::string name;
    std::string body;
    bool readable;
  };
  const Case kCases[] = {
      {"at the limit", nested(kMaxJsonDepth - 1, "[", R"({"token":"a"})", "]"), true},
      {"one past it", nested(kMaxJsonDepth, "[", R"({"token":"a"})", "]"), false},
      {"brackets inside strings do not count", R"({"token":")" + std::string(1000, '[') + R"("})", true},
      {"half a megabyte of arrays", nested(250'000, "[", "", "]"), false},
      {"objects in arrays", nested(80'000, R"([{"token":"a","x":)", "1", "}]"), false},
      {"never closed", std::string(500'000, '['), false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(velmora::net::parse_records(c.body, {"token"}).has_value(), c.readable);
    if (!c.readable) {
      EXPECT_FALSE(velmora::net::error_member(R"({"error":"e","x":)" + c.body + "}"));
    }
  }
}

TEST(HttpJson, AnswersAreReadOffTheCallersThread) {
  // One thread runs the caller's context. The read waits for a handler posted there after it:
  // it gets it only if it runs elsewhere; on the caller's thread it would wait out the bound.
  asio::io_context context;
  std::promise<void> caller_free;
  auto freed = caller_free.get_future();
  std::optional<bool> outcome;
  asio::co_spawn(context, velmora::test::keep_outcome(velmora::net::read_aside([&freed] {
                   return freed.wait_for(velmora::test::kRunBound / 2) == std::future_status::ready;
                 }),
                                                      outcome),
                 [](std::exception_ptr) {});
  asio::post(context, [&caller_free] { caller_free.set_value(); });
  context.run_for(velmora::test::kRunBound);
  ASSERT_TRUE(outcome.has_value());
  EXPECT_TRUE(*outcome);
}

// Wide and deep answers up to the size cap are read whole, and one fault at their very end still
// makes them unreadable (the reader's time on them is measured in bench/http_json_bench).
TEST(HttpJson, WideAndDeepAnswersStayStrictToTheirLastByte) {
  const std::string kRepeated = R"({"id":"a","id":"b"})";
  const std::string kTooDeep = velmora::test::nested_array(velmora::net::kMaxJsonDepth);
  for (const auto& shape : velmora::test::wide_and_deep_answers()) {
    SCOPED_TRACE(shape.name);
    const std::string open = shape.body.substr(0, shape.body.size() - 1);
    struct Case {
      std::string_view name;
      std::string body;
      bool records;  // readable as records with the member "id"
      bool error;    // an "error" member after it is found
    };
    const Case kCases[] = {
        {"as it is", shape.body, true, true},
        {"a last record gives a member twice", open + "," + kRepeated + "]", false, true},
        {"a last element one level too deep", open + "," + kTooDeep + "]", false, false},
        {"cut short", open, false, false},
        {"trailing garbage", shape.body + "x", false, false},
    };
    for (const auto& c : kCases) {
      SCOPED_TRACE(c.name);
      EXPECT_EQ(velmora::net::parse_records(c.body, {"id"}).has_value(), c.records);
      EXPECT_EQ(velmora::net::error_member(R"({"x":)" + c.body + R"(,"error":"e"})").has_value(), c.error);
    }
  }
}

TEST(HttpJson, ErrorMemberIsTakenOnlyWhenItIsAString) {
  struct Case {
    std::string_view body;
    std::optional<std::string_view> error;
  };
  constexpr Case kCases[] = {
      {R"({"error":"Invalid credentials"})", "Invalid credentials"},
      {R"({"error":"  spaced \"quoted\"  "})", "  spaced \"quoted\"  "},
      {R"({"error":42})", std::nullopt},
      {R"({"error":null})", std::nullopt},
      {R"({"message":"x"})", std::nullopt},
      {R"(["error"])", std::nullopt},
      {"<html>Bad Gateway</html>", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.body);
    const auto error = velmora::net::error_member(c.body);
    ASSERT_EQ(error.has_value(), c.error.has_value());
    if (error) {
      EXPECT_EQ(*error, *c.error);
    }
  }
}

}  // namespace
