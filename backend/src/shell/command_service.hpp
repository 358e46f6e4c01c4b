#pragma once
// What the window needs to answer page commands: the call itself and the executor it runs on.
// The application wires in its command host and runtime, so the shell never reaches up to them.
#include "commands/command_types.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include <functional>
#include <string>

namespace velmora::shell {

struct CommandService {
  // Binds one command and returns its task; never throws, every failure is an error string.
  // Called on the main thread in the order the page made the calls (cheap, never waits); the
  // task then runs on `executor`.
  std::function<boost::asio::awaitable<CommandResult>(std::string name, nlohmann::json args)> call;
  boost::asio::any_io_executor executor;
  // The stream's push path: feeds the live stream into the write end `fd` of a pipe whose read
  // end is the page's stream response (owned by the callee from here on). Never waits.
  std::function<void(int fd)> open_feed;
  // The backend's socket for the page's input and stream ("ws://127.0.0.1:<port>") and the
  // sub-protocol the page must ask for, a secret. Both empty: input goes through `call` and the
  // stream through the `app://` response.
  std::string page_socket_origin;
  std::string page_socket_protocol;
};

}  // namespace velmora::shell
