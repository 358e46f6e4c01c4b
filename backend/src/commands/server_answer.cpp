/*
 * Sends a command's request and turns what comes back into a page value or an error text, as the
 * command's rules direct.
 */
#include "commands/server_answer.hpp"

#include "net/http_read_aside.hpp"

#include <utility>

namespace velmora::commands {

// The order matters: the response may be touched only once it is known to exist, and the reader
// sees only bodies of successful answers.
CommandResult answer_outcome(const Result<net::HttpResponse>& answer, const AnswerRules& rules) {
  if (!answer) return fail(rules.not_answered, {answer.error()});
  if (!answer->success()) return fail(rules.refusal(*answer, rules.fallback));
  if (!rules.read) return Json(nullptr);
  auto value = rules.read(answer->body);
  if (!value) return fail(Failure::kUnreadableAnswer);
  return std::move(*value);
}

boost::asio::awaitable<CommandResult> ask_server(net::HttpRequest request, AnswerRules rules) {
  auto answer = co_await net::send(std::move(request));
  // Named, not a temporary of the co_await: see read_aside.
  auto outcome = [answer = std::move(answer), rules] { return answer_outcome(answer, rules); };
  co_return co_await net::read_aside(std::move(outcome));
}

}  // namespace velmora::commands
