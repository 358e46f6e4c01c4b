#include "shell/command_bridge.hpp"

#include "shell/page_arguments.hpp"
#include "shell/page_handler.hpp"
#include "shell/page_script.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include <memory>
#include <string>
#include <utility>

namespace velmora::shell {
namespace {

// One call's task, on the runtime: the host never throws, so every call is answered. The reply
// is held by a plain pointer until then, so a task dropped unrun at exit never lets go of WebKit
// objects off the main thread.
boost::asio::awaitable<void> run_call(boost::asio::awaitable<CommandResult> call, PendingReply* pending) {
  CommandResult outcome = co_await std::move(call);
  PendingReply::answer(std::unique_ptr<PendingReply>(pending), std::move(outcome));
}

void on_command(const PageMessage& message, const CommandService& commands) {
  std::string name = message.text("cmd");
  nlohmann::json args = parse_page_arguments(read_property(message.message, "args", PropertyAs::kJson));
  auto pending = message.hold(ReplyTiming::of(name));
  // Made here, in the page's order; only the task runs on the pool.
  auto call = commands.call(std::move(name), std::move(args));
  boost::asio::co_spawn(commands.executor, run_call(std::move(call), pending.release()), boost::asio::detached);
}

}  // namespace

void install_command_bridge(WebKitWebView* view, WebKitUserContentManager* content,
                            const CommandService& commands) {
  install_page_handler(view, content, kCommandHandlerName,
                       [&commands](const PageMessage& message) { on_command(message, commands); });
}

}  // namespace velmora::shell
