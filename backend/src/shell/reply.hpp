#pragma once
// Answers to the page's bridge calls, always made on the GTK main thread:
// {ok: true, value} or {ok: false, error: "plain text"}.
#include "commands/command_types.hpp"

#include <webkit/webkit.h>

#include <string>

namespace velmora::shell {

void reply_ok(WebKitScriptMessageReply* reply, JSCContext* context, const Json& value);
void reply_error(WebKitScriptMessageReply* reply, JSCContext* context, const std::string& error);

// Keeps a reply alive until it is answered from another thread: the answer is posted to the
// main loop, where the JavaScript values are made.
class PendingReply {
 public:
  PendingReply(WebKitScriptMessageReply* reply, JSCContext* context);
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;
  ~PendingReply();

  // Thread-safe: hands the outcome to the main thread and answers there.
  static void answer(PendingReply* pending, CommandResult outcome);

 private:
  WebKitScriptMessageReply* reply_;
  JSCContext* context_;
};

}  // namespace velmora::shell
