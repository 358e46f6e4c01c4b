#include "shell/command_bridge.hpp"

#include "base/app_info.hpp"
#include "shell/page_arguments.hpp"
#include "shell/page_script.hpp"
#include "shell/reply.hpp"
#include "shell/script_message.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include <string>

namespace velmora::shell {
namespace {

struct BridgeContext {
  WebKitWebView* view;
  const CommandService* commands;
};

// One call's task, on the runtime: the host never throws, so every call is answered.
boost::asio::awaitable<void> run_call(boost::asio::awaitable<CommandResult> call, PendingReply* pending) {
  CommandResult outcome = co_await std::move(call);
  PendingReply::answer(pending, std::move(outcome));
}

gboolean on_command(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                    gpointer user_data) {
  auto* bridge = static_cast<BridgeContext*>(user_data);
  JSCContext* context = jsc_value_get_context(message);
  if (!from_own_page(bridge->view, message)) {
    reply_error(reply, context, "Bridge refused");
    return TRUE;
  }
  std::string name = read_property(message, "cmd", PropertyAs::kText);
  nlohmann::json args = parse_page_arguments(read_property(message, "args", PropertyAs::kJson));

  // Made here, in the page's order; only the task runs on the pool.
  auto call = bridge->commands->call(std::move(name), std::move(args));
  boost::asio::co_spawn(bridge->commands->executor, run_call(std::move(call), new PendingReply(reply, context)),
                        boost::asio::detached);
  return TRUE;
}

}  // namespace

bool is_own_page(WebKitWebView* view) {
  const char* uri = webkit_web_view_get_uri(view);
  return uri && g_str_has_prefix(uri, std::string(app_info::kStartUrl).c_str());
}

void install_command_bridge(WebKitWebView* view, WebKitUserContentManager* content,
                            const CommandService& commands) {
  webkit_user_content_manager_register_script_message_handler_with_reply(content, kCommandHandlerName, nullptr);
  auto* bridge = new BridgeContext{view, &commands};
  const std::string signal = std::string("script-message-with-reply-received::") + kCommandHandlerName;
  g_signal_connect_data(content, signal.c_str(), G_CALLBACK(on_command), bridge,
                        [](gpointer data, GClosure*) { delete static_cast<BridgeContext*>(data); },
                        GConnectFlags(0));
}

}  // namespace velmora::shell
