#include "net/websocket_client.hpp"

#include "support/tls/test_ca.hpp"
#include "support/ws/client_runtime.hpp"
#include "support/ws/relay_server.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <future>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace velmora::net {
namespace {

using namespace std::chrono_literals;
using test::ClientRuntime;
using test::PeerItem;
using test::RelayServer;
using Kind = ReadItem::Kind;
using ::testing::HasSubstr;
using ::testing::Not;

class WebSocketClientTest : public ::testing::Test {
 protected:
  using Connection = std::shared_ptr<WebSocketConnection>;

  Result<Connection> connect(const std::string& url, ConnectOptions options = {}) {
    return client_.run(connect_websocket(url, options), "connect");
  }

  Connection connect_to(RelayServer& relay, ConnectOptions options = {}) {
    auto connected = connect("ws://127.0.0.1:" + std::to_string(relay.port()) + "/stream", options);
    if (!connected.ok()) throw std::runtime_error("connect failed: " + connected.error());
    return std::move(connected).value();
  }

  ReadItem read(const Connection& connection) { return client_.run(connection->read(), "read"); }

  // Reads as the reader task does: from a coroutine on the connection's strand.
  ReadItem read_on_strand(const Connection& connection) {
    auto future = boost::asio::co_spawn(connection->strand(), connection->read(), boost::asio::use_future);
    return test::wait_bounded(future, "read on strand");
  }

