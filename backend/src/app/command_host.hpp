#pragma once
// The only door between the page and the backend: the page command names, the binding of
// their JSON arguments, and the dispatch of each call as its own task.
#include "base/bytes.hpp"
#include "commands/command_types.hpp"
#include "session/session_state.hpp"

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <string_view>

namespace velmora {

// Binding of one argument; the error is the page-facing "invalid args ..." text.
Result<std::string> bind_string(const nlohmann::json& args, std::string_view key, std::string_view command);
Result<Bytes> bind_bytes(const nlohmann::json& args, std::string_view key, std::string_view command);
Result<std::uint64_t> bind_count(const nlohmann::json& args, std::string_view key, std::string_view command);

class CommandHost {
 public:
  explicit CommandHost(SessionState state) : state_(std::move(state)) {}

  // Binds one command at once and returns its task; never throws, every failure is an error
  // string. Not a coroutine: a stream start or stop, and input, take their turn here, so calls
  // made one after another on one thread keep that order, however their tasks then interleave.
  // `args` that is not an object counts as an empty object.
  boost::asio::awaitable<CommandResult> call(std::string name, nlohmann::json args);

 private:
  SessionState state_;
};

}  // namespace velmora
