#pragma once
// Answers to the page's bridge calls, always made on the GTK main thread:
// {ok: true, value} or {ok: false, error: "plain text"}.
#include "commands/command_types.hpp"
#include "shell/reply_timing.hpp"

#include <webkit/webkit.h>

#include <memory>
#include <string>

namespace velmora::shell {

void reply_ok(WebKitScriptMessageReply* reply, JSCContext* context, const Json& value);
void reply_error(WebKitScriptMessageReply* reply, JSCContext* context, const std::string& error);

// A reply kept past its handler: holds the reply and its context until it is answered.
class PendingReply {
 public:
  // `timing`, when given, measures the main thread's part of answer().
  PendingReply(WebKitScriptMessageReply* reply, JSCContext* context, ReplyTiming* timing = nullptr);
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;
  ~PendingReply();

  // Main thread only.
  void ok(const Json& value) const { reply_ok(reply_, context_, value); }
  void error(const std::string& text) const { reply_error(reply_, context_, text); }

  // Thread-safe: hands the outcome to the main thread and answers there.
  static void answer(std::unique_ptr<PendingReply> pending, CommandResult outcome);

 private:
  WebKitScriptMessageReply* reply_;
  JSCContext* context_;
  ReplyTiming* timing_;
};

}  // namespace velmora::shell
