#include "net/http_client.hpp"

#include "base/failures.hpp"
#include "base/url_text.hpp"
#include "net/http_redirect.hpp"
#include "net/proxy.hpp"
#include "net/tls_peer.hpp"

#include <boost/asio/append.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <curl/curl.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

namespace velmora::net {
namespace {

namespace asio = boost::asio;

// The URL as it may appear in an error text.
std::string printable_url(std::string_view url) { return without_user_info(std::string(url)); }

Error builder_error(std::string_view url) {
  return fail(Failure::kUnusableUrl, {printable_url(url)});
}

// http and https only, with a host; checked before anything is sent.
bool usable_url(const std::string& url) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> parsed(curl_url(), &curl_url_cleanup);
  if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return false;
  char* scheme = nullptr;
  if (curl_url_get(parsed.get(), CURLUPART_SCHEME, &scheme, 0) != CURLUE_OK) return false;
  const std::string_view name(scheme);
  const bool web = name == "http" || name == "https";
  curl_free(scheme);
  return web;
}

// Header values carry no control characters; a token with a line break would forge headers.
bool header_safe(std::string_view value) {
  for (const unsigned char c : value) {
    if ((c < 0x20 && c != '\t') || c == 0x7f) return false;
  }
  return true;
}

std::string one_line(std::string text) {
  for (char& c : text) {
    if (c == '\r' || c == '\n') c = ' ';
  }
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

std::mutex limits_mutex;
HttpLimits configured_limits;

// One hop's answer, and where libcurl read that it points, if anywhere.
struct Answer {
  HttpResponse response;
  std::string redirect_url;  // absolute, resolved by libcurl; empty when none
  bool has_location = false;
};

class Completion {
 public:
  virtual ~Completion() = default;
  virtual void complete(Result<Answer> outcome) = 0;
};

// Hands the outcome to the awaiting coroutine on its own executor, and keeps that executor's
// context from running out of work while the transfer is in flight.
template <class Handler>
class HandlerCompletion final : public Completion {
 public:
  explicit HandlerCompletion(Handler handler)
      : work_(asio::prefer(asio::get_associated_executor(handler), asio::execution::outstanding_work.tracked)),
        handler_(std::move(handler)) {}

  void complete(Result<Answer> outcome) override {
    asio::post(work_, asio::append(std::move(handler_), std::move(outcome)));
  }

 private:
  using Work = decltype(asio::prefer(std::declval<asio::associated_executor_t<Handler>>(),
                                     asio::execution::outstanding_work.tracked));
  Work work_;
  Handler handler_;
};

struct Transfer {
  Transfer() = default;
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;
  ~Transfer() {
    if (easy) curl_easy_cleanup(easy);
    curl_slist_free_all(headers);
  }

  void finish(CURLcode code) {
    if (code == CURLE_OK) {
      Answer answer;
      curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &answer.response.status);
      // A plain-http request goes to the proxy as it is, so its 407 arrives as the answer.
      if (proxy && answer.response.status == 407) {
        completion->complete(fail(Failure::kRequestNotSent, {printable_url(shown_url), proxy_refusal(*proxy, 407)}));
        return;
      }
      answer.response.body = std::move(received);
      char* target = nullptr;
      if (curl_easy_getinfo(easy, CURLINFO_REDIRECT_URL, &target) == CURLE_OK && target) answer.redirect_url = target;
      curl_header* location = nullptr;
      answer.has_location = curl_easy_header(easy, "Location", 0, CURLH_HEADER, -1, &location) == CURLHE_OK;
      completion->complete(std::move(answer));
      return;
    }
    if (too_large || code == CURLE_FILESIZE_EXCEEDED) {
      completion->complete(fail(Failure::kAnswerTooLarge));
      return;
    }
    std::string detail = one_line(error_text[0] ? std::string(error_text) : curl_easy_strerror(code));
    if (proxy) {
      // curl's texts hardly say that it was the proxy; ours name it (never its credentials).
      long connect_code = 0;
      curl_easy_getinfo(easy, CURLINFO_HTTP_CONNECTCODE, &connect_code);
      if (connect_code != 0 && (connect_code < 200 || connect_code > 299)) {
        detail = proxy_refusal(*proxy, static_cast<unsigned>(connect_code));
      } else if (code == CURLE_COULDNT_RESOLVE_PROXY || code == CURLE_COULDNT_CONNECT) {
        detail = proxy_unreachable(*proxy, detail);
      }
    }
    long os_error = 0;
    curl_easy_getinfo(easy, CURLINFO_OS_ERRNO, &os_error);
    if (code == CURLE_OPERATION_TIMEDOUT || os_error == ETIMEDOUT) {
      // A limit passed, ours or the system's: the page tells it by its kind, never by curl's or
      // the system's words (curl's name the elapsed milliseconds). The connect limit covers the
      // TLS handshake too.
      curl_off_t connected_after = 0;
      curl_easy_getinfo(easy, https ? CURLINFO_APPCONNECT_TIME_T : CURLINFO_CONNECT_TIME_T, &connected_after);
      detail = failure_text(connected_after == 0 ? Failure::kConnectTimedOut : Failure::kAnswerTimedOut);
    }
    completion->complete(fail(Failure::kRequestNotSent, {printable_url(shown_url), detail}));
  }

  std::string url;
  std::string shown_url;  // the call's own URL, which error texts name
  bool https = false;
  std::string peer_host;  // the host the server's certificate must name, without brackets
  std::optional<ProxyChoice> proxy;
  std::string body;
  std::string received;
  std::size_t max_body = 0;
  bool too_large = false;
  char error_text[CURL_ERROR_SIZE] = {};
  CURL* easy = nullptr;
  curl_slist* headers = nullptr;
  std::unique_ptr<Completion> completion;
};

// Stops reading at the limit instead of holding whatever a server sends.
size_t on_received(char* data, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  const size_t length = size * count;
  if (length > transfer->max_body - transfer->received.size()) {
    transfer->too_large = true;
    return 0;  // curl ends the transfer with a write error
  }
  try {
    transfer->received.append(data, length);
    return length;
  } catch (...) {
    return 0;
  }
}

// libcurl (built on OpenSSL) hands over each TLS context before its handshake.
CURLcode on_tls_context(CURL*, void* context, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  auto* tls = static_cast<SSL_CTX*>(context);
  if (!use_system_trust(tls) || !expect_peer(SSL_CTX_get0_param(tls), transfer->peer_host)) {
    return CURLE_SSL_CERTPROBLEM;
  }
  return CURLE_OK;
}

bool add_header(Transfer& transfer, const std::string& line) {
  curl_slist* grown = curl_slist_append(transfer.headers, line.c_str());
  if (!grown) return false;
  transfer.headers = grown;
  return true;
}

Error send_error(std::string_view url, std::string_view detail) {
  return fail(Failure::kRequestNotSent, {printable_url(url), detail});
}

// A fresh easy handle per hop: nothing about the connection, names or TLS sessions is kept.
// libcurl follows no redirect itself; `send` decides on each.
Result<std::unique_ptr<Transfer>> prepare(const HttpRequest& request, const std::string& shown_url,
                                          const HttpLimits& limits, const Origin& origin) {
  auto transfer = std::make_unique<Transfer>();
  transfer->url = request.url;
  transfer->shown_url = shown_url;
  transfer->https = origin.scheme == "https";
  const std::string_view host = origin.host;
  transfer->peer_host = host.starts_with('[') && host.ends_with(']') ? host.substr(1, host.size() - 2) : host;
  transfer->max_body = limits.max_body;
  auto proxy = proxy_for(origin.scheme, origin.host);
  if (!proxy) return send_error(shown_url, proxy.error());
  transfer->proxy = std::move(proxy).value();
  transfer->easy = curl_easy_init();
  if (!transfer->easy) return send_error(shown_url, curl_easy_strerror(CURLE_OUT_OF_MEMORY));
  CURL* easy = transfer->easy;

  bool headers_ok = add_header(*transfer, "Expect:");
  if (request.bearer_token) {
    headers_ok = headers_ok && add_header(*transfer, "Authorization: Bearer " + *request.bearer_token);
  }
  if (request.json_body) headers_ok = headers_ok && add_header(*transfer, "Content-Type: application/json");
  if (!headers_ok) return send_error(shown_url, curl_easy_strerror(CURLE_OUT_OF_MEMORY));

  curl_easy_setopt(easy, CURLOPT_URL, transfer->url.c_str());
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(easy, CURLOPT_FRESH_CONNECT, 1L);
  curl_easy_setopt(easy, CURLOPT_FORBID_REUSE, 1L);
  curl_easy_setopt(easy, CURLOPT_DNS_CACHE_TIMEOUT, 0L);
  curl_easy_setopt(easy, CURLOPT_SSL_SESSIONID_CACHE, 0L);
  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits.connect.count()));
  curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(limits.whole.count()));
  curl_easy_setopt(easy, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(limits.max_body));
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  // The proxy is decided by net/proxy, as for the stream; "" keeps curl from reading the
  // environment itself. https tunnels with CONNECT; plain http goes to the proxy as a request.
  curl_easy_setopt(easy, CURLOPT_PROXY, transfer->proxy ? transfer->proxy->url().c_str() : "");
  curl_easy_setopt(easy, CURLOPT_NOPROXY, "");
  if (transfer->proxy) {
    curl_easy_setopt(easy, CURLOPT_PROXYTYPE, static_cast<long>(CURLPROXY_HTTP));
    if (!transfer->proxy->user.empty()) {
      curl_easy_setopt(easy, CURLOPT_PROXYUSERNAME, transfer->proxy->user.c_str());
      curl_easy_setopt(easy, CURLOPT_PROXYPASSWORD, transfer->proxy->password.c_str());
      curl_easy_setopt(easy, CURLOPT_PROXYAUTH, static_cast<long>(CURLAUTH_BASIC));
    }
  }
  // libcurl's own trust store path and host check give way to the stream's rule (net/tls_peer), set
  // on each TLS context libcurl makes, so both accept exactly the same certificates.
  curl_easy_setopt(easy, CURLOPT_CAINFO, nullptr);
  curl_easy_setopt(easy, CURLOPT_CAPATH, nullptr);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 0L);
  curl_easy_setopt(easy, CURLOPT_SSL_CTX_FUNCTION, &on_tls_context);
  curl_easy_setopt(easy, CURLOPT_SSL_CTX_DATA, transfer.get());
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, transfer->headers);
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, transfer->error_text);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &on_received);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, transfer.get());
  if (request.method == HttpMethod::post) {
    transfer->body = request.json_body.value_or(std::string());
    curl_easy_setopt(easy, CURLOPT_POST, 1L);
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(transfer->body.size()));
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, transfer->body.data());
  } else {
    curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
  }
  return transfer;
}

