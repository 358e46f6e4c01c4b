#include "shell/command_bridge.hpp"

#include "shell/page_script.hpp"
#include "shell/reply.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include <string>

namespace velmora::shell {
namespace {

struct BridgeContext {
  WebKitWebView* view;
  CommandHost* host;
  Runtime* runtime;
};

std::string property_json(JSCValue* object, const char* name) {
  JSCValue* value = jsc_value_object_get_property(object, name);
  std::string text;
  if (!jsc_value_is_undefined(value)) {
    char* json = jsc_value_to_json(value, 0);
    if (json) text = json;
    g_free(json);
  }
  g_object_unref(value);
  return text;
}

// One call, on the runtime: the host never throws, so every call is answered.
boost::asio::awaitable<void> run_call(CommandHost* host, std::string name, nlohmann::json args,
                                      PendingReply* pending) {
  CommandResult outcome = co_await host->call(std::move(name), std::move(args));
  PendingReply::answer(pending, std::move(outcome));
}

gboolean on_command(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                    gpointer user_data) {
  auto* bridge = static_cast<BridgeContext*>(user_data);
  JSCContext* context = jsc_value_get_context(message);
  if (!is_own_page(bridge->view) || !jsc_value_is_object(message)) {
    reply_error(reply, context, "Bridge refused");
    return TRUE;
  }
  JSCValue* cmd_value = jsc_value_object_get_property(message, "cmd");
  char* cmd_text = jsc_value_is_string(cmd_value) ? jsc_value_to_string(cmd_value) : nullptr;
  std::string name = cmd_text ? cmd_text : "";
  g_free(cmd_text);
  g_object_unref(cmd_value);

  nlohmann::json args = nlohmann::json::parse(property_json(message, "args"), nullptr, false);
  if (args.is_discarded()) args = nlohmann::json::object();

  boost::asio::co_spawn(bridge->runtime->io(),
                        run_call(bridge->host, std::move(name), std::move(args), new PendingReply(reply, context)),
                        boost::asio::detached);
  return TRUE;
}

}  // namespace

bool is_own_page(WebKitWebView* view) {
  const char* uri = webkit_web_view_get_uri(view);
  return uri && g_str_has_prefix(uri, "app://localhost/");
}

void install_command_bridge(WebKitWebView* view, WebKitUserContentManager* content, CommandHost& host,
                            Runtime& runtime) {
  webkit_user_content_manager_register_script_message_handler_with_reply(content, kCommandHandlerName, nullptr);
  auto* bridge = new BridgeContext{view, &host, &runtime};
  const std::string signal = std::string("script-message-with-reply-received::") + kCommandHandlerName;
  g_signal_connect_data(content, signal.c_str(), G_CALLBACK(on_command), bridge,
                        [](gpointer data, GClosure*) { delete static_cast<BridgeContext*>(data); },
                        GConnectFlags(0));
}

}  // namespace velmora::shell
