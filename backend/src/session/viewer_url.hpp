#pragma once
// The viewer WebSocket's address for a session on a relay.
#include <string>
#include <string_view>

namespace velmora {

struct ViewerUrl {
  std::string full;
  std::string shown;  // the same without the token's value, for the log
};

// ws:// for http://, wss:// for https://; the session id and the token percent-encoded.
ViewerUrl viewer_url(std::string_view server_url, std::string_view session_id, std::string_view token);

}  // namespace velmora
