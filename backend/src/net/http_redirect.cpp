/*
 * Decides whether a redirect may be followed and builds the request for the next hop. URLs are
 * parsed by libcurl, reduced to scheme, host and port, and compared with the origin that the
 * caller passes in. An empty result means refusal, which `send` turns into an error.
 */
#include "net/http_redirect.hpp"

#include "base/ascii_case.hpp"

#include <curl/curl.h>

#include <memory>

namespace velmora::net {
namespace {

using UrlHandle = std::unique_ptr<CURLU, decltype(&curl_url_cleanup)>;

UrlHandle parse_url(const std::string& text) {
  UrlHandle url(curl_url(), &curl_url_cleanup);
  if (url && curl_url_set(url.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) url.reset();
  return url;
}

// An absent part and a failed read both give an empty string, so callers test for empty.
std::string url_part(CURLU* url, CURLUPart part, unsigned flags = 0) {
  char* text = nullptr;
  if (curl_url_get(url, part, &text, flags) != CURLUE_OK || !text) return {};
  std::string out(text);
  curl_free(text);
  return out;
}

std::optional<Origin> origin_of(CURLU* url) {
  Origin origin{url_part(url, CURLUPART_SCHEME), url_part(url, CURLUPART_HOST),
                url_part(url, CURLUPART_PORT, CURLU_DEFAULT_PORT)};
  if (origin.scheme.empty() || origin.host.empty()) return std::nullopt;
  origin.host = ascii_lowercase(origin.host);
  return origin;
}

}  // namespace

std::optional<Origin> origin_of(const std::string& url) {
  const UrlHandle parsed = parse_url(url);
  if (!parsed) return std::nullopt;
  return origin_of(parsed.get());
}

bool is_followed_redirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

std::optional<HttpRequest> next_hop(const HttpRequest& request, const Origin& origin, long status,
                                    const std::string& target) {
  const UrlHandle parsed = parse_url(target);
  if (!parsed) return std::nullopt;
  const auto target_origin = origin_of(parsed.get());
  if (!target_origin || *target_origin != origin) return std::nullopt;
  if (curl_url_set(parsed.get(), CURLUPART_USER, nullptr, 0) != CURLUE_OK ||
      curl_url_set(parsed.get(), CURLUPART_PASSWORD, nullptr, 0) != CURLUE_OK) {
    return std::nullopt;
  }
  // A POST answered 302 becomes a GET without body; answered 307 it stays a POST with its body.
  const bool becomes_get = status == 303 || ((status == 301 || status == 302) && request.method == HttpMethod::post);
  HttpRequest next{
      .method = becomes_get ? HttpMethod::get : request.method,
      .url = url_part(parsed.get(), CURLUPART_URL),
      .bearer_token = request.bearer_token,
      .json_body = becomes_get ? std::nullopt : request.json_body,
  };
  if (next.url.empty()) return std::nullopt;
  return next;
}

}  // namespace velmora::net
