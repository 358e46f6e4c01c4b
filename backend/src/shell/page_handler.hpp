#pragma once
// The page's message handlers (commands, credentials, window requests) share one installer: each
// is registered with reply under its name, and a message reaches its handler only when our own
// page's script posted it; any other is answered "Bridge refused". Handlers run on the main
// thread and must not wait there.
#include "shell/reply.hpp"
#include "shell/script_message.hpp"

#include <webkit/webkit.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace velmora::shell {

struct PageMessage {
  WebKitWebView* view;
  JSCValue* message;
  WebKitScriptMessageReply* reply;
  JSCContext* context;

  std::string text(const char* name) const { return read_property(message, name, PropertyAs::kText); }
  void ok(const Json& value = nullptr) const { reply_ok(reply, context, value); }
  void error(const std::string& text) const { reply_error(reply, context, text); }
  // For an answer given after the handler has returned.
  std::unique_ptr<PendingReply> hold(ReplyTiming* timing = nullptr) const {
    return std::make_unique<PendingReply>(reply, context, timing);
  }
};

using PageHandler = std::function<void(const PageMessage& message)>;

// What `handle` refers to must live as long as the view.
void install_page_handler(WebKitWebView* view, WebKitUserContentManager* content, const char* name,
                          PageHandler handle);

// The entry of `operations` (a table of structs with a `name`) called `name`, or null.
template <class Operation, std::size_t N>
const Operation* find_operation(const Operation (&operations)[N], std::string_view name) {
  for (const Operation& operation : operations) {
    if (operation.name == name) return &operation;
  }
  return nullptr;
}

}  // namespace velmora::shell
