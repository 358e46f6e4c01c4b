/*
 * Sends one CONNECT request over an already connected stream and judges the proxy's reply from its
 * header alone. A failed write, a failed read, a refusing status or early bytes each end the
 * coroutine with an error of their own. On success the stream stands just past the reply header,
 * ready for the caller's next protocol layer.
 */
#include "net/websocket_tunnel.hpp"

#include "base/base64.hpp"
#include "base/failures.hpp"
#include "base/host_port.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include <openssl/crypto.h>

#include <string>

namespace velmora::net {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;

// Makes co_await hand back the error code as the first tuple element instead of throwing, so the
// write and the read can each be checked in place.
constexpr auto kAsTuple = asio::as_tuple(asio::use_awaitable);

// Holds the encoded credentials and wipes them when done.
struct Secret {
  std::string text;
  // Unlike a plain memset just before destruction, OPENSSL_cleanse is not optimised away.
  ~Secret() { OPENSSL_cleanse(text.data(), text.size()); }
};

}  // namespace

asio::awaitable<Status> open_tunnel(beast::tcp_stream& stream, const ProxyChoice& proxy, std::string_view host,
                                    std::string_view port) {
  // An IPv6 host needs brackets to keep its colons apart from the port's: ::1 and 443 give
  // [::1]:443.
  const std::string target = bracketed_host(host) + ":" + std::string(port);
  http::request<http::empty_body> request{http::verb::connect, target, 11};
  request.set(http::field::host, target);
  request.set(http::field::user_agent, "Velmora");
  if (!proxy.user.empty()) {
    Secret plain{proxy.user + ":" + proxy.password};
    Secret header{"Basic " + base64::encode(ByteView(reinterpret_cast<const std::uint8_t*>(plain.text.data()), plain.text.size()))};
    request.set(http::field::proxy_authorization, header.text);
  }
  auto [write_ec, written] = co_await http::async_write(stream, request, kAsTuple);
  request.clear();
  if (write_ec) co_return fail(proxy_unreachable(proxy, write_ec.message()));

  beast::flat_buffer buffer;
  http::response_parser<http::empty_body> parser;
  parser.skip(true);  // a tunnel's answer has no body; a refusal's body is of no use
  auto [read_ec, read] = co_await http::async_read_header(stream, buffer, parser, kAsTuple);
  if (read_ec == beast::error::timeout) co_return fail(Failure::kProxyTimedOut, {proxy.authority()});
  if (read_ec) co_return fail(Failure::kProxyBadAnswer, {proxy.authority(), read_ec.message()});
  const unsigned status = parser.get().result_int();
  if (status < 200 || status > 299) co_return fail(proxy_refusal(proxy, status));
  // The relay speaks only once asked; bytes already here are not the relay's.
  if (buffer.size() != 0) co_return fail(Failure::kProxySpokeFirst, {proxy.authority()});
  // The local buffer is empty here, so no tunnel bytes are lost with it.
  co_return Status{};
}

}  // namespace velmora::net
