#include "net/websocket_page_server.hpp"

#include "support/ws/client_runtime.hpp"

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/time.h>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace velmora::net {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using asio::ip::tcp;
using namespace std::chrono_literals;

constexpr const char* kOrigin = "app://localhost";

// What the server handed on, in order.
class Delivered {
 public:
  std::function<void(Bytes)> sink() {
    return [this](Bytes event) {
      std::lock_guard lock(mutex_);
      events_.push_back(std::move(event));
      changed_.notify_all();
    };
  }

  std::vector<Bytes> wait_for(std::size_t count) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, test::kWaitBound, [&] { return events_.size() >= count; });
    return events_;
  }

  std::size_t count() {
    std::lock_guard lock(mutex_);
    return events_.size();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Bytes> events_;
};

// A blocking client whose every read and write gives up after the test's bound.
tcp::socket connected_socket(asio::io_context& io, std::uint16_t port) {
  tcp::socket socket(io);
  socket.connect(tcp::endpoint(asio::ip::address_v4::loopback(), port));
  const timeval bound{static_cast<time_t>(test::kWaitBound.count()), 0};
  setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
  setsockopt(socket.native_handle(), SOL_SOCKET, SO_SNDTIMEO, &bound, sizeof bound);
  return socket;
}

struct Handshake {
  std::string target = "/input";
  std::optional<std::string> origin = kOrigin;
  std::optional<std::string> protocols;  // nothing: the server's own
};

class PageServerTest : public ::testing::Test {
 protected:
  void SetUp() override { server_ = start(); }
  void TearDown() override {
    if (server_) server_->stop();
  }

  std::shared_ptr<WebSocketPageServer> start(PageServerOptions options = {}) {
    if (options.allowed_origin.empty()) options.allowed_origin = kOrigin;
    PageServerHandlers handlers;
    handlers.input = delivered_.sink();
    handlers.open_stream = [this](std::shared_ptr<FeedSink> sink) {
      std::lock_guard lock(mutex_);
      sinks_.push_back(std::move(sink));
      changed_.notify_all();
      return [this](std::uint64_t bytes) {
        std::lock_guard lock(mutex_);
        reports_.push_back(bytes);
        changed_.notify_all();
      };
    };
    auto server = WebSocketPageServer::start(runtime_.io().get_executor(), options, std::move(handlers));
    if (!server) throw std::runtime_error("the page server did not start");
    return server;
  }

  // Waits until `ready` holds, under the lock; false when the test's bound passed first.
  template <class Ready>
  bool wait_until(Ready ready) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, test::kWaitBound, ready);
  }

  // Opens a connection; the error of a refused handshake otherwise.
  std::unique_ptr<websocket::stream<tcp::socket>> open(const Handshake& handshake, beast::error_code& error,
                                                        std::string* chosen = nullptr) {
    auto ws = std::make_unique<websocket::stream<tcp::socket>>(connected_socket(io_, server_->port()));
    ws->read_message_max(std::size_t{64} << 20);
    const std::string protocols = handshake.protocols.value_or(server_->protocol());
    ws->set_option(websocket::stream_base::decorator([&](websocket::request_type& request) {
      if (handshake.origin) request.set(http::field::origin, *handshake.origin);
      if (!protocols.empty()) request.set(http::field::sec_websocket_protocol, protocols);
    }));
    websocket::response_type answer;
    ws->handshake(answer, "127.0.0.1:" + std::to_string(server_->port()), handshake.target, error);
    if (chosen) *chosen = std::string(answer[http::field::sec_websocket_protocol]);
    return ws;
  }

  std::unique_ptr<websocket::stream<tcp::socket>> open_page_connection(const std::string& target = "/input") {
    beast::error_code error;
    auto ws = open({target, kOrigin, std::nullopt}, error);
    if (error) throw std::runtime_error("handshake refused: " + error.message());
    ws->binary(true);
    return ws;
  }

  test::ClientRuntime runtime_;
  asio::io_context io_;
  Delivered delivered_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::shared_ptr<FeedSink>> sinks_;
  std::vector<std::uint64_t> reports_;
  std::shared_ptr<WebSocketPageServer> server_;
};

TEST_F(PageServerTest, NamesALoopbackAddressAndAFreshSecretPerLaunch) {
  EXPECT_EQ(server_->origin(), "ws://127.0.0.1:" + std::to_string(server_->port()));
  EXPECT_EQ(server_->protocol().rfind("velmora-page.", 0), 0u);
  EXPECT_EQ(server_->protocol().size(), std::string("velmora-page.").size() + 64);
  auto other = start();
  EXPECT_NE(other->protocol(), server_->protocol());
  EXPECT_NE(other->port(), server_->port());
  other->stop();
}