// One thread drives every transfer through a curl multi handle. A server that never answers
// holds only its own transfer, never a thread that other calls would need.
class Engine {
 public:
  static Engine& instance() {
    // Left alive at exit on purpose: transfers may still be in flight then.
    static Engine* engine = new Engine;
    return *engine;
  }

  void submit(std::unique_ptr<Transfer> transfer) {
    if (!multi_) {
      transfer->finish(CURLE_FAILED_INIT);
      return;
    }
    {
      std::lock_guard lock(mutex_);
      incoming_.push_back(std::move(transfer));
    }
    curl_multi_wakeup(multi_);
  }

 private:
  Engine() {
    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) return;
    multi_ = curl_multi_init();
    if (!multi_) return;
    // Concurrent calls to one server must not share a connection either.
    curl_multi_setopt(multi_, CURLMOPT_PIPELINING, CURLPIPE_NOTHING);
    std::thread([this] { run(); }).detach();
  }

  void run() {
    std::unordered_map<CURL*, std::unique_ptr<Transfer>> active;
    std::vector<std::unique_ptr<Transfer>> arrived;
    for (;;) {
      {
        std::lock_guard lock(mutex_);
        arrived.swap(incoming_);
      }
      for (auto& transfer : arrived) {
        if (const CURLMcode added = curl_multi_add_handle(multi_, transfer->easy); added != CURLM_OK) {
          transfer->finish(added == CURLM_OUT_OF_MEMORY ? CURLE_OUT_OF_MEMORY : CURLE_FAILED_INIT);
          continue;
        }
        CURL* easy = transfer->easy;
        active.emplace(easy, std::move(transfer));
      }
      arrived.clear();

      int running = 0;
      curl_multi_perform(multi_, &running);
      int queued = 0;
      while (CURLMsg* message = curl_multi_info_read(multi_, &queued)) {
        if (message->msg != CURLMSG_DONE) continue;
        CURL* easy = message->easy_handle;
        const CURLcode code = message->data.result;
        curl_multi_remove_handle(multi_, easy);
        if (auto done = active.extract(easy)) done.mapped()->finish(code);
      }
      curl_multi_poll(multi_, nullptr, 0, 60'000, nullptr);
    }
  }

  CURLM* multi_ = nullptr;
  std::mutex mutex_;
  std::vector<std::unique_ptr<Transfer>> incoming_;
};

