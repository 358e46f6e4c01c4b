#pragma once
// The viewer's end of the relay: GET /ws/viewer?session_id=…&token=… is checked before the
// upgrade (401 for a bad token, 404 for an unknown or foreign session) and then joined to the
// session's synthetic agent.
#include "accounts.hpp"
#include "agent.hpp"
#include "http_api.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/beast/core/tcp_stream.hpp>

namespace velmora::devserver {

struct RelayContext {
  AccountStore& store;
  const AgentContext& agent;
};

boost::asio::awaitable<void> serve_viewer(boost::beast::tcp_stream stream, Request request, const RelayContext& context);

}  // namespace velmora::devserver
