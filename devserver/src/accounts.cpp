/*
 * Keeps accounts, login tokens, machine ownership and sessions in maps under one mutex, and
 * mirrors accounts and tokens to a JSON file. load fills the maps and remembers the path;
 * registration and login change them and rewrite the file through save_locked. A login yields a
 * token, user_for_token turns it back into a user id, and create_session uses that id to open a
 * session on a machine the user owns. Sessions and fault settings live in memory only. Passwords
 * are hashed with the mutex released, while save_locked, add_demo_machines and find_by_id expect
 * the caller to hold it.
 */
#include "accounts.hpp"

#include "secrets.hpp"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/stat.h>

namespace velmora::devserver {
namespace {

using nlohmann::json;

// Gives the same shape as the stored last_seen values, such as 2025-01-15T09:30:00Z. gmtime_r
// fills a local tm, so concurrent callers don't share a buffer.
std::string utc_now() {
  const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm tm{};
  gmtime_r(&now, &tm);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return text;
}

Refusal internal_error() { return {500, "Internal error"}; }

// A fixed salt for unknown users, so that a wrong name costs as much time as a wrong password.
constexpr std::string_view kDummySalt = "00000000000000000000000000000000";

// A null last_seen goes with the online machines, whose time is filled in when they are listed; it
// is stored as an empty string.
struct DemoMachine {
  const char* name;
  const char* os_info;
  bool online;
  const char* last_seen;
};
constexpr DemoMachine kDemoMachines[] = {
    {"Design Workstation", "Debian GNU/Linux 12 (synthetic agent)", true, nullptr},
    {"Office Laptop", "Windows 11 Pro (synthetic agent)", true, nullptr},
    {"Archive Server", "Ubuntu 22.04 LTS", false, "2025-01-15T09:30:00Z"},
};

// The keys must match those machine_from_json reads, or a saved file won't load again.
json machine_to_json(const Machine& m) {
  return {{"id", m.id}, {"machine_name", m.name}, {"os_info", m.os_info}, {"is_online", m.online},
          {"last_seen", m.last_seen}};
}

// The id, name and online flag are required; os_info and last_seen default to empty when absent. A
// value of the wrong type fails in either case.
Result<Machine> machine_from_json(const json& j) {
  if (!j.is_object()) return fail("machine is not an object");
  Machine m;
  try {
    m.id = j.at("id").get<std::string>();
    m.name = j.at("machine_name").get<std::string>();
    m.os_info = j.value("os_info", std::string());
    m.online = j.at("is_online").get<bool>();
    m.last_seen = j.value("last_seen", std::string());
  } catch (const json::exception& e) {
    return fail(std::string("bad machine: ") + e.what());
  }
  return m;
}

}  // namespace

Status AccountStore::load(const std::string& path) {
  std::lock_guard lock(mutex_);
  path_ = path;
  std::ifstream in(path);
  // A missing file is a normal first start, but one that exists and can't be opened is an error:
  // treated as empty, it would be replaced by the next save.
  if (!in) {
    if (std::filesystem::exists(path)) return fail("cannot read " + path);
    return {};  // made on the first save
  }
  // With exceptions turned off, a syntax error comes back as a discarded value, which the next
  // line tests.
  const json doc = json::parse(in, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return fail(path + ": not a JSON object");
  try {
    for (const json& a : doc.value("accounts", json::array())) {
      Account account;
      account.id = a.at("id").get<std::string>();
      account.username = a.at("username").get<std::string>();
      account.email = a.at("email").get<std::string>();
      account.salt = a.at("salt").get<std::string>();
      account.hash = a.at("hash").get<std::string>();
      account.iterations = a.at("iterations").get<std::uint32_t>();
      for (const json& m : a.value("machines", json::array())) {
        auto machine = machine_from_json(m);
        if (!machine) return fail(path + ": " + machine.error());
        // The owner index isn't saved, so it is rebuilt here from each account's machines. The id
        // has to be read before the next line moves the machine away.
        machine_owner_[machine->id] = account.id;
        account.machines.push_back(std::move(*machine));
      }
      accounts_[account.username] = std::move(account);
    }
    // Needs a name of its own: items() only refers to the object, and a temporary would be gone
    // before the loop body ran.
    const json tokens = doc.value("tokens", json::object());
    for (const auto& [token_hash, user_id] : tokens.items()) {
      tokens_[token_hash] = user_id.get<std::string>();
    }
  } catch (const json::exception& e) {
    return fail(path + ": " + e.what());
  }
  return {};
}

// Writes the whole state each time. An empty path_, as when load was not called, makes the store
// memory-only and counts as success.
Status AccountStore::save_locked() const {
  if (path_.empty()) return {};
  json accounts = json::array();
  for (const auto& [name, a] : accounts_) {
    json machines = json::array();
    for (const Machine& m : a.machines) machines.push_back(machine_to_json(m));
    accounts.push_back({{"id", a.id}, {"username", a.username}, {"email", a.email}, {"salt", a.salt},
                        {"hash", a.hash}, {"iterations", a.iterations}, {"machines", std::move(machines)}});
  }
  const json doc = {{"accounts", std::move(accounts)}, {"tokens", tokens_}};
  // The temporary file sits beside the target, so the rename stays within one filesystem and
  // replaces the old file in one step. A failed write returns before that and leaves the old file
  // in place.
  const std::string tmp = path_ + ".tmp";
  {
    // Owner-only from the start: the file holds hashes, but nobody else needs them.
    const mode_t old_mask = ::umask(077);
    std::ofstream out(tmp, std::ios::trunc);
    ::umask(old_mask);
    if (!(out << doc.dump(2) << '\n')) return fail("cannot write " + tmp);
  }
  std::error_code ec;
  std::filesystem::rename(tmp, path_, ec);
  if (ec) return fail("cannot replace " + path_ + ": " + ec.message());
  return {};
}

// Appends without looking for existing machines and doesn't save; both are up to the caller. Ids
// are drawn afresh, so two demo accounts never share a list entry by design of the table.
Status AccountStore::add_demo_machines(Account& account) {
  for (const DemoMachine& d : kDemoMachines) {
    auto id = random_uuid();
    if (!id) return fail("random source failed");
    account.machines.push_back({*id, d.name, d.os_info, d.online, d.last_seen ? d.last_seen : ""});
    machine_owner_[*id] = account.id;
  }
  return {};
}

Outcome<std::string> AccountStore::register_account(const std::string& username, const std::string& email,
                                                    const std::string& password) {
  {
    std::lock_guard lock(mutex_);
    // An early answer that spares the cost of hashing for a name already taken; it does not
    // reserve the name.
    if (accounts_.contains(username)) return Refusal{409, "Username already taken"};
  }
  auto salt = random_hex(kSaltSize);
  auto id = random_uuid();
  if (!salt || !id) return internal_error();
  auto hash = hash_password(password, *salt, kPasswordIterations);
  if (!hash) return internal_error();

  std::lock_guard lock(mutex_);
  // This check decides. Two registrations of one name can both pass the first check while neither
  // holds the mutex, and without this one the later would overwrite the earlier account.
  if (accounts_.contains(username)) return Refusal{409, "Username already taken"};
  Account account{*id, username, email, *salt, *hash, kPasswordIterations, {}};
  if (demo_machines_ && !add_demo_machines(account)) return internal_error();
  accounts_[username] = std::move(account);
  (void)save_locked();
  return *id;
}

Outcome<LoginResult> AccountStore::login(const std::string& username, const std::string& password) {
  // A copy, because the map entry may be changed by another thread once the lock is released.
  std::optional<Account> account;
  {
    std::lock_guard lock(mutex_);
    if (auto it = accounts_.find(username); it != accounts_.end()) account = it->second;
  }
  // The account's own iteration count is used, so existing passwords still verify if
  // kPasswordIterations is changed later.
  const auto hash = account ? hash_password(password, account->salt, account->iterations)
                            : hash_password(password, kDummySalt, kPasswordIterations);
  if (!hash) return internal_error();
  // An unknown name and a wrong password get the same answer. The account test must come first,
  // since it guards the access to account->hash.
  if (!account || !equal_secret(*hash, account->hash)) return Refusal{401, "Invalid username or password"};

  auto token = random_hex(32);
  if (!token) return internal_error();
  std::lock_guard lock(mutex_);
  // Only the token's hash is kept, in memory and on disk; the token itself goes to the caller and
  // can't be recovered from here. Each login adds an entry, so earlier tokens keep working.
  tokens_[sha256_hex(*token)] = account->id;
  (void)save_locked();
  return LoginResult{*token, account->id, account->username};
}

// Can be called on every start: an existing account keeps its password, whatever is passed here,
// and gets the demo machines only if it has none.
Status AccountStore::ensure_demo_account(const std::string& username, const std::string& password) {
  {
    std::lock_guard lock(mutex_);
    if (auto it = accounts_.find(username); it != accounts_.end()) {
      if (it->second.machines.empty()) {
        if (Status s = add_demo_machines(it->second); !s) return s;
        return save_locked();
      }
      return {};
    }
  }
  // Called after the block above has released the mutex, because register_account locks it itself.
  auto outcome = register_account(username, username + "@example.com", password);
  if (auto* refusal = std::get_if<Refusal>(&outcome)) return fail(refusal->error);
  std::lock_guard lock(mutex_);
  Account& account = accounts_[username];
  // Registration has already added the machines when demo_machines_ is set; without this test the
  // account would end up with six instead of three.
  if (account.machines.empty()) {
    if (Status s = add_demo_machines(account); !s) return s;
  }
  return save_locked();
}

std::optional<std::string> AccountStore::user_for_token(const std::string& token) const {
  if (token.empty()) return std::nullopt;
  const std::string key = sha256_hex(token);
  std::lock_guard lock(mutex_);
  auto it = tokens_.find(key);
  if (it == tokens_.end()) return std::nullopt;
  return it->second;
}

// A linear search, since accounts_ is keyed by username. The pointer leads into the map, so use it
// only while the mutex is still held.
const AccountStore::Account* AccountStore::find_by_id(const std::string& user_id) const {
  for (const auto& [name, account] : accounts_) {
    if (account.id == user_id) return &account;
  }
  return nullptr;
}

std::vector<Machine> AccountStore::machines(const std::string& user_id) const {
  std::lock_guard lock(mutex_);
  const Account* account = find_by_id(user_id);
  if (!account) return {};
  std::vector<Machine> out = account->machines;
  const std::string now = utc_now();
  // Only the returned copy gets the current time; the stored last_seen of an online machine stays
  // as it was.
  for (Machine& m : out) {
    if (m.online) m.last_seen = now;
  }
  return out;
}

// The refusals go from general to specific: 404 for an unknown machine, 403 for someone else's,
// 409 for one that is offline.
Outcome<std::string> AccountStore::create_session(const std::string& user_id, const std::string& machine_id) {
  std::lock_guard lock(mutex_);
  auto owner = machine_owner_.find(machine_id);
  if (owner == machine_owner_.end()) return Refusal{404, "Machine not found"};
  if (owner->second != user_id) return Refusal{403, "Machine belongs to another account"};
  const Account* account = find_by_id(user_id);
  if (!account) return Refusal{404, "Machine not found"};
  for (const Machine& m : account->machines) {
    if (m.id != machine_id) continue;
    if (!m.online) return Refusal{409, "Machine is offline"};
    auto session_id = random_uuid();
    if (!session_id) return internal_error();
    // The agent state is held by shared_ptr, so the record copies that session() hands out all
    // refer to the same state.
    sessions_[*session_id] = {user_id, machine_id, std::make_shared<AgentState>()};
    return *session_id;
  }
  return Refusal{404, "Machine not found"};
}

std::optional<SessionRecord> AccountStore::session(const std::string& session_id) const {
  std::lock_guard lock(mutex_);
  auto it = sessions_.find(session_id);
  if (it == sessions_.end()) return std::nullopt;
  return it->second;
}

Faults AccountStore::faults_for(const std::string& user_id, const Faults& defaults) const {
  std::lock_guard lock(mutex_);
  auto it = faults_.find(user_id);
  // A user's own settings replace the defaults as a whole; the two are not merged field by field.
  return it == faults_.end() ? defaults : it->second;
}

void AccountStore::set_faults(const std::string& user_id, const Faults& faults) {
  std::lock_guard lock(mutex_);
  faults_[user_id] = faults;
}

}  // namespace velmora::devserver