  ClientRuntime client_;
};

TEST_F(WebSocketClientTest, ReadsEachKindOfItem) {
  RelayServer relay;
  auto connection = connect_to(relay);
  auto peer = relay.accept();
  EXPECT_EQ(peer->target(), "/stream");

  const Bytes large(3 << 20, 0xAB);
  const Bytes messages[] = {Bytes{1, 2, 3}, Bytes{}, large};
  for (const Bytes& message : messages) peer->send(message);
  peer->send_text("text");

  for (const Bytes& message : messages) {
    SCOPED_TRACE(message.size());
    ReadItem item = read_on_strand(connection);
    ASSERT_EQ(item.kind, Kind::kBinary);
    EXPECT_EQ(item.data, message);
  }
  EXPECT_EQ(read(connection).kind, Kind::kText);  // from outside the strand too
  // The viewer answers a close frame while reading; the relay's close waits for that answer.
  auto closing = client_.spawn(connection->read());
  peer->close();
  EXPECT_EQ(test::wait_bounded(closing, "read of the close").kind, Kind::kClosed);
  EXPECT_EQ(read(connection).kind, Kind::kEnded);
}

TEST_F(WebSocketClientTest, BrokenConnectionIsAFailureWithTheTransportText) {
  for (const bool reset : {false, true}) {
    SCOPED_TRACE(reset ? "reset" : "orderly");
    RelayServer relay;
    auto connection = connect_to(relay);
    auto peer = relay.accept();
    peer->break_connection(reset);
    const ReadItem item = read_on_strand(connection);
    EXPECT_EQ(item.kind, Kind::kFailed);
    EXPECT_FALSE(item.error.empty());
    EXPECT_FALSE(connection->send_binary(Bytes{1}).ok());
  }
}

TEST_F(WebSocketClientTest, PeerThatStopsAnsweringEndsTheRead) {
  RelayServer relay;
  auto connection = connect_to(relay, {.idle_timeout = 300ms});
  // The relay answers pings only while it reads, and this one never reads: TCP stays open,
  // nothing comes back. The read must end on its own, like a broken connection.
  auto peer = relay.accept();
  const ReadItem item = read_on_strand(connection);
  EXPECT_EQ(item.kind, Kind::kFailed);
  EXPECT_FALSE(item.error.empty());
  EXPECT_FALSE(connection->send_binary(Bytes{1}).ok());
}

TEST_F(WebSocketClientTest, MessageOverTheLimitFailsTheRead) {
  RelayServer relay;
  auto connection = connect_to(relay, {.read_message_max = 1024});
  auto peer = relay.accept();
  peer->send(Bytes(1024, 1));
  peer->send(Bytes(1025, 2));
  EXPECT_EQ(read_on_strand(connection).data.size(), 1024u);
  const ReadItem item = read_on_strand(connection);
  EXPECT_EQ(item.kind, Kind::kFailed);
  EXPECT_THAT(item.error, HasSubstr("limit"));
}

TEST_F(WebSocketClientTest, DefaultLimitIsSixteenMebibytes) {
  RelayServer relay;
  auto connection = connect_to(relay);
  auto peer = relay.accept();
  const std::size_t limit = std::size_t{16} << 20;
  auto at_limit = client_.spawn(connection->read());
  peer->send(Bytes(limit, 1));
  EXPECT_EQ(test::wait_bounded(at_limit, "read at the limit").data.size(), limit);
  auto over = boost::asio::co_spawn(connection->strand(), connection->read(), boost::asio::use_future);
  peer->send(Bytes(limit + 1, 2));
  EXPECT_EQ(test::wait_bounded(over, "read over the limit").kind, Kind::kFailed);
}

TEST_F(WebSocketClientTest, UpgradeRefusedAsUnauthorizedSaysSo) {
  RelayServer relay({.refuse_status = 401});
  auto connected = connect("ws://127.0.0.1:" + std::to_string(relay.port()) + "/x?token=SECRET");
  ASSERT_FALSE(connected.ok());
  EXPECT_EQ(connected.error(), "Unauthorized (401)");
}

TEST_F(WebSocketClientTest, SendsBinaryAndAnEmptyCloseFrame) {
  RelayServer relay;
  auto connection = connect_to(relay);
  auto peer = relay.accept();

  // The stream is read on its strand all the while, as in a real session.
  auto reading = boost::asio::co_spawn(connection->strand(), connection->read(), boost::asio::use_future);
  const Bytes messages[] = {Bytes{9, 8, 7}, Bytes{}, Bytes(70000, 5)};
  for (const Bytes& message : messages) {
    ASSERT_TRUE(connection->send_binary(message).ok());
    const PeerItem item = peer->read();
    ASSERT_EQ(item.kind, PeerItem::Kind::kBinary);
    EXPECT_EQ(item.data, message);
  }
  EXPECT_FALSE(connection->closing());
  connection->close();
  EXPECT_TRUE(connection->closing());
  const PeerItem close = peer->read();
  EXPECT_EQ(close.kind, PeerItem::Kind::kClosed);
  EXPECT_TRUE(close.close_frame_empty);
  // The peer's answer ends the pending read as a close, not as a failure.
  EXPECT_EQ(test::wait_bounded(reading, "pending read").kind, Kind::kClosed);
  connection->close();  // a second close is harmless
  EXPECT_FALSE(connection->send_binary(Bytes{1}).ok());
  EXPECT_EQ(read(connection).kind, Kind::kClosed);
}

// A stop just after a message went out: the peer has the whole message, but the write's
// completion may not have run yet, so the write still counts as in flight. The close frame
// follows it rather than a cut.
TEST_F(WebSocketClientTest, ACloseJustBehindAWriteStillEndsWithTheCloseFrame) {
  for (int round = 0; round < 100; ++round) {
    SCOPED_TRACE(round);
    RelayServer relay;
    auto connection = connect_to(relay);
    auto peer = relay.accept();
    auto reading = boost::asio::co_spawn(connection->strand(), connection->read(), boost::asio::use_future);
    const Bytes message(70000, 5);
    ASSERT_TRUE(connection->send_binary(message).ok());
    ASSERT_EQ(peer->read().kind, PeerItem::Kind::kBinary);
    connection->close();
    const PeerItem close = peer->read();
    ASSERT_EQ(close.kind, PeerItem::Kind::kClosed);
    EXPECT_TRUE(close.close_frame_empty);
    EXPECT_EQ(test::wait_bounded(reading, "pending read").kind, Kind::kClosed);
  }
}

TEST_F(WebSocketClientTest, SendsFromManyThreadsArriveWholeAndInEachSendersOrder) {
  constexpr int kSenders = 4;
  constexpr int kEach = 200;
  RelayServer relay;
  auto connection = connect_to(relay);
  auto peer = relay.accept();
  std::vector<std::thread> senders;
  for (int sender = 0; sender < kSenders; ++sender) {
    senders.emplace_back([&connection, sender] {
      for (int i = 0; i < kEach; ++i) {
        // All of them together fit in the send queue, so none is refused.
        Bytes message(3 + (i % 5) * 60, static_cast<std::uint8_t>(sender));
        message[1] = static_cast<std::uint8_t>(i);
        message[2] = static_cast<std::uint8_t>(i >> 8);
        EXPECT_TRUE(connection->send_binary(std::move(message)).ok());
      }
    });
  }
  for (auto& sender : senders) sender.join();
  std::array<int, kSenders> next{};
  for (int received = 0; received < kSenders * kEach; ++received) {
    const Bytes message = peer->read_binary();
    ASSERT_GE(message.size(), 3u);
    const int sender = message[0];
    ASSERT_LT(sender, kSenders);
    const int index = message[1] | (message[2] << 8);
    ASSERT_EQ(index, next[sender]) << "sender " << sender;
    ASSERT_EQ(message.size(), 3u + (index % 5) * 60u);
    EXPECT_TRUE(std::all_of(message.begin() + 3, message.end(), [&](std::uint8_t b) { return b == sender; }));
    ++next[sender];
  }
}

// More than any loopback socket takes in (send and receive buffers together): a peer that
// reads nothing leaves its write unfinished for good.
const Bytes& beyond_socket_buffers() {
  static const Bytes message(std::size_t{64} << 20, 0x02);
  return message;
}

TEST_F(WebSocketClientTest, PeerThatStopsReadingCannotHoldASenderOrTheClose) {
  // The relay's flood runs on its own thread until the relay goes: the peers outlive it.
  std::vector<std::shared_ptr<test::AgentPeer>> peers;
  for (const bool close : {false, true}) {
    SCOPED_TRACE(close ? "closed by us" : "left to the write limit");
    RelayServer relay;
    // The write limit is short here, the idle limit long: only the write limit can end it,
    // and the flood arriving all the while must not renew it.
    auto connection = connect_to(relay, {.idle_timeout = 600s, .write_timeout = close ? 600s : 300ms});
    auto peer = peers.emplace_back(relay.accept());
    auto reading = client_.spawn([](Connection connection) -> boost::asio::awaitable<ReadItem> {
      for (;;) {
        ReadItem item = co_await boost::asio::co_spawn(connection->strand(), connection->read(),
                                                       boost::asio::use_awaitable);
        if (item.kind != Kind::kBinary) co_return item;
      }
    }(connection));
    static const Bytes flood_message(1000, 0x01);
    (void)peer->send_stream([]() -> std::optional<ByteView> { return ByteView(flood_message); });
    // A message alone is taken however large; behind one that cannot be written, even a
    // small one is refused at once.
    ASSERT_TRUE(connection->send_binary(beyond_socket_buffers()).ok());
    EXPECT_EQ(connection->send_binary(Bytes{1}).error(), "too much data waiting to be sent");

    if (close) connection->close();  // with a write stuck: cut, no close frame behind it
    const ReadItem end = test::wait_bounded(reading, "end of the read");
    if (close) {
      EXPECT_EQ(end.kind, Kind::kClosed);
    } else {
      EXPECT_EQ(end.kind, Kind::kFailed);
      EXPECT_EQ(end.error, "write timed out");
      EXPECT_EQ(connection->send_binary(Bytes{1}).error(), "write timed out");
    }
  }
}

TEST_F(WebSocketClientTest, HandshakesThatNeverFinishTimeOut) {
  const test::TestPki& pki = test::test_pki();
  struct Case {
    const char* name;
    RelayServer::Options relay;
    const char* scheme;
  };
  const Case cases[] = {
      {"silent TCP", {.silent = true}, "ws"},
      {"silent TCP, TLS expected", {.silent = true}, "wss"},
      {"WebSocket upgrade never answered", {.hold_handshake = true}, "ws"},
      {"WebSocket upgrade never answered over TLS", {.tls = &pki.localhost, .hold_handshake = true}, "wss"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RelayServer relay(c.relay);
    const std::string url =
        std::string(c.scheme) + "://localhost:" + std::to_string(relay.port()) + "/ws?token=SECRET";
    auto connected = connect(url, {.handshake_timeout = 300ms});
    ASSERT_FALSE(connected.ok());
    EXPECT_EQ(connected.error(), "Connection timed out");
    EXPECT_EQ(relay.connection_count(), 1u);
  }
}

TEST_F(WebSocketClientTest, TlsChecksChainAndHostName) {
  for (const test::TlsCase& c : test::tls_cases()) {
    SCOPED_TRACE(c.name);
    RelayServer relay({.tls = c.identity});
    auto connected =
        connect("wss://" + std::string(c.host) + ":" + std::to_string(relay.port()) + "/x?token=SECRET");
    if (!c.refused_for.empty()) {
      ASSERT_FALSE(connected.ok());
      EXPECT_EQ(connected.error(), "SSL certificate problem: " + std::string(c.refused_for));
      EXPECT_THAT(connected.error(), Not(HasSubstr("SECRET")));
      continue;
    }
    ASSERT_TRUE(connected.ok()) << connected.error();
    auto peer = relay.accept();
    ASSERT_TRUE(connected.value()->send_binary(Bytes{4, 2}).ok());
    EXPECT_EQ(peer->read_binary(), (Bytes{4, 2}));
    peer->send(Bytes{7});
    EXPECT_EQ(read_on_strand(connected.value()).data, Bytes{7});
  }
}

}  // namespace
}  // namespace velmora::net
