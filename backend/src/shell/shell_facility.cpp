/*
 * Answers the page's requests to its window. Each message's "op" is looked up in a table of
 * handlers, and the handler found gets the message together with the window its view sits in.
 * Handlers check their arguments first and answer with ok or an error; showing a file is answered
 * later, from a callback.
 */
#include "shell/shell_facility.hpp"

#include "shell/downloads.hpp"
#include "shell/file_manager.hpp"
#include "shell/keyboard_capture.hpp"
#include "shell/main_window.hpp"
#include "shell/page_handler.hpp"
#include "shell/page_script.hpp"

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::shell {
namespace {

struct Call : PageMessage {
  GtkWindow* window;

  // Reads through JSON so that only a real boolean counts: the string "true" arrives with its
  // quotes and gives nothing, as do 1 and a missing property.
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
       const std::string path = call.text("path");
       if (!saved_this_run(path)) return call.error("Only a file Velmora saved can be shown");
       // The answer comes after this handler has returned, so the callback holds a share of the
       // pending reply to keep it alive until then.
       std::shared_ptr<PendingReply> pending = call.hold();
       show_in_file_manager(path, [pending](const std::string& error) {
         if (error.empty()) return pending->ok(nullptr);
         pending->error(error);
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
       // The reply goes out before the window closes; in the other order the view it belongs to
       // could already be gone.
       call.ok();
       close_for_real(call.window);
     }},
};

void on_shell_message(const PageMessage& message) {
  const Operation* op = find_operation(kOperations, message.text("op"));
  if (!op) return message.error("Unknown shell operation");
  op->handle(Call{message, window_of(message.view)});
}

}  // namespace

void install_shell_facility(WebKitWebView* view, WebKitUserContentManager* content) {
  install_page_handler(view, content, kShellHandlerName, on_shell_message);
}

}  // namespace velmora::shell
