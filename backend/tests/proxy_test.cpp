// Which proxy a connection takes, by curl's rules, from a given environment.
#include "net/proxy.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace velmora::net {
namespace {

struct NoProxyCase {
  const char* list;
  const char* host;
  bool exempt;
};

TEST(NoProxy, MatchesAsCurlDoes) {
  const NoProxyCase cases[] = {
      {"*", "relay.example.com", true},
      {"example.com", "example.com", true},
      {"example.com", "relay.example.com", true},
      {".example.com", "relay.example.com", true},
      {".example.com", "example.com", true},
      {"example.com", "badexample.com", false},
      {"example.com", "example.com.evil.net", false},
      {"EXAMPLE.com.", "Relay.Example.COM", true},
      {"example.com:8080", "example.com", true},
      {"other.org, example.com", "example.com", true},
      {"other.org example.com", "example.com", true},
      {"other.org,,\texample.com", "example.com", true},
      {"other.org", "example.com", false},
      {"", "example.com", false},
      {"a.com,*", "example.com", true},
      {"127.0.0.1", "127.0.0.1", true},
      {"127.0.0.1", "127.0.0.2", false},
      {"127.0.0.0/8", "127.9.8.7", true},
      {"10.0.0.0/8", "127.0.0.1", false},
      {"192.168.1.0/33", "192.168.1.1", false},
      {"localhost", "127.0.0.1", false},
      {"::1", "[::1]", true},
      {"[::1]", "::1", true},
      {"fd00::/8", "[fd12::5]", true},
      {"fd00::/8", "[fe80::1]", false},
      {"127.0.0.1", "[::1]", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(no_proxy_matches(c.list, c.host), c.exempt) << "no_proxy=\"" << c.list << "\" host " << c.host;
  }
}

struct ChoiceCase {
  std::map<std::string, std::string> env;
  const char* scheme;
  const char* host;
  const char* proxy;  // "host:port", "" for direct, or the start of the error
  bool error = false;
};

TEST(ProxyFor, PicksTheVariableAsCurlDoes) {
  const ChoiceCase cases[] = {
      {{}, "https", "r.example", ""},
      {{{"https_proxy", "http://p1:3128"}}, "https", "r.example", "p1:3128"},
      {{{"https_proxy", "http://p1:3128"}}, "wss", "r.example", "p1:3128"},
      {{{"HTTPS_PROXY", "p2:8080"}}, "wss", "r.example", "p2:8080"},
      {{{"https_proxy", "p1:1"}, {"HTTPS_PROXY", "p2:2"}}, "https", "r.example", "p1:1"},
      {{{"https_proxy", "p1:3128"}}, "ws", "r.example", ""},
      {{{"http_proxy", "p3:81"}}, "ws", "r.example", "p3:81"},
      {{{"http_proxy", "p3:81"}}, "http", "r.example", "p3:81"},
      // Upper-case HTTP_PROXY is not read: a CGI program's environment may set it from a header.
      {{{"HTTP_PROXY", "p3:81"}}, "http", "r.example", ""},
      {{{"all_proxy", "p4"}}, "ws", "r.example", "p4:1080"},
      {{{"ALL_PROXY", "p5:9"}}, "wss", "r.example", "p5:9"},
      {{{"all_proxy", "p4:1"}, {"ALL_PROXY", "p5:2"}}, "http", "r.example", "p4:1"},
      // Set but empty: no proxy, and the search ends there.
      {{{"https_proxy", ""}, {"all_proxy", "p4:1"}}, "https", "r.example", ""},
      {{{"https_proxy", "p1:1"}, {"no_proxy", ".example"}}, "https", "r.example", ""},
      {{{"https_proxy", "p1:1"}, {"NO_PROXY", "r.example"}}, "https", "r.example", ""},
      {{{"https_proxy", "p1:1"}, {"no_proxy", "other"}, {"NO_PROXY", "r.example"}}, "https", "r.example", "p1:1"},
      {{{"https_proxy", "http://u:p@[::1]:3128/"}}, "https", "r.example", "[::1]:3128"},
      {{{"https_proxy", "socks5://p1:1080"}}, "https", "r.example", "proxy scheme not supported: socks5 (set in https_proxy)", true},
      {{{"http_proxy", "http://p1:0"}}, "ws", "r.example", "proxy port not valid (set in http_proxy)", true},
      {{{"http_proxy", "http://:8080"}}, "ws", "r.example", "proxy address has no host (set in http_proxy)", true},
  };
  for (const auto& c : cases) {
    const EnvLookup env = [&](const char* name) -> std::optional<std::string> {
      const auto found = c.env.find(name);
      if (found == c.env.end()) return std::nullopt;
      return found->second;
    };
    const auto choice = proxy_for(c.scheme, c.host, env);
    const std::string where = std::string(c.scheme) + "://" + c.host + " expecting " + c.proxy;
    ASSERT_EQ(choice.ok(), !c.error) << where;
    if (c.error) {
      EXPECT_EQ(choice.error(), c.proxy) << where;
    } else {
      EXPECT_EQ(choice->has_value() ? (*choice)->authority() : "", c.proxy) << where;
    }
  }
}

TEST(ProxyFor, CredentialsArePercentDecodedAndNeverShown) {
  const EnvLookup env = [](const char* name) -> std::optional<std::string> {
    if (std::string(name) == "https_proxy") return "http://al%40ce:p%3Ass%2F@proxy.local:3128";
    return std::nullopt;
  };
  const auto choice = proxy_for("wss", "relay", env);
  ASSERT_TRUE(choice.ok() && choice->has_value());
  const ProxyChoice& proxy = **choice;
  EXPECT_EQ(proxy.user, "al@ce");
  EXPECT_EQ(proxy.password, "p:ss/");
  EXPECT_EQ(proxy.url(), "http://proxy.local:3128");
  EXPECT_EQ(proxy_refusal(proxy, 407), "the proxy proxy.local:3128 did not accept the credentials (status 407)");
  EXPECT_EQ(proxy_refusal(ProxyChoice{"p", "1", "", ""}, 407), "the proxy p:1 asks for credentials (status 407)");
  EXPECT_EQ(proxy_refusal(proxy, 403), "the proxy proxy.local:3128 refused the connection (status 403)");
}

}  // namespace
}  // namespace velmora::net
