#pragma once
// Accounts, bearer tokens, machines and sessions, in memory and optionally in a JSON file.
// Only password hashes and token hashes are ever kept; every member is safe to call from any thread.
#include "agent_state.hpp"
#include "faults.hpp"
#include "base/result.hpp"

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace velmora::devserver {

// An answer the API turns into an error status with {"error": ...}.
struct Refusal {
  unsigned status;
  std::string error;
};
template <class T>
using Outcome = std::variant<T, Refusal>;

struct Machine {
  std::string id;
  std::string name;
  std::string os_info;
  bool online = false;
  std::string last_seen;  // empty: unknown
};

struct LoginResult {
  std::string token;
  std::string user_id;
  std::string username;
};

struct SessionRecord {
  std::string user_id;
  std::string machine_id;
  std::shared_ptr<AgentState> state;
};

class AccountStore {
 public:
  // With demo machines on, every new account gets the three demo machines.
  explicit AccountStore(bool demo_machines = false) : demo_machines_(demo_machines) {}

  // Reads `path` if it exists and saves every change there from now on.
  Status load(const std::string& path);

  Outcome<std::string> register_account(const std::string& username, const std::string& email,
                                        const std::string& password);
  Outcome<LoginResult> login(const std::string& username, const std::string& password);
  // Creates the account (with the demo machines) unless it exists; an existing one gets them if it has none.
  Status ensure_demo_account(const std::string& username, const std::string& password);

  std::optional<std::string> user_for_token(const std::string& token) const;
  std::vector<Machine> machines(const std::string& user_id) const;
  Outcome<std::string> create_session(const std::string& user_id, const std::string& machine_id);
  std::optional<SessionRecord> session(const std::string& session_id) const;

  Faults faults_for(const std::string& user_id, const Faults& defaults) const;
  void set_faults(const std::string& user_id, const Faults& faults);

 private:
  struct Account {
    std::string id;
    std::string username;
    std::string email;
    std::string salt;  // hex
    std::string hash;  // hex
    std::uint32_t iterations = 0;
    std::vector<Machine> machines;
  };

  Status add_demo_machines(Account& account);
  Status save_locked() const;
  const Account* find_by_id(const std::string& user_id) const;

  const bool demo_machines_;
  mutable std::mutex mutex_;
  std::string path_;
  std::map<std::string, Account> accounts_;              // by user name
  std::map<std::string, std::string> machine_owner_;     // machine id -> user id
  std::map<std::string, std::string> tokens_;            // SHA-256 of token -> user id
  std::map<std::string, SessionRecord> sessions_;
  std::map<std::string, Faults> faults_;                 // per user id
};

}  // namespace velmora::devserver
