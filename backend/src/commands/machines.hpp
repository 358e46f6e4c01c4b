#pragma once
// Machine directory and session creation: bearer-token calls, stateless. Never block the calling thread.
#include "commands/command_types.hpp"

#include <boost/asio/awaitable.hpp>

#include <string>

namespace velmora::commands {

boost::asio::awaitable<CommandResult> list_machines(std::string server_url, std::string token);
boost::asio::awaitable<CommandResult> create_session(std::string server_url, std::string token,
                                                     std::string machine_id);

}  // namespace velmora::commands
