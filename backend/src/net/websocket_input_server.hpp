#pragma once
// A WebSocket server on the loopback interface through which the page hands over input events.
// The window's script messages are answered by the GTK main loop, which waits on every frame it
// draws; this way a key or a pointer move reaches the backend through the engine's network
// process instead, without that wait.
//
// Only our page may use it: a connection must come from the page's origin and ask for the
// protocol name made for this launch, which only the page's script is given. Each binary message
// is one event's bytes and goes to `deliver`, in the order it arrived on its connection.
#include "base/bytes.hpp"

#include <boost/asio/any_io_executor.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace velmora::net {

struct InputServerOptions {
  // The Origin header our page sends ("app://localhost").
  std::string allowed_origin;
  // Far above any input event (a few dozen bytes); a connection that sends more is cut.
  std::size_t message_max = 1024;
  // Limit for reading the upgrade request and for the WebSocket handshake.
  std::chrono::steady_clock::duration handshake_timeout = std::chrono::seconds(5);
};

class WebSocketInputServer : public std::enable_shared_from_this<WebSocketInputServer> {
 public:
  using Deliver = std::function<void(Bytes event)>;

  // Listens on 127.0.0.1 at a port the system picks. Null when no port or no random protocol
  // name could be had; the page then keeps sending input through its script messages.
  static std::shared_ptr<WebSocketInputServer> start(boost::asio::any_io_executor executor,
                                                     InputServerOptions options, Deliver deliver);

  virtual ~WebSocketInputServer() = default;

  // "ws://127.0.0.1:<port>/input"
  virtual const std::string& url() const = 0;
  // The sub-protocol a connection must ask for: "velmora-input." and 64 hex digits. A secret.
  virtual const std::string& protocol() const = 0;
  virtual std::uint16_t port() const = 0;
  // Takes no new connection; those already open go on until their page closes them.
  virtual void stop() = 0;
};

}  // namespace velmora::net
