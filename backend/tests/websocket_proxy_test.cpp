// The stream through an HTTP CONNECT proxy on loopback: TLS to the relay inside the tunnel,
// Basic credentials from the variable, and a refusing or silent proxy as a plain error.
#include "net/websocket_client.hpp"

#include "base/base64.hpp"
#include "support/tls/test_ca.hpp"
#include "support/ws/client_runtime.hpp"
#include "support/ws/relay_server.hpp"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace velmora::net {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using ::testing::HasSubstr;
using ::testing::Not;

// Sets the proxy variables for one test and puts the old ones back; no_proxy is cleared, since
// the test run exempts loopback.
class ProxyEnvironment {
 public:
  explicit ProxyEnvironment(const std::string& proxy) {
    for (const char* name : kNames) {
      if (const char* value = std::getenv(name)) saved_.emplace_back(name, value);
      unsetenv(name);
    }
    setenv("http_proxy", proxy.c_str(), 1);
    setenv("https_proxy", proxy.c_str(), 1);
  }
  ~ProxyEnvironment() {
    for (const char* name : kNames) unsetenv(name);
    for (const auto& [name, value] : saved_) setenv(name.c_str(), value.c_str(), 1);
  }

 private:
  static constexpr const char* kNames[] = {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy",
                                           "ALL_PROXY",  "no_proxy",    "NO_PROXY"};
  std::vector<std::pair<std::string, std::string>> saved_;
};

// One-connection CONNECT proxy: answers `status`, and on 200 relays bytes both ways to the
// target. `status` 0: reads the request and never answers. With `raw`, it answers exactly that
// (nothing at all: it hangs up) and closes.
class LoopbackProxy {
 public:
  explicit LoopbackProxy(unsigned status, const char* raw = nullptr)
      : acceptor_(io_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {
    thread_ = std::thread([this, status, raw] { serve(status, raw); });
  }
  ~LoopbackProxy() {
    boost::system::error_code ignored;
    // A blocking call on another thread wakes on shutdown, not on close.
    client_.shutdown(tcp::socket::shutdown_both, ignored);
    upstream_.shutdown(tcp::socket::shutdown_both, ignored);
    if (!accepted_.load()) {
      tcp::socket wake(io_);
      wake.connect(acceptor_.local_endpoint(), ignored);
    }
    thread_.join();
  }

  unsigned short port() const { return acceptor_.local_endpoint().port(); }
  std::string request() {
    std::lock_guard lock(mutex_);
    return request_;
  }

 private:
  void serve(unsigned status, const char* raw) {
    boost::system::error_code ec;
    acceptor_.accept(client_, ec);
    accepted_ = true;
    if (ec) return;
    asio::streambuf head;
    const std::size_t size = asio::read_until(client_, head, "\r\n\r\n", ec);
    if (ec) return;
    {
      std::lock_guard lock(mutex_);
      request_.assign(asio::buffers_begin(head.data()), asio::buffers_begin(head.data()) + size);
    }
    if (raw) {
      asio::write(client_, asio::buffer(std::string_view(raw)), ec);
      client_.shutdown(tcp::socket::shutdown_both, ec);
      return;
    }
    if (status == 0) {
      char byte;
      client_.read_some(asio::buffer(&byte, 1), ec);  // until the client gives up
      return;
    }
    const std::string answer = "HTTP/1.1 " + std::to_string(status) + " Whatever\r\nContent-Length: 0\r\n\r\n";
    asio::write(client_, asio::buffer(answer), ec);
    if (status != 200) return;
    const std::string target = request().substr(8, request().find(' ', 8) - 8);  // after "CONNECT "
    upstream_.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"),
                                    static_cast<unsigned short>(std::stoi(target.substr(target.rfind(':') + 1)))), ec);
    if (ec) return;
    std::thread back([this] { pump(upstream_, client_); });
    pump(client_, upstream_);
    back.join();
  }

  static void pump(tcp::socket& from, tcp::socket& to) {
    char buffer[16384];
    boost::system::error_code ec;
    for (;;) {
      const std::size_t n = from.read_some(asio::buffer(buffer), ec);
      if (ec || !asio::write(to, asio::buffer(buffer, n), ec) || ec) break;
    }
    to.shutdown(tcp::socket::shutdown_both, ec);
  }

  asio::io_context io_;
  tcp::acceptor acceptor_;
  tcp::socket client_{io_};
  tcp::socket upstream_{io_};
  std::atomic<bool> accepted_{false};
  std::mutex mutex_;
  std::string request_;
  std::thread thread_;  // last: starts once the members above exist
};

std::string basic(std::string_view user_and_password) {
  return "Basic " + base64::encode(ByteView(reinterpret_cast<const std::uint8_t*>(user_and_password.data()), user_and_password.size()));
}

TEST(WebSocketProxyTest, TunnelsToTheRelayWithTlsInsideAndCredentials) {
  const test::TestPki& pki = test::test_pki();
  test::RelayServer relay({.tls = &pki.localhost});
  LoopbackProxy proxy(200);
  ProxyEnvironment env("http://al%40ce:p%3Ass@127.0.0.1:" + std::to_string(proxy.port()));
  test::ClientRuntime client;
  const std::string target = "localhost:" + std::to_string(relay.port());
  auto connected = client.run(connect_websocket("wss://" + target + "/ws/viewer?token=SECRET"), "connect");
  ASSERT_TRUE(connected.ok()) << connected.error();
  auto peer = relay.accept();
  ASSERT_TRUE(peer);
  const std::string request = proxy.request();
  EXPECT_THAT(request, ::testing::StartsWith("CONNECT " + target + " HTTP/1.1\r\n"));
  EXPECT_THAT(request, HasSubstr("Proxy-Authorization: " + basic("al@ce:p:ss") + "\r\n"));
  EXPECT_THAT(request, Not(HasSubstr("SECRET")));
  (*connected)->close();
}

TEST(WebSocketProxyTest, ARefusingOrSilentProxyIsAPlainErrorWithoutCredentials) {
  struct Case {
    unsigned status;
    const char* user_info;
    const char* error;  // after "the proxy 127.0.0.1:<port> "
    const char* raw = nullptr;
  };
  const Case cases[] = {
      {407, "", "asks for credentials (status 407)"},
      {407, "al%40ce:p%3Ass@", "did not accept the credentials (status 407)"},
      {403, "", "refused the connection (status 403)"},
      {0, "", "did not open the tunnel in time"},
      {0, "", "gave no usable answer: end of stream", ""},
      {0, "", "sent data before the tunnel opened", "HTTP/1.1 200 Connection established\r\n\r\nEARLY"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    LoopbackProxy proxy(c.status, c.raw);
    const std::string authority = "127.0.0.1:" + std::to_string(proxy.port());
    ProxyEnvironment env(std::string("http://") + c.user_info + authority);
    test::ClientRuntime client;
    ConnectOptions options;
    options.handshake_timeout = std::chrono::milliseconds(500);
    auto connected = client.run(connect_websocket("ws://relay.invalid:9/ws/viewer", options), "connect");
    ASSERT_FALSE(connected.ok());
    EXPECT_EQ(connected.error(), "the proxy " + authority + " " + c.error);
    EXPECT_THAT(connected.error(), Not(HasSubstr("p:ss")));
  }
}

}  // namespace
}  // namespace velmora::net
