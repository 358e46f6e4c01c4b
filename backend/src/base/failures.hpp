#pragma once
// The failures the backend reports to the page, each with the one text it arrives as. The page
// reads them with a table of its own to tell them apart; both are checked against one shared
// file by the tests, so a text changed here alone fails them.
#include "base/result.hpp"

#include <cstddef>
#include <initializer_list>
#include <iterator>
#include <string>
#include <string_view>

namespace velmora {

enum class Failure {
  kConnectionFailed,
  kRequestFailed,
  kStreamConnectFailed,
  kKeyExchangeNotSent,
  kKeygenFailed,
  kPubkeyFailed,
  kNotConnected,
  kSendFailed,
  kEncryptionFailed,
  kInternalError,
  kUnauthorized,
  kUnauthorizedBecause,
  kTokenExpired,
  kTokenMissing,
  kUnreadableAnswer,
  kAnswerTooLarge,
  kUnusableUrl,
  kRequestNotSent,
  kConnectTimedOut,
  kAnswerTimedOut,
  kUpgradeRefused,
  kServerRefused,
  kNotARelay,
  kRedirectedAway,
  kTooManyRedirects,
  kProxyNeedsCredentials,
  kProxyCredentialsRefused,
  kProxyRefused,
  kProxyUnreachable,
  kProxyTimedOut,
  kProxyBadAnswer,
  kProxySpokeFirst,
  kProxyUnusable,
};

struct FailureEntry {
  Failure kind;
  std::string_view name;  // the kind as the page names it
  std::string_view text;  // {name} marks where a value goes
};

// In enum order.
inline constexpr FailureEntry kFailureTable[] = {
    {Failure::kConnectionFailed, "connection_failed", "Connection failed: {detail}"},
    {Failure::kRequestFailed, "request_failed", "Request failed: {detail}"},
    {Failure::kStreamConnectFailed, "stream_connect_failed", "WebSocket connection failed: {detail}"},
    {Failure::kKeyExchangeNotSent, "key_exchange_not_sent", "Failed to send key exchange: {detail}"},
    {Failure::kKeygenFailed, "keygen_failed", "keygen failed"},
    {Failure::kPubkeyFailed, "pubkey_failed", "pubkey failed"},
    {Failure::kNotConnected, "not_connected", "Not connected"},
    {Failure::kSendFailed, "send_failed", "Send failed: {detail}"},
    {Failure::kEncryptionFailed, "encryption_failed", "Encryption failed"},
    {Failure::kInternalError, "internal_error", "Internal error in command {command}"},
    {Failure::kUnauthorized, "unauthorized", "Unauthorized (401)"},
    {Failure::kUnauthorizedBecause, "unauthorized_because", "Unauthorized: {detail}"},
    // The relay's own texts for a token it no longer accepts.
    {Failure::kTokenExpired, "token_expired", "Invalid or expired token"},
    {Failure::kTokenMissing, "token_missing", "Missing bearer token"},
    {Failure::kUnreadableAnswer, "unreadable_answer", "error decoding response body"},
    {Failure::kAnswerTooLarge, "answer_too_large", "error decoding response body: answer too large"},
    {Failure::kUnusableUrl, "unusable_url", "builder error for url ({url})"},
    {Failure::kRequestNotSent, "request_not_sent", "error sending request for url ({url}): {detail}"},
    {Failure::kConnectTimedOut, "connect_timed_out", "connection timed out"},
    {Failure::kAnswerTimedOut, "answer_timed_out", "operation timed out"},
    {Failure::kUpgradeRefused, "upgrade_refused", "{detail} (HTTP {status})"},
    // A sign-in refused with the server's own text, and one whose answer was not a relay's.
    {Failure::kServerRefused, "server_refused", "{detail} (server answered HTTP {status})"},
    {Failure::kNotARelay, "not_a_relay", "{detail} (HTTP {status}, not a relay's answer)"},
    // {target} is the server's address, quoted, or the words "unreadable address".
    {Failure::kRedirectedAway, "redirected_away", "redirected to another server ({target})"},
    {Failure::kTooManyRedirects, "too_many_redirects",
     "error following redirect for url ({url}): Maximum ({count}) redirects followed"},
    // A proxy from http_proxy, https_proxy or all_proxy that stood in the way: {proxy} is its
    // host and port, never its credentials; "(status n)", since "(HTTP n)" is the relay's refusal.
    {Failure::kProxyNeedsCredentials, "proxy_needs_credentials", "the proxy {proxy} asks for credentials (status {status})"},
    {Failure::kProxyCredentialsRefused, "proxy_credentials_refused", "the proxy {proxy} did not accept the credentials (status {status})"},
    {Failure::kProxyRefused, "proxy_refused", "the proxy {proxy} refused the connection (status {status})"},
    {Failure::kProxyUnreachable, "proxy_unreachable", "cannot reach the proxy {proxy}: {detail}"},
    {Failure::kProxyTimedOut, "proxy_timed_out", "the proxy {proxy} did not open the tunnel in time"},
    {Failure::kProxyBadAnswer, "proxy_bad_answer", "the proxy {proxy} gave no usable answer: {detail}"},
    {Failure::kProxySpokeFirst, "proxy_spoke_first", "the proxy {proxy} sent data before the tunnel opened"},
    {Failure::kProxyUnusable, "proxy_unusable", "{detail} (set in {variable})"},
};

constexpr bool failure_table_in_order() {
  for (std::size_t i = 0; i < std::size(kFailureTable); ++i) {
    if (static_cast<std::size_t>(kFailureTable[i].kind) != i) return false;
  }
  return true;
}
static_assert(failure_table_in_order());

constexpr std::string_view failure_text(Failure kind) { return kFailureTable[static_cast<int>(kind)].text; }

// The kind's text with its marks replaced by `values`, in order.
std::string failure_text(Failure kind, std::initializer_list<std::string_view> values);

inline Error fail(Failure kind, std::initializer_list<std::string_view> values = {}) {
  return fail(failure_text(kind, values));
}

}  // namespace velmora
