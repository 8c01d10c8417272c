// What the domain keeps, behind one narrow interface. One implementation
// (SqlStore) runs the same prepared statements on SQLite or PostgreSQL.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "db.h"

namespace velmora {

struct Account {
  int64_t id = 0;
  std::string email, name, province, school, grade;
  std::optional<std::string> pw_hash;
  std::optional<std::string> google_sub;
  bool email_proved = false;
  int pw_fails = 0;
  int64_t pw_locked_until = 0;
  int64_t consent_at = 0, created = 0;
};

struct Session {
  std::string token_hash;
  int64_t account_id = 0, created = 0, seen = 0;
  std::string app, platform;
};

// A sign-in flow: created by a start route, proved by a password, a code or
// Google, ended by auth/finish.
struct Flow {
  std::string id, kind, mode, challenge, email;
  std::optional<std::string> pw_hash;
  std::optional<int64_t> account_id;
  std::string state;  // waiting, proved, cancelled, used
  std::optional<std::string> code_hash;
  int code_tries = 0;
  int64_t code_expires = 0;
  std::optional<std::string> g_state, g_nonce, g_verifier, g_sub, g_name;
  int64_t created = 0, expires = 0;
};

// A mail waiting for the relay (its text holds a sign-in code: the row goes
// once the mail is handed over).
struct QueuedMail {
  int64_t id = 0;
  std::string to, subject, text;
  int tries = 0;
};

struct Report {
  std::string item, reason, app;
  int64_t at = 0;
};

class Store {
 public:
  virtual ~Store() = default;
  // Runs fn in one transaction: every call fn makes on this store from this
  // thread is part of it. Rolled back when fn throws (the throw goes on).
  virtual void atomically(const std::function<void()>& fn) = 0;
  // Accounts
  virtual std::optional<Account> account(int64_t id) = 0;
  virtual std::optional<Account> account_by_email(const std::string& email) = 0;
  virtual std::optional<Account> account_by_google(const std::string& sub) = 0;
  virtual int64_t create_account(
      const Account& a) = 0;                        // throws db::Conflict when the email is taken
  virtual void save_profile(const Account& a) = 0;  // name, province, school, grade
  virtual void save_sign_in(const Account& a) = 0;  // pw_hash, google_sub, email_proved
  // The account as it is now, held against other writers until the
  // transaction ends (call inside atomically()).
  virtual std::optional<Account> lock_account(int64_t id) = 0;
  virtual std::optional<Account> lock_account_by_email(const std::string& email) = 0;
  virtual std::optional<Account> lock_account_by_google(const std::string& sub) = 0;
  virtual void save_pw_fails(int64_t id, int fails, int64_t locked_until) = 0;
  // Counts one password attempt in one statement, before the password is
  // checked (parallel guesses all count); the attempt that reaches max locks
  // the account until lock_until. The new count; nullopt while locked.
  virtual std::optional<int> take_pw_try(int64_t id, int max, int64_t now, int64_t lock_until) = 0;
  // Sets a new password and ends every session but the one kept (may be
  // empty) and every sign-in not yet finished that a password proved.
  virtual void set_password(int64_t id, const std::string& pw_hash,
                            const std::string& keep_token_hash) = 0;
  virtual void delete_account(int64_t id) = 0;  // its sessions and sign-in flows go with it
  // Sessions
  virtual void create_session(const Session& s) = 0;
  virtual std::optional<Session> session(const std::string& token_hash) = 0;
  // The session and its account in one query: every signed request asks.
  virtual std::optional<std::pair<Session, Account>> session_and_account(
      const std::string& token_hash) = 0;
  virtual void touch_session(const Session& s) = 0;
  virtual void end_session(const std::string& token_hash) = 0;
  virtual void end_sessions_of(int64_t account_id) = 0;
  // Flows
  virtual void put_flow(const Flow& f) = 0;  // insert or replace
  virtual std::optional<Flow> flow(const std::string& id) = 0;
  virtual std::optional<Flow> flow_by_google_state(const std::string& state) = 0;
  // Moves a flow from one state to another only if it is still in the first:
  // two finishes of one flow can never both succeed.
  virtual bool flow_transition(const std::string& id, const std::string& from,
                               const std::string& to) = 0;
  virtual void drop_flows_before(int64_t time) = 0;
  // Cancels the account's sign-ins that are not finished yet.
  virtual void cancel_flows_of(int64_t account_id) = 0;
  // Counts one code attempt in one statement; nullopt once max were used.
  virtual std::optional<int> count_code_try(const std::string& id, int max) = 0;
  // Mail queue
  virtual void queue_mail(const QueuedMail& m, int64_t now) = 0;
  // Takes the oldest mail due by now, leased until lease_until so that no
  // other sender takes it meanwhile; nullopt when none is due.
  virtual std::optional<QueuedMail> take_mail(int64_t now, int64_t lease_until) = 0;
  virtual void mail_done(int64_t id) = 0;
  virtual void mail_retry(int64_t id, int tries, int64_t next_at) = 0;
  virtual int64_t mail_waiting() = 0;
  // Rate limits shared by processes: counts n events under key in the
  // window that began at most window_ms ago (a new one once it has run
  // out); the count so far and the window's start. Old keys are swept now
  // and then.
  virtual std::pair<int, int64_t> count_event(const std::string& key, int64_t now,
                                              int64_t window_ms, int n) = 0;
  // Change notices: `changed` hears "s:" + token hash when a session ends
  // and "a:" + account id when an account changes or goes (its sessions
  // with it), each once its transaction is committed, from this process's
  // writes and, on PostgreSQL, every other process's too; "+" once every
  // change is heard, "-" when changes may be missed from now on. With SQLite
  // only this process's writes are heard, and "+" comes at once. An empty
  // `changed` stops the notices (before what it calls goes away).
  virtual void watch(std::function<void(const std::string&)> changed) = 0;
  // Reports
  virtual void add_report(const Report& r) = 0;
  virtual int64_t report_count() = 0;
  virtual void drop_reports_before(int64_t time) = 0;
};

// Opens SQLite (file in data_dir) or PostgreSQL (conninfo non-empty) and
// brings the schema up to date.
std::unique_ptr<Store> open_store(const std::string& data_dir, const std::string& pg_conninfo,
                                  int connections);

}  // namespace velmora
