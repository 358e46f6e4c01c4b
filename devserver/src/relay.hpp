#pragma once
// The viewer's end of the relay: GET /ws/viewer?session_id=…&token=… is checked before the
// upgrade (401 for a bad token, 404 for an unknown or foreign session) and then joined to the
// session's synthetic agent. A session id can be joined again after its connection dropped;
// a viewer that joins ends the session's previous connection, which may be stalled or half-open.
#include "accounts.hpp"
#include "agent.hpp"
#include "http_api.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/beast/core/tcp_stream.hpp>

#include <map>
#include <memory>
#include <string>

namespace velmora::devserver {

// The connection serving each session. Used on the network thread only.
class ActiveViewers {
 public:
  // Ends the session's previous connection, if it is still running, and records `agent`.
  void join(const std::string& session_id, const std::shared_ptr<AgentSession>& agent);

 private:
  std::map<std::string, std::weak_ptr<AgentSession>> by_session_;
};

struct RelayContext {
  AccountStore& store;
  const AgentContext& agent;
  ActiveViewers& viewers;
};

boost::asio::awaitable<void> serve_viewer(boost::beast::tcp_stream stream, Request request, const RelayContext& context);

}  // namespace velmora::devserver
