// Accounts: sign-up and sign-in flows (password, emailed code, Google), each
// finished with the PKCE verifier; sessions by bearer token; the account's
// own changes. Results are values: an error code (with field, why, left as
// the page reads them) or a reply body. The routes turn them into HTTP.
#pragma once
#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "google.h"
#include "hash_queue.h"
#include "log.h"
#include "mailer.h"
#include "rate_limit.h"
#include "session_cache.h"
#include "store.h"

namespace velmora {

using Clock = std::function<int64_t()>;

struct Outcome {
  std::string error;                               // empty on success
  nlohmann::json body = nlohmann::json::object();  // the reply, or field/why/left beside the error
  bool ok() const { return error.empty(); }
  static Outcome fail(std::string code, nlohmann::json extra = nlohmann::json::object()) {
    return {std::move(code), std::move(extra)};
  }
};

struct Signed {
  Session session;
  Account account;
};

struct Device {
  std::string app, platform;
};

class Accounts {
 public:
  static constexpr int64_t kFlowLife = 40LL * 60 * 1000;
  static constexpr int64_t kCodeLife = 10LL * 60 * 1000;
  static constexpr int kCodeTries = 5;
  static constexpr int kPasswordTries = 5;
  static constexpr int64_t kPasswordLock = 15LL * 60 * 1000;
  static constexpr int64_t kSessionIdle = 365LL * 24 * 3600 * 1000;
  static constexpr int64_t kSeenEvery = 60LL * 1000;  // last-seen is written at most this often

  // secret keys the stored hashes of e-mail codes.
  // shared_limits: count the per-e-mail code limits in this store (null: in memory).
  // request_threads: the transport's, to size the password hashing queue.
  Accounts(Store& store, Mailer& mailer, GoogleSignIn& google, Log& log, Clock clock,
           std::string secret, Store* shared_limits = nullptr, int request_threads = 4);
  ~Accounts();

  nlohmann::json methods() const;
  // True when a request needing a password hash now would be told "busy".
  bool hashing_full() { return hashes_.full(); }
  HashQueue& hash_queue() { return hashes_; }
  Outcome password(const std::string& mode, const std::string& email, const std::string& password,
                   const std::string& challenge);
  Outcome code_start(const std::string& kind, const std::string& to, const std::string& challenge);
  Outcome code_check(const std::string& flow, const std::string& code);
  Outcome google_start(const std::string& challenge);
  // The browser's way back from the issuer; the text of a small page for the student.
  std::string google_back(const std::string& state, const std::string& code,
                          const std::string& error);
  Outcome finish(const std::string& flow, const std::string& verifier,
                 const nlohmann::json* profile, const Device& device);

  std::optional<Signed> authenticate(const std::string& bearer_token);
  Outcome me(Signed& who, const Device& device);
  Outcome update(Signed& who, const nlohmann::json& fields);
  Outcome set_password(Signed& who, const std::string& password, const std::string* current);
  Outcome logout(const Signed& who);
  Outcome remove(const Signed& who);

  static nlohmann::json student(const Account& a);

 private:
  Outcome start_flow(Flow flow, nlohmann::json reply);
  Outcome issue_session(Flow& flow, Account& account, const std::string& kind, bool claimed,
                        const Device& device);
  // Called inside finish()'s transaction, the flow already claimed.
  Outcome create_with_profile(Flow& flow, Account details, const Device& device);
  Outcome check_profile(const nlohmann::json& profile, Account& into) const;
  bool take_over(Account& account);  // the email was proved: a password nobody proved stops
  // Counts the attempt, then checks the password: empty when it is right.
  std::optional<Outcome> check_counted(const Account& account, const std::string& password,
                                       const char* field);

  Store& store_;
  Mailer& mailer_;
  GoogleSignIn& google_;
  Log& log_;
  Clock clock_;
  std::string secret_;
  // Checked in place of a missing password so that "no such account" takes as
  // long as "wrong password" and the timing tells no one which e-mails exist.
  std::string decoy_hash_;
  HashQueue hashes_;
  // Signed requests read their session here first; the store's change
  // notices keep it true (see session_cache.h for how long at most it may
  // lag when they fail).
  SessionCache sessions_;
  RateLimit code_gap_;     // one code per minute per address
  RateLimit code_hourly_;  // and a few per hour
};

}  // namespace velmora
