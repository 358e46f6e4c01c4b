#pragma once
// Account commands: one HTTP request each, stateless. Never block the calling thread.
#include "commands/command_types.hpp"

#include <boost/asio/awaitable.hpp>

#include <string>

namespace velmora::commands {

boost::asio::awaitable<CommandResult> login(std::string server_url, std::string username,
                                            std::string password);
boost::asio::awaitable<CommandResult> register_account(std::string server_url, std::string username,
                                                       std::string email, std::string password);

}  // namespace velmora::commands
