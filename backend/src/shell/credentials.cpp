#include "shell/credentials.hpp"

#include "base/log.hpp"
#include "shell/page_handler.hpp"
#include "shell/page_script.hpp"

#include <libsecret/secret.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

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
  bool secret_service_usable = true;
  std::optional<std::string> memory_token;
};

struct Request;

// One credential operation of the page: how it asks the Secret Service, how it reads the
// answer, and the same operation on the in-memory copy.
struct Operation {
  std::string_view name;
  void (*ask)(Request* request);
  Json (*read_answer)(GAsyncResult* result, GError** error);
  Json (*in_memory)(Store* store, const Request& request);
  bool drops_memory_copy;  // once the Secret Service holds the token, memory holds none
};

struct Request {
  Store* store;
  const Operation* op;
  std::string token;
  std::unique_ptr<PendingReply> reply;
  bool answered = false;  // by the time limit; a late answer of the Secret Service is dropped
  guint timeout_id = 0;
  std::unique_ptr<GCancellable, decltype(&g_object_unref)> cancellable{g_cancellable_new(), g_object_unref};
};

void on_secret_done(GObject*, GAsyncResult* result, gpointer data);

const Operation kOperations[] = {
    {"get",
     [](Request* request) {
       secret_password_lookup(&kTokenSchema, request->cancellable.get(), on_secret_done, request, "account", kAccount,
                              nullptr);
     },
     [](GAsyncResult* result, GError** error) -> Json {
       gchar* secret = secret_password_lookup_finish(result, error);
       Json value = secret ? Json(std::string(secret)) : Json(nullptr);
       secret_password_free(secret);
       return value;
     },
     [](Store* store, const Request&) -> Json {
       return store->memory_token ? Json(*store->memory_token) : Json(nullptr);
     },
     false},
    {"set",
     [](Request* request) {
       secret_password_store(&kTokenSchema, SECRET_COLLECTION_DEFAULT, "Velmora sign-in token",
                             request->token.c_str(), request->cancellable.get(), on_secret_done, request, "account",
                             kAccount, nullptr);
     },
     [](GAsyncResult* result, GError** error) -> Json {
       secret_password_store_finish(result, error);
       return nullptr;
     },
     [](Store* store, const Request& request) -> Json {
       store->memory_token = request.token;
       return nullptr;
     },
     true},
    {"remove",
     [](Request* request) {
       secret_password_clear(&kTokenSchema, request->cancellable.get(), on_secret_done, request, "account", kAccount,
                             nullptr);
     },
     [](GAsyncResult* result, GError** error) -> Json {
       secret_password_clear_finish(result, error);
       return nullptr;
     },
     [](Store* store, const Request&) -> Json {
       store->memory_token.reset();
       return nullptr;
     },
     false},
};

void fall_back_to_memory(Store* store, const char* reason) {
  if (store->secret_service_usable) {
    log::get(log::kShell)->warn(
        "Secret Service unavailable ({}); the sign-in token is kept in memory for this session only", reason);
  }
  store->secret_service_usable = false;
}

void answer(Request* request, const Json& value) {
  request->answered = true;
  request->reply->ok(value);
}

void on_secret_done(GObject*, GAsyncResult* result, gpointer data) {
  const std::unique_ptr<Request> owned(static_cast<Request*>(data));
  Request* request = owned.get();
  if (request->timeout_id) g_source_remove(request->timeout_id);
  request->timeout_id = 0;
  g_autoptr(GError) error = nullptr;
  Json value = request->op->read_answer(result, &error);
  if (!request->answered) {
    if (error) {
      fall_back_to_memory(request->store, error->message);
      value = request->op->in_memory(request->store, *request);
    } else if (request->op->drops_memory_copy) {
      request->store->memory_token.reset();
    }
    answer(request, value);
  }
}

// The page is answered from memory at once. libsecret may never call back after a cancel,
// so the request stays allocated until it does; that is a few bytes at most.
gboolean on_secret_timeout(gpointer data) {
  auto* request = static_cast<Request*>(data);
  request->timeout_id = 0;
  fall_back_to_memory(request->store, "no answer in time");
  answer(request, request->op->in_memory(request->store, *request));
  g_cancellable_cancel(request->cancellable.get());
  return G_SOURCE_REMOVE;
}

void on_credential_message(const PageMessage& message, Store& store) {
  const Operation* op = find_operation(kOperations, message.text("op"));
  if (!op) return message.error("Unknown credential operation");
  auto request = std::make_unique<Request>(Request{&store, op, message.text("token"), message.hold()});
  if (!store.secret_service_usable) return answer(request.get(), op->in_memory(&store, *request));
  // Owned by the Secret Service's callback from here on.
  Request* asked = request.release();
  asked->timeout_id = g_timeout_add(kSecretServiceTimeoutMs, on_secret_timeout, asked);
  op->ask(asked);
}

}  // namespace

void install_credential_facility(WebKitWebView* view, WebKitUserContentManager* content) {
  static Store store;  // lives as long as the process, like the window
  install_page_handler(view, content, kCredentialHandlerName,
                       [](const PageMessage& message) { on_credential_message(message, store); });
}

}  // namespace velmora::shell
