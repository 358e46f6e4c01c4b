/*
 * Clipboard commands over the session's live stream: one sends text, the other takes the remote
 * text or gives null.
 */
#pragma once
#include "commands/command_types.hpp"
#include "session/session_state.hpp"

#include <boost/asio/awaitable.hpp>

#include <string>

namespace velmora::commands {

boost::asio::awaitable<CommandResult> send_clipboard(SessionState state, std::string text);
boost::asio::awaitable<CommandResult> get_remote_clipboard(SessionState state);

}  // namespace velmora::commands
