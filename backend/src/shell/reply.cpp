/*
 * Builds the answer object for a bridge call and returns it to the page's promise. Immediate
 * replies go straight through; a held reply keeps its references in a PendingReply, which travels
 * with the outcome to the main context and is destroyed there after answering.
 */
#include "shell/reply.hpp"

#include "shell/page_value.hpp"

#include <utility>

namespace velmora::shell {
namespace {

// Takes over the caller's reference to the payload and releases it on return.
void answer(WebKitScriptMessageReply* reply, JSCContext* context, bool ok, JSCValue* owned_payload) {
  g_autoptr(JSCValue) payload = owned_payload;
  g_autoptr(JSCValue) message = jsc_value_new_object(context, nullptr, nullptr);
  g_autoptr(JSCValue) flag = jsc_value_new_boolean(context, ok);
  jsc_value_object_set_property(message, "ok", flag);
  jsc_value_object_set_property(message, ok ? "value" : "error", payload);
  webkit_script_message_reply_return_value(reply, message);
}

struct MainThreadAnswer {
  std::unique_ptr<PendingReply> pending;
  CommandResult outcome;
};

}  // namespace

void reply_ok(WebKitScriptMessageReply* reply, JSCContext* context, const Json& value) {
  answer(reply, context, true, page_value(context, value));
}

void reply_error(WebKitScriptMessageReply* reply, JSCContext* context, const std::string& error) {
  answer(reply, context, false, page_string(context, error));
}

// Takes its own references, because the handler's arguments are only borrowed for the length of
// the signal.
PendingReply::PendingReply(WebKitScriptMessageReply* reply, JSCContext* context, ReplyTiming* timing)
    : reply_(webkit_script_message_reply_ref(reply)), context_(JSC_CONTEXT(g_object_ref(context))), timing_(timing) {}

PendingReply::~PendingReply() {
  webkit_script_message_reply_unref(reply_);
  g_object_unref(context_);
}

void PendingReply::answer(std::unique_ptr<PendingReply> pending, CommandResult outcome) {
  auto* job = new MainThreadAnswer{std::move(pending), std::move(outcome)};
  // A null context means the default one. The function runs at once if the calling thread already
  // owns or can acquire that context, and is queued otherwise.
  g_main_context_invoke(
      nullptr,
      [](gpointer data) -> gboolean {
        auto* job = static_cast<MainThreadAnswer*>(data);
        // Read before the job is deleted below; the timing object itself is not owned by the
        // reply.
        ReplyTiming* timing = job->pending->timing_;
        const ReplyTiming::Mark began = timing ? ReplyTiming::now() : ReplyTiming::Mark{};
        {
          const std::unique_ptr<MainThreadAnswer> owned(job);
          if (job->outcome.ok()) {
            job->pending->ok(job->outcome.value());
          } else {
            job->pending->error(job->outcome.error());
          }
        }  // the answer's memory is given back inside the measured time too
        if (timing) timing->add_since(began);
        // Runs once per answer; staying installed would use the freed job again.
        return G_SOURCE_REMOVE;
      },
      job);
}

}  // namespace velmora::shell
