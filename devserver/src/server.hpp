#pragma once
// The development server: one listening socket serving the HTTP API and the relay.
// Network work runs on one thread (so a session's coroutines share state without locks);
// password hashing and video encoding run on a small pool beside it.
#include "accounts.hpp"
#include "agent.hpp"
#include "http_api.hpp"
#include "options.hpp"
#include "relay.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/beast/core/tcp_stream.hpp>

#include <optional>

namespace velmora::devserver {

class DevServer {
 public:
  explicit DevServer(Options options);
  ~DevServer();
  DevServer(const DevServer&) = delete;
  DevServer& operator=(const DevServer&) = delete;

  // Loads accounts and the clip, makes the demo account, binds and listens.
  Status start();
  std::uint16_t port() const { return port_; }
  // Serves until stop(), SIGINT or SIGTERM.
  void run();
  // Safe from any thread.
  void stop();

  AccountStore& accounts() { return store_; }

 private:
  boost::asio::awaitable<void> accept_loop();
  boost::asio::awaitable<void> serve_connection(boost::beast::tcp_stream stream);

  const Options options_;
  AccountStore store_;
  HttpApi api_;
  AgentContext agent_context_;
  ActiveViewers viewers_;
  RelayContext relay_context_;
  boost::asio::io_context io_{1};
  boost::asio::thread_pool work_{2};
  boost::asio::ip::tcp::acceptor acceptor_{io_};
  boost::asio::signal_set signals_{io_};
  std::uint16_t port_ = 0;
};

}  // namespace velmora::devserver
