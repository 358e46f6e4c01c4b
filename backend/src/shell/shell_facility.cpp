#include "shell/shell_facility.hpp"

#include "shell/command_bridge.hpp"
#include "shell/downloads.hpp"
#include "shell/file_manager.hpp"
#include "shell/keyboard_capture.hpp"
#include "shell/main_window.hpp"
#include "shell/page_script.hpp"
#include "shell/reply.hpp"
#include "shell/script_message.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace velmora::shell {
namespace {

struct Call {
  WebKitWebView* view;
  GtkWindow* window;
  JSCValue* message;
  WebKitScriptMessageReply* reply;
  JSCContext* context;

  void ok() const { reply_ok(reply, context, nullptr); }
  void error(const std::string& text) const { reply_error(reply, context, text); }

  std::optional<bool> flag(const char* name) const {
    const std::string json = read_property(message, name, PropertyAs::kJson);
    if (json == "true") return true;
    if (json == "false") return false;
    return std::nullopt;
  }
};

struct Operation {
  std::string_view name;
  void (*handle)(const Call& call);
};

const Operation kOperations[] = {
    {"keyboard_capture",
     [](const Call& call) {
       const std::optional<bool> on = call.flag("on");
       if (!on) return call.error("keyboard_capture needs on: true or false");
       if (!set_keyboard_capture(call.window, call.view, *on)) return call.error("The window is not shown yet");
       call.ok();
     }},
    {"open_folder",
     [](const Call& call) {
       const std::string path = read_property(call.message, "path", PropertyAs::kText);
       if (!saved_this_run(path)) return call.error("Only a file Velmora saved can be shown");
       auto* pending = new PendingReply(call.reply, call.context);
       show_in_file_manager(path, [pending](std::string error) {
         PendingReply::answer(pending, error.empty() ? CommandResult(Json(nullptr)) : CommandResult(fail(error)));
       });
     }},
    {"close_guard",
     [](const Call& call) {
       const std::optional<bool> live = call.flag("live");
       if (!live) return call.error("close_guard needs live: true or false");
       set_close_guard(call.window, *live);
       call.ok();
     }},
    {"close_ack",
     [](const Call& call) {
       acknowledge_close(call.window);
       call.ok();
     }},
    {"close_window",
     [](const Call& call) {
       call.ok();
       close_for_real(call.window);
     }},
};

gboolean on_shell_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                          gpointer data) {
  auto* view = static_cast<WebKitWebView*>(data);
  JSCContext* context = jsc_value_get_context(message);
  if (!from_own_page(view, message)) {
    reply_error(reply, context, "Bridge refused");
    return TRUE;
  }
  const std::string name = read_property(message, "op", PropertyAs::kText);
  for (const Operation& op : kOperations) {
    if (op.name == name) {
      op.handle(Call{view, window_of(view), message, reply, context});
      return TRUE;
    }
  }
  reply_error(reply, context, "Unknown shell operation");
  return TRUE;
}

}  // namespace

void install_shell_facility(WebKitWebView* view, WebKitUserContentManager* content) {
  webkit_user_content_manager_register_script_message_handler_with_reply(content, kShellHandlerName, nullptr);
  const std::string signal = std::string("script-message-with-reply-received::") + kShellHandlerName;
  g_signal_connect(content, signal.c_str(), G_CALLBACK(on_shell_message), view);
}

}  // namespace velmora::shell