TEST_F(PageServerTest, HandsOnEveryBinaryMessageInOrderAndSkipsText) {
  auto ws = open_page_connection();
  constexpr int kEvents = 2000;
  for (int i = 0; i < kEvents; ++i) {
    const std::uint8_t event[] = {7, static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i >> 8)};
    ws->write(asio::buffer(event));
    if (i == kEvents / 2) {
      ws->text(true);
      ws->write(asio::buffer(std::string("not an event")));
      ws->binary(true);
    }
  }
  const auto events = delivered_.wait_for(kEvents);
  ASSERT_EQ(events.size(), static_cast<std::size_t>(kEvents));
  for (int i = 0; i < kEvents; ++i) {
    ASSERT_EQ(events[i], (Bytes{7, static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i >> 8)})) << i;
  }
}

TEST_F(PageServerTest, RefusesEveryoneButOurPage) {
  const std::string right = server_->protocol();
  std::string one_off = right;
  one_off.back() = one_off.back() == '0' ? '1' : '0';
  const struct {
    const char* what;
    Handshake handshake;
  } cases[] = {
      // target, origin, protocols offered
      {"another origin", {"/input", "http://127.0.0.1:8080", right}},
      {"no origin", {"/input", std::nullopt, right}},
      {"an origin that only starts like ours", {"/input", std::string(kOrigin) + ".evil", right}},
      {"no protocol", {"/input", kOrigin, ""}},
      {"the protocol's prefix alone", {"/input", kOrigin, "velmora-page."}},
      {"a secret one digit off", {"/input", kOrigin, one_off}},
      {"the secret with more after it", {"/input", kOrigin, right + "0"}},
      {"another target", {"/feed", kOrigin, right}},
      {"the stream from another origin", {"/stream", "http://127.0.0.1:8080", right}},
      {"the stream without the secret", {"/stream", kOrigin, "chat"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    beast::error_code error;
    open(c.handshake, error);
    EXPECT_EQ(error, websocket::error::upgrade_declined);
  }

  // A plain request is no upgrade either.
  tcp::socket socket = connected_socket(io_, server_->port());
  http::request<http::empty_body> request{http::verb::get, "/input", 11};
  request.set(http::field::origin, kOrigin);
  http::write(socket, request);
  beast::flat_buffer buffer;
  http::response<http::string_body> answer;
  http::read(socket, buffer, answer);
  EXPECT_EQ(answer.result(), http::status::forbidden);
  EXPECT_EQ(delivered_.count(), 0u);
  EXPECT_TRUE(sinks_.empty());
}

TEST_F(PageServerTest, AnswersWithOurProtocolAmongSeveralOffered) {
  beast::error_code error;
  std::string chosen;
  open({"/input", kOrigin, "chat, " + server_->protocol() + " ,other"}, error, &chosen);
  ASSERT_FALSE(error) << error.message();
  EXPECT_EQ(chosen, server_->protocol());
}

TEST_F(PageServerTest, CutsAConnectionThatSendsMoreThanAnEvent) {
  auto ws = open_page_connection();
  const Bytes event(1024, 1);
  const Bytes too_big(1025, 2);
  ws->write(asio::buffer(event));
  ws->write(asio::buffer(too_big));
  beast::error_code error;
  beast::flat_buffer buffer;
  ws->read(buffer, error);  // the server's close frame
  EXPECT_EQ(error, websocket::error::closed);
  EXPECT_EQ(ws->reason().code, websocket::close_code::too_big);
  EXPECT_EQ(delivered_.wait_for(1).size(), 1u);
  EXPECT_EQ(delivered_.count(), 1u);
}

TEST_F(PageServerTest, TakesANewConnectionAfterThePageClosedItsLast) {
  auto first = open_page_connection();
  const std::uint8_t one[] = {1};
  first->write(asio::buffer(one));
  first->close(websocket::close_code::going_away);
  auto second = open_page_connection();
  const std::uint8_t two[] = {2};
  second->write(asio::buffer(two));
  EXPECT_EQ(delivered_.wait_for(2), (std::vector<Bytes>{{1}, {2}}));
}

TEST_F(PageServerTest, DropsAConnectionThatNeverAsks) {
  server_->stop();
  PageServerOptions options;
  options.handshake_timeout = 200ms;
  server_ = start(options);
  tcp::socket socket = connected_socket(io_, server_->port());
  char byte = 0;
  boost::system::error_code error;
  socket.read_some(asio::buffer(&byte, 1), error);  // returns when the server lets go
  EXPECT_EQ(error, asio::error::eof);
}

TEST_F(PageServerTest, TakesNoConnectionOnceStopped) {
  server_->stop();
  const std::uint16_t port = server_->port();
  for (int attempt = 0; attempt < 100; ++attempt) {
    tcp::socket socket(io_);
    boost::system::error_code error;
    socket.connect(tcp::endpoint(asio::ip::address_v4::loopback(), port), error);
    if (error == asio::error::connection_refused) return;
    std::this_thread::sleep_for(10ms);
  }
  ADD_FAILURE() << "the port still takes connections";
}

// Writes `pieces` as one write of the feed's sink, from the runtime like the feed does.
bool write_pieces(test::ClientRuntime& runtime, const std::shared_ptr<FeedSink>& sink, std::vector<Bytes> pieces) {
  std::vector<asio::const_buffer> buffers;
  for (const Bytes& piece : pieces) buffers.emplace_back(piece.data(), piece.size());
  auto written = runtime.spawn(sink->write(buffers));
  return test::wait_bounded(written, "the sink's write");
}

TEST_F(PageServerTest, AStreamConnectionCarriesEachWriteAsOneMessageAndTakesThePagesReports) {
  auto ws = open_page_connection("/stream");
  ASSERT_TRUE(wait_until([&] { return sinks_.size() == 1; }));
  const auto sink = sinks_[0];
  EXPECT_TRUE(sink->is_open());
  ASSERT_TRUE(write_pieces(runtime_, sink, {{1, 2}, {3}, {}, {4, 5, 6}}));
  ASSERT_TRUE(write_pieces(runtime_, sink, {Bytes(300000, 9)}));
  beast::flat_buffer buffer;
  ws->read(buffer);
  EXPECT_TRUE(ws->got_binary());
  EXPECT_EQ(beast::buffers_to_string(buffer.data()), std::string("\x01\x02\x03\x04\x05\x06"));
  buffer.consume(buffer.size());
  ws->read(buffer);
  EXPECT_EQ(buffer.size(), 300000u);

  // The page's reports: u64 little-endian; anything else is not one.
  const std::uint8_t report[8] = {0x00, 0x00, 0x01, 0, 0, 0, 0, 0x01};
  ws->write(asio::buffer(report));
  ws->write(asio::buffer(report, 4));
  ws->write(asio::buffer(report));
  ASSERT_TRUE(wait_until([&] { return reports_.size() >= 2; }));
  EXPECT_EQ(reports_, (std::vector<std::uint64_t>{0x0100000000010000, 0x0100000000010000}));

  // The feed's end closes the connection normally, which the page reads as the stream's end.
  sink->close();
  EXPECT_FALSE(sink->is_open());
  beast::error_code error;
  ws->read(buffer, error);
  EXPECT_EQ(error, websocket::error::closed);
  EXPECT_EQ(ws->reason().code, websocket::close_code::normal);
}

TEST_F(PageServerTest, AFeedClosingDuringAWriteStillDeliversThatWriteWhole) {
  auto ws = open_page_connection("/stream");
  ASSERT_TRUE(wait_until([&] { return sinks_.size() == 1; }));
  const auto sink = sinks_[0];
  // Larger than the socket buffers take, so the write is still going on when the close comes.
  const Bytes big(8u << 20, 7);
  std::vector<asio::const_buffer> buffers{asio::buffer(big)};
  auto written = runtime_.spawn(sink->write(buffers));
  std::this_thread::sleep_for(50ms);
  sink->close();
  beast::flat_buffer buffer;
  ws->read(buffer);
  EXPECT_EQ(buffer.size(), big.size());
  EXPECT_TRUE(test::wait_bounded(written, "the write"));
  beast::error_code error;
  ws->read(buffer, error);
  EXPECT_EQ(error, websocket::error::closed);
}

TEST_F(PageServerTest, APageThatStopsTakingIsCutAndTheWriteToItEnds) {
  server_->stop();
  PageServerOptions options;
  options.idle_timeout = 300ms;
  server_ = start(options);
  // Handshake done, then neither reads nor answers the server's pings.
  auto ws = open_page_connection("/stream");
  ASSERT_TRUE(wait_until([&] { return sinks_.size() == 1; }));
  const Bytes big(8u << 20, 7);
  std::vector<asio::const_buffer> buffers{asio::buffer(big)};
  auto written = runtime_.spawn(sinks_[0]->write(buffers));
  EXPECT_FALSE(test::wait_bounded(written, "the write to a page that stopped"));
  EXPECT_FALSE(sinks_[0]->is_open());
}

TEST_F(PageServerTest, APageThatLeavesEndsTheSinksWrites) {
  auto ws = open_page_connection("/stream");
  ASSERT_TRUE(wait_until([&] { return sinks_.size() == 1; }));
  const auto sink = sinks_[0];
  ws->close(websocket::close_code::going_away);
  for (int attempt = 0; attempt < 200 && sink->is_open(); ++attempt) std::this_thread::sleep_for(10ms);
  EXPECT_FALSE(sink->is_open());
  EXPECT_FALSE(write_pieces(runtime_, sink, {{1, 2, 3}}));
}

}  // namespace
}  // namespace velmora::net
