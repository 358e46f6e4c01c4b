#pragma once
// The stream's way through a proxy: an HTTP CONNECT tunnel to the relay, opened on a TCP
// connection to the proxy; TLS and the WebSocket upgrade then run inside it.
#include "base/result.hpp"
#include "net/proxy.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/beast/core/tcp_stream.hpp>

#include <string_view>

namespace velmora::net {

// Asks the proxy on `stream` for a tunnel to host:port (host without brackets), with Basic
// credentials when the proxy has a user. Bounded by the stream's expiry. The error names the
// proxy and its answer, never the credentials.
boost::asio::awaitable<Status> open_tunnel(boost::beast::tcp_stream& stream, const ProxyChoice& proxy,
                                           std::string_view host, std::string_view port);

}  // namespace velmora::net
