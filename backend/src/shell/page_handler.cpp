/*
 * Connects a named script message to a C++ handler. Each message is wrapped with its view, reply
 * and context, checked for its origin, and then either handed to the stored handler or refused
 * through the same reply.
 */
#include "shell/page_handler.hpp"

#include <utility>

namespace velmora::shell {
namespace {

struct Installed {
  WebKitWebView* view;
  PageHandler handle;
};

gboolean on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                    gpointer user_data) {
  const auto* installed = static_cast<const Installed*>(user_data);
  const PageMessage call{installed->view, message, reply, jsc_value_get_context(message)};
  if (!from_own_page(installed->view, message)) {
    call.error("Bridge refused");
  } else {
    installed->handle(call);
  }
  // TRUE marks the message as handled, for a refusal too, since an answer was already given.
  return TRUE;
}

}  // namespace

void install_page_handler(WebKitWebView* view, WebKitUserContentManager* content, const char* name,
                          PageHandler handle) {
  webkit_user_content_manager_register_script_message_handler_with_reply(content, name, nullptr);
  const std::string signal = std::string("script-message-with-reply-received::") + name;
  // The signal connection owns this record; the destroy callback below frees it when the
  // connection goes away.
  g_signal_connect_data(content, signal.c_str(), G_CALLBACK(on_message), new Installed{view, std::move(handle)},
                        [](gpointer installed, GClosure*) { delete static_cast<Installed*>(installed); },
                        GConnectFlags(0));
}

}  // namespace velmora::shell
