#pragma once
// The JSON API the viewer calls: accounts, machine directory, sessions; plus the dev endpoints
// for fault switches and agent inspection. Synchronous (hashing takes a while): run it off the
// network thread.
#include "accounts.hpp"
#include "faults.hpp"

#include <boost/beast/http.hpp>

#include <variant>

namespace velmora::devserver {

using Request = boost::beast::http::request<boost::beast::http::string_body>;
using Response = boost::beast::http::response<boost::beast::http::string_body>;

class HttpApi {
 public:
  HttpApi(AccountStore& store, Faults default_faults) : store_(store), default_faults_(default_faults) {}

  Response handle(const Request& request);

 private:
  Response register_account(const Request& request);
  Response login(const Request& request);
  // These are called for a request whose bearer token stands for the account `user`.
  Response list_machines(const Request& request, const std::string& user);
  Response create_session(const Request& request, const std::string& user);
  Response faults(const Request& request, const std::string& user);
  Response agent_view(const Request& request, const std::string& user);
  Response stall(const Request& request, const std::string& user);
  // The session named by the query's session_id if `user` owns it; else the refusal.
  std::variant<SessionRecord, Response> owned_session(const Request& request, const std::string& user);

  AccountStore& store_;
  const Faults default_faults_;
};

// {"error": text} with the given status, shaped for `request` (version, keep-alive).
Response error_response(const Request& request, unsigned status, const std::string& error);

}  // namespace velmora::devserver
