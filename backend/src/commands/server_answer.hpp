#pragma once
// One request to the server and what its answer means for the page, the same for every command
// that asks the server: a request that got no answer, a failure status, a body to read.
#include "base/failures.hpp"
#include "commands/command_types.hpp"
#include "net/http_client.hpp"

#include <boost/asio/awaitable.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace velmora::commands {

struct AnswerRules {
  Failure not_answered;  // wraps the transport's failure text
  // The words for a failure status, given the command's fallback (server_refusal.hpp).
  std::string (*refusal)(const net::HttpResponse& answer, const char* fallback);
  const char* fallback;
  // The page's value from a successful body, nothing when it cannot be read; none: null.
  std::optional<Json> (*read)(std::string_view body) = nullptr;
};

CommandResult answer_outcome(const Result<net::HttpResponse>& answer, const AnswerRules& rules);

// Sends `request` and reads the answer aside (net::read_aside): a large body takes a while.
boost::asio::awaitable<CommandResult> ask_server(net::HttpRequest request, AnswerRules rules);

}  // namespace velmora::commands
