#pragma once
// A WebSocket server on the loopback interface for our page's two hot paths. The window's script
// messages and its `app://` responses are served by the GTK main loop, which waits on every
// frame it draws; through this server the bytes go by the engine's network process instead.
//
//   /input   the page sends input events: each binary message is one event's bytes, handed to
//            `input` in the order it arrived on its connection. Nothing is sent back.
//   /stream  the page reads the live stream: the connection becomes a sink for a page feed
//            (each batch one binary message of records), and each 8-byte binary message from
//            the page (u64 little-endian) says how many more bytes of it the page has taken.
//            The feed's end closes the connection normally.
//
// Only our page may use it: a connection must come from the page's origin and ask for the
// protocol name made for this launch, which only the page's script is given.
#include "base/bytes.hpp"
#include "session/feed_sink.hpp"

#include <boost/asio/any_io_executor.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace velmora::net {

struct PageServerOptions {
  // The Origin header our page sends ("app://localhost").
  std::string allowed_origin;
  // Far above any input event (a few dozen bytes); a connection that sends more is cut.
  std::size_t message_max = 1024;
  // Limit for reading the upgrade request and for the WebSocket handshake.
  std::chrono::steady_clock::duration handshake_timeout = std::chrono::seconds(5);
  // An open connection on which nothing comes from the page for half this time is pinged; when
  // still nothing (not even the pong) has come by the full time, it is cut, and a write the page
  // stopped taking ends with it.
  std::chrono::steady_clock::duration idle_timeout = std::chrono::seconds(15);
};

struct PageServerHandlers {
  std::function<void(Bytes event)> input;
  // A page asks for the live stream through `sink`; returns what takes the page's read reports.
  std::function<std::function<void(std::uint64_t bytes)>(std::shared_ptr<FeedSink> sink)> open_stream;
};

class WebSocketPageServer {
 public:
  // Listens on 127.0.0.1 at a port the system picks. Null when no port or no random protocol
  // name could be had; the page then uses its script messages and its stream response.
  static std::shared_ptr<WebSocketPageServer> start(boost::asio::any_io_executor executor, PageServerOptions options,
                                                    PageServerHandlers handlers);

  virtual ~WebSocketPageServer() = default;

  // "ws://127.0.0.1:<port>"; the paths above go after it.
  virtual const std::string& origin() const = 0;
  // The sub-protocol a connection must ask for: "velmora-page." and 64 hex digits. A secret.
  virtual const std::string& protocol() const = 0;
  virtual std::uint16_t port() const = 0;
  // Takes no new connection; those already open go on until their page closes them.
  virtual void stop() = 0;
};

}  // namespace velmora::net
