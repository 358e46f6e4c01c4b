#pragma once
// The viewer WebSocket's address for a session on a relay.
#include <string>
#include <string_view>

namespace velmora {

struct ViewerUrl {
  std::string full;
  std::string shown;  // for the log: the token's value and any user name or password become "***"
};

// ws:// for http://, wss:// for https://; the session id and the token percent-encoded.
ViewerUrl viewer_url(std::string_view server_url, std::string_view session_id, std::string_view token);

}  // namespace velmora
