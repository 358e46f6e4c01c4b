#include "shell/reply.hpp"

#include <memory>
#include <string_view>
#include <utility>

namespace velmora::shell {
namespace {

// With its length, so a text holding a NUL reaches the page whole.
JSCValue* new_string(JSCContext* context, std::string_view text) {
  g_autoptr(GBytes) bytes = g_bytes_new_static(text.data(), text.size());
  return jsc_value_new_string_from_bytes(context, bytes);
}

JSCValue* to_js(JSCContext* context, const Json& value) {
  // Strings (a base64 stream message above all) go straight in, without a JSON round trip.
  if (value.is_string()) return new_string(context, value.get_ref<const std::string&>());
  if (value.is_null()) return jsc_value_new_null(context);
  return jsc_value_new_from_json(context, value.dump().c_str());
}

void answer(WebKitScriptMessageReply* reply, JSCContext* context, bool ok, JSCValue* owned_payload) {
  g_autoptr(JSCValue) payload = owned_payload;
  g_autoptr(JSCValue) message = jsc_value_new_object(context, nullptr, nullptr);
  g_autoptr(JSCValue) flag = jsc_value_new_boolean(context, ok);
  jsc_value_object_set_property(message, "ok", flag);
  jsc_value_object_set_property(message, ok ? "value" : "error", payload);
  webkit_script_message_reply_return_value(reply, message);
}

struct MainThreadAnswer {
  PendingReply* pending;
  CommandResult outcome;
};

}  // namespace

void reply_ok(WebKitScriptMessageReply* reply, JSCContext* context, const Json& value) {
  answer(reply, context, true, to_js(context, value));
}

void reply_error(WebKitScriptMessageReply* reply, JSCContext* context, const std::string& error) {
  answer(reply, context, false, new_string(context, error));
}

PendingReply::PendingReply(WebKitScriptMessageReply* reply, JSCContext* context)
    : reply_(webkit_script_message_reply_ref(reply)), context_(JSC_CONTEXT(g_object_ref(context))) {}

PendingReply::~PendingReply() {
  webkit_script_message_reply_unref(reply_);
  g_object_unref(context_);
}

void PendingReply::answer(PendingReply* pending, CommandResult outcome) {
  auto* job = new MainThreadAnswer{pending, std::move(outcome)};
  g_main_context_invoke(
      nullptr,
      [](gpointer data) -> gboolean {
        std::unique_ptr<MainThreadAnswer> job(static_cast<MainThreadAnswer*>(data));
        std::unique_ptr<PendingReply> pending(job->pending);
        if (job->outcome.ok()) {
          reply_ok(pending->reply_, pending->context_, job->outcome.value());
        } else {
          reply_error(pending->reply_, pending->context_, job->outcome.error());
        }
        return G_SOURCE_REMOVE;
      },
      job);
}

}  // namespace velmora::shell
