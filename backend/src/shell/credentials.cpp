#include "shell/credentials.hpp"

#include "lib/log.hpp"
#include "shell/command_bridge.hpp"
#include "shell/page_script.hpp"
#include "shell/reply.hpp"

#include <libsecret/secret.h>

#include <optional>
#include <string>

namespace velmora::shell {
namespace {

const SecretSchema kTokenSchema = {
    "com.velmora.viewer.Token",
    SECRET_SCHEMA_NONE,
    {{"account", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
    0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
constexpr const char* kAccount = "default";
// A Secret Service that never answers (no keyring, a prompt nobody can see) must not keep
// the page from drawing; after this long the token is kept in memory instead.
constexpr guint kSecretServiceTimeoutMs = 5000;

struct Store {
  WebKitWebView* view = nullptr;
  bool secret_service_usable = true;
  std::optional<std::string> memory_token;
};

struct Request {
  Store* store;
  bool answered = false;  // by the time limit; a late answer of the Secret Service is dropped
  WebKitScriptMessageReply* reply;
  JSCContext* context;
  GCancellable* cancellable;
  guint timeout_id;
  std::string op;
  std::string token;
};

void fall_back_to_memory(Store* store, const char* reason) {
  if (store->secret_service_usable) {
    log::get(log::kShell)->warn(
        "Secret Service unavailable ({}); the sign-in token is kept in memory for this session only", reason);
  }
  store->secret_service_usable = false;
}

Json memory_answer(Store* store, const Request& request) {
  if (request.op == "set") store->memory_token = request.token;
  if (request.op == "remove") store->memory_token.reset();
  if (request.op == "get" && store->memory_token) return *store->memory_token;
  return nullptr;
}

void release(Request* request) {
  webkit_script_message_reply_unref(request->reply);
  g_object_unref(request->context);
  g_object_unref(request->cancellable);
  delete request;
}

void answer(Request* request, const Json& value) {
  request->answered = true;
  reply_ok(request->reply, request->context, value);
}

void on_secret_done(GObject*, GAsyncResult* result, gpointer data) {
  auto* request = static_cast<Request*>(data);
  if (request->timeout_id) g_source_remove(request->timeout_id);
  request->timeout_id = 0;
  GError* error = nullptr;
  Json value = nullptr;
  if (request->op == "get") {
    gchar* secret = secret_password_lookup_finish(result, &error);
    if (secret) value = std::string(secret);
    secret_password_free(secret);
  } else if (request->op == "set") {
    secret_password_store_finish(result, &error);
  } else {
    secret_password_clear_finish(result, &error);
  }
  if (request->answered) {
    if (error) g_error_free(error);
    release(request);
    return;
  }
  if (error) {
    fall_back_to_memory(request->store, error->message);
    g_error_free(error);
    value = memory_answer(request->store, *request);
  } else if (request->op == "set") {
    request->store->memory_token.reset();
  }
  answer(request, value);
  release(request);
}

// The page is answered from memory at once. libsecret may never call back after a cancel,
// so the request stays allocated until it does; that is a few bytes at most.
gboolean on_secret_timeout(gpointer data) {
  auto* request = static_cast<Request*>(data);
  request->timeout_id = 0;
  fall_back_to_memory(request->store, "no answer in time");
  answer(request, memory_answer(request->store, *request));
  g_cancellable_cancel(request->cancellable);
  return G_SOURCE_REMOVE;
}

gboolean on_credential_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                               gpointer user_data) {
  auto* store = static_cast<Store*>(user_data);
  JSCContext* context = jsc_value_get_context(message);
  if (!is_own_page(store->view) || !jsc_value_is_object(message)) {
    reply_error(reply, context, "Bridge refused");
    return TRUE;
  }
  auto text_property = [&](const char* name) {
    JSCValue* value = jsc_value_object_get_property(message, name);
    std::string text;
    if (jsc_value_is_string(value)) {
      char* raw = jsc_value_to_string(value);
      text = raw;
      g_free(raw);
    }
    g_object_unref(value);
    return text;
  };
  std::string op = text_property("op");
  if (op != "get" && op != "set" && op != "remove") {
    reply_error(reply, context, "Unknown credential operation");
    return TRUE;
  }
  auto* request = new Request{store, false, webkit_script_message_reply_ref(reply),
                              JSC_CONTEXT(g_object_ref(context)), g_cancellable_new(), 0, std::move(op),
                              text_property("token")};
  if (!store->secret_service_usable) {
    answer(request, memory_answer(store, *request));
    release(request);
    return TRUE;
  }
  request->timeout_id = g_timeout_add(kSecretServiceTimeoutMs, on_secret_timeout, request);
  if (request->op == "get") {
    secret_password_lookup(&kTokenSchema, request->cancellable, on_secret_done, request, "account", kAccount,
                           nullptr);
  } else if (request->op == "set") {
    secret_password_store(&kTokenSchema, SECRET_COLLECTION_DEFAULT, "Velmora sign-in token",
                          request->token.c_str(), request->cancellable, on_secret_done, request, "account",
                          kAccount, nullptr);
  } else {
    secret_password_clear(&kTokenSchema, request->cancellable, on_secret_done, request, "account", kAccount,
                          nullptr);
  }
  return TRUE;
}

}  // namespace

void install_credential_facility(WebKitWebView* view, WebKitUserContentManager* content) {
  static Store store;  // lives as long as the process, like the window
  store.view = view;
  webkit_user_content_manager_register_script_message_handler_with_reply(content, kCredentialHandlerName,
                                                                          nullptr);
  const std::string signal = std::string("script-message-with-reply-received::") + kCredentialHandlerName;
  g_signal_connect(content, signal.c_str(), G_CALLBACK(on_credential_message), &store);
}

}  // namespace velmora::shell