template <class Token>
auto async_perform(std::unique_ptr<Transfer> transfer, Token&& token) {
  return asio::async_initiate<Token, void(Result<Answer>)>(
      [](auto handler, std::unique_ptr<Transfer> transfer) {
        transfer->completion = std::make_unique<HandlerCompletion<decltype(handler)>>(std::move(handler));
        Engine::instance().submit(std::move(transfer));
      },
      token, std::move(transfer));
}

}  // namespace

void set_limits(const HttpLimits& next) {
  std::lock_guard lock(limits_mutex);
  configured_limits = next;
}

HttpLimits current_limits() {
  std::lock_guard lock(limits_mutex);
  return configured_limits;
}

asio::awaitable<Result<HttpResponse>> send(HttpRequest request) {
  Engine::instance();  // curl's global set-up happens there, before any other curl call
  const std::string shown_url = request.url;
  if (!usable_url(request.url)) co_return builder_error(shown_url);
  if (request.bearer_token && !header_safe(*request.bearer_token)) co_return builder_error(shown_url);
  const auto origin = origin_of(request.url);
  if (!origin) co_return builder_error(shown_url);

  HttpLimits limits = current_limits();
  // Every hop shares the call's time limit.
  const auto deadline = std::chrono::steady_clock::now() + limits.whole;
  for (int hop = 0;; ++hop) {
    auto prepared = prepare(request, shown_url, limits, *origin);
    if (!prepared) co_return fail(prepared.error());
    auto answer = co_await async_perform(std::move(prepared).value(), asio::use_awaitable);
    if (!answer) co_return fail(answer.error());
    const long status = answer->response.status;
    if (!is_followed_redirect(status) || (answer->redirect_url.empty() && !answer->has_location)) {
      co_return std::move(answer->response);
    }
    const auto target = origin_of(answer->redirect_url);
    auto next = next_hop(request, *origin, status, answer->redirect_url);
    if (!next) {
      // The address is the server's text, not ours: quoted, so it cannot read as part of the sentence.
      co_return fail(Failure::kRedirectedAway,
                     {target ? "\"" + target->host + ":" + target->port + "\"" : std::string("unreadable address")});
    }
    if (hop == kMaxRedirects) {
      co_return fail(Failure::kTooManyRedirects,
                     {printable_url(shown_url), std::to_string(kMaxRedirects)});
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) co_return send_error(shown_url, failure_text(Failure::kAnswerTimedOut));
    limits.whole = left;
    limits.connect = std::min(limits.connect, left);
    request = std::move(*next);
  }
}

}  // namespace velmora::net
