/*
 * Runs tables of URLs through parse_websocket_url, one table for accepted URLs and one for
 * refused. An accepted URL is checked field by field, including the Host header text built from
 * the parsed parts. A refused one must give exactly the listed error, and that text must not carry
 * the token from the URL.
 */
#include "net/websocket_url.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <string_view>

namespace velmora::net {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

TEST(WebSocketUrlTest, Parses) {
  struct Case {
    std::string_view url;
    bool secure;
    std::string_view host;
    std::string_view port;
    std::string_view target;
    std::string_view host_header;
  };
  // A port is dropped from the header only when it is the scheme's own default: port 80 gives "h"
  // under ws but "h:80" under wss. IPv6 brackets are absent from host and return in the header.
  static constexpr std::array kCases{
      Case{"ws://example.com", false, "example.com", "80", "/", "example.com"},
      Case{"wss://example.com/a/b?x=1", true, "example.com", "443", "/a/b?x=1", "example.com"},
      Case{"ws://127.0.0.1:8080//ws/viewer?session_id=a&token=b", false, "127.0.0.1", "8080",
           "//ws/viewer?session_id=a&token=b", "127.0.0.1:8080"},
      Case{"ws://[::1]:9000/x", false, "::1", "9000", "/x", "[::1]:9000"},
      Case{"wss://[::1]/", true, "::1", "443", "/", "[::1]"},
      Case{"WSS://Host:443", true, "Host", "443", "/", "Host"},
      Case{"ws://h:80/", false, "h", "80", "/", "h"},
      Case{"wss://h:80/", true, "h", "80", "/", "h:80"},
      Case{"ws://h?q=1", false, "h", "80", "/?q=1", "h"},
      Case{"ws://user:pw@h/p", false, "h", "80", "/p", "h"},
      Case{"ws://h/p#fragment", false, "h", "80", "/p", "h"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.url);
    auto parsed = parse_websocket_url(c.url);
    // Must be an ASSERT, because the lines below read through the result and a failed parse holds
    // no value.
    ASSERT_TRUE(parsed.ok()) << parsed.error();
    EXPECT_EQ(parsed->secure, c.secure);
    EXPECT_EQ(parsed->host, c.host);
    EXPECT_EQ(parsed->port, c.port);
    EXPECT_EQ(parsed->target, c.target);
    EXPECT_EQ(parsed->host_header(), c.host_header);
  }
}

TEST(WebSocketUrlTest, RefusesWithoutRepeatingTheUrl) {
  struct Case {
    std::string_view url;
    std::string_view error;
  };
  // Ports 0 and 70000 fall on either side of the valid range 1 to 65535, while 12a starts with
  // digits but does not end with them.
  static constexpr std::array kCases{
      Case{"http://h/?token=SECRET", "URL scheme not supported"},
      Case{"h:80/?token=SECRET", "URL has no scheme"},
      Case{"ws:///?token=SECRET", "URL has no host"},
      Case{"ws://:80/?token=SECRET", "URL has no host"},
      Case{"ws://h:0/?token=SECRET", "URL port is not valid"},
      Case{"ws://h:70000/?token=SECRET", "URL port is not valid"},
      Case{"ws://h:12a/?token=SECRET", "URL port is not valid"},
      Case{"ws://[::1/?token=SECRET", "URL host is not valid"},
      Case{"ws://[::1]x/?token=SECRET", "URL host is not valid"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.url);
    auto parsed = parse_websocket_url(c.url);
    ASSERT_FALSE(parsed.ok());
    EXPECT_EQ(parsed.error(), c.error);
    EXPECT_THAT(parsed.error(), Not(HasSubstr("SECRET")));
  }
}

}  // namespace
}  // namespace velmora::net
