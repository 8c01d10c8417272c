/*
 * Implements Store on a db::Pool of SQLite or PostgreSQL connections, each method running one or
 * more named statements defined at the top. atomically() leases one connection and records it,
 * with this store, in thread-local slots; every use() call made by fn on the same thread then runs
 * on that connection, so the whole body commits or rolls back together. Writes that end sessions
 * or change accounts call changed() inside that transaction: on PostgreSQL it sends a pg_notify
 * that other processes hear at commit, and the notice is also queued in tx_changes and passed to
 * this process's watcher only after the commit. open_store builds the pool and migrates the schema
 * before handing out the store.
 */
#include "store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <vector>

namespace velmora {
namespace {

using db::Param;
using db::Row;
using db::Statement;

// An absent optional becomes SQL NULL, so the column stays empty rather than holding an empty
// string or zero.
Param opt(const std::optional<std::string>& v) { return v ? Param(*v) : Param(nullptr); }
Param opt(const std::optional<int64_t>& v) { return v ? Param(*v) : Param(nullptr); }
std::optional<std::string> opt_text(const Row& r, size_t i) { return r.cols.at(i); }

// The column order here is the index order account_of reads (0 for id to 12 for created); the
// select, lock and join statements below all depend on it.
#define ACCOUNT_COLS                                                                        \
  "id, email, name, province, school, grade, pw_hash, google_sub, email_proved, pw_fails, " \
  "pw_locked_until, consent_at, created"
const Statement kAccountById{"account_by_id",
                             "SELECT " ACCOUNT_COLS " FROM accounts WHERE id = $1"};
const Statement kAccountByEmail{"account_by_email",
                                "SELECT " ACCOUNT_COLS " FROM accounts WHERE email = $1"};
const Statement kAccountByGoogle{"account_by_google",
                                 "SELECT " ACCOUNT_COLS " FROM accounts WHERE google_sub = $1"};
// RETURNING id hands back the new row's id, which create_account reads from row 0.
const Statement kAccountInsert{"account_insert",
                               "INSERT INTO accounts (email, name, province, school, grade, "
                               "pw_hash, google_sub, email_proved, consent_at, created) "
                               "VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10) RETURNING id"};
const Statement kAccountProfile{
    "account_profile",
    "UPDATE accounts SET name = $2, province = $3, school = $4, grade = $5 WHERE id = $1"};
// Only the sign-in fields are written; profile fields and the failure count stay as they are.
const Statement kAccountSignIn{
    "account_sign_in",
    "UPDATE accounts SET pw_hash = $2, google_sub = $3, email_proved = $4 WHERE id = $1"};
// Sets the count and lock directly, with no condition, unlike the counted attempt below.
const Statement kAccountPwFails{
    "account_pw_fails", "UPDATE accounts SET pw_fails = $2, pw_locked_until = $3 WHERE id = $1"};
// One attempt counted before its password is checked: a lock that ran out
// starts a fresh count; the attempt that reaches the limit sets the lock, so
// attempts still under way count too. No row when the account is locked.
const Statement kAccountPwTry{
    "account_pw_try",
    "UPDATE accounts SET "
    "pw_fails = CASE WHEN pw_fails >= $2 THEN 1 ELSE pw_fails + 1 END, "
    "pw_locked_until = CASE WHEN (CASE WHEN pw_fails >= $2 THEN 1 ELSE pw_fails + 1 END) >= $2 "
    "THEN $4 ELSE pw_locked_until END "
    "WHERE id = $1 AND (pw_fails < $2 OR pw_locked_until <= $3) RETURNING pw_fails"};
// A new password also clears the failure count and any lock, so the account can be signed into at
// once.
const Statement kAccountPassword{
    "account_password",
    "UPDATE accounts SET pw_hash = $2, pw_fails = 0, pw_locked_until = 0 WHERE id = $1"};
// A write that changes nothing: it takes the row's lock, so a concurrent
// password change or claim waits for this transaction (and this one reads
// the row as the last of them left it).
const Statement kAccountLockById{
    "account_lock_by_id",
    "UPDATE accounts SET email_proved = email_proved WHERE id = $1 RETURNING " ACCOUNT_COLS};
const Statement kAccountLockByEmail{
    "account_lock_by_email",
    "UPDATE accounts SET email_proved = email_proved WHERE email = $1 RETURNING " ACCOUNT_COLS};
const Statement kAccountLockByGoogle{"account_lock_by_google",
                                     "UPDATE accounts SET email_proved = email_proved WHERE "
                                     "google_sub = $1 RETURNING " ACCOUNT_COLS};
// delete_account runs this last, after the account's sessions and flows are removed in the same
// transaction.
const Statement kAccountDelete{"account_delete", "DELETE FROM accounts WHERE id = $1"};
const Statement kAccountFlowsDelete{"account_flows_delete",
                                    "DELETE FROM flows WHERE account_id = $1"};

const Statement kSessionInsert{
    "session_insert",
    "INSERT INTO sessions (token_hash, account_id, created, seen, app, platform) "
    "VALUES ($1, $2, $3, $4, $5, $6)"};
const Statement kSessionGet{
    "session_get",
    "SELECT token_hash, account_id, created, seen, app, platform FROM sessions "
    "WHERE token_hash = $1"};
// Columns 0 to 5 are the session, and 6 to 18 repeat ACCOUNT_COLS in order, so session_and_account
// can hand the tail to account_of.
const Statement kSessionAndAccount{
    "session_and_account",
    "SELECT s.token_hash, s.account_id, s.created, s.seen, s.app, s.platform, "
    "a.id, a.email, a.name, a.province, a.school, a.grade, a.pw_hash, a.google_sub, "
    "a.email_proved, a.pw_fails, a.pw_locked_until, a.consent_at, a.created "
    "FROM sessions s JOIN accounts a ON a.id = s.account_id WHERE s.token_hash = $1"};
const Statement kSessionTouch{
    "session_touch",
    "UPDATE sessions SET seen = $2, app = $3, platform = $4 WHERE token_hash = $1"};
const Statement kSessionDelete{"session_delete", "DELETE FROM sessions WHERE token_hash = $1"};
const Statement kSessionsDeleteAll{"sessions_delete_all",
                                   "DELETE FROM sessions WHERE account_id = $1"};
const Statement kSessionsDeleteOthers{
    "sessions_delete_others", "DELETE FROM sessions WHERE account_id = $1 AND token_hash <> $2"};

// This order is both flow_of's index order and the order of the 18 parameters put_flow passes.
#define FLOW_COLS                                                                         \
  "id, kind, mode, challenge, email, pw_hash, account_id, state, code_hash, code_tries, " \
  "code_expires, g_state, "                                                               \
  "g_nonce, g_verifier, g_sub, g_name, created, expires"
// On a clash of id every column but id is overwritten from the new values, so put_flow replaces a
// flow whole.
const Statement kFlowUpsert{
    "flow_upsert",
    "INSERT INTO flows (" FLOW_COLS
    ") VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12, $13, $14, $15, $16, $17, $18) "
    "ON CONFLICT (id) DO UPDATE SET kind = excluded.kind, mode = excluded.mode, challenge = "
    "excluded.challenge, "
    "email = excluded.email, pw_hash = excluded.pw_hash, account_id = excluded.account_id, state = "
    "excluded.state, "
    "code_hash = excluded.code_hash, code_tries = excluded.code_tries, code_expires = "
    "excluded.code_expires, "
    "g_state = excluded.g_state, g_nonce = excluded.g_nonce, g_verifier = excluded.g_verifier, "
    "g_sub = excluded.g_sub, g_name = excluded.g_name, created = excluded.created, expires = "
    "excluded.expires"};
const Statement kFlowGet{"flow_get", "SELECT " FLOW_COLS " FROM flows WHERE id = $1"};
const Statement kFlowByGoogle{"flow_by_google",
                              "SELECT " FLOW_COLS " FROM flows WHERE g_state = $1"};
// A row comes back only when the flow was still in state $2; none means it has no such id or
// another caller moved it first.
const Statement kFlowTransition{
    "flow_transition", "UPDATE flows SET state = $3 WHERE id = $1 AND state = $2 RETURNING id"};
// With max 3 the count goes 0 to 1, 1 to 2, then 2 to 3, and the next call matches no row because
// 3 is not below 3.
const Statement kFlowTry{
    "flow_try",
    "UPDATE flows SET code_tries = code_tries + 1 WHERE id = $1 AND code_tries < $2 "
    "RETURNING code_tries"};
// Only unfinished flows are touched; used or already cancelled ones keep their state.
const Statement kFlowsCancel{"flows_cancel",
                             "UPDATE flows SET state = 'cancelled' WHERE account_id = $1 AND state "
                             "IN ('waiting', 'proved')"};
const Statement kFlowsDrop{"flows_drop", "DELETE FROM flows WHERE expires < $1"};

// next_at and created are both now, with no lease and no tries, so the mail is due at once.
const Statement kMailInsert{
    "mail_insert",
    "INSERT INTO mail_queue (to_addr, subject, body, tries, next_at, lease_until, created) "
    "VALUES ($1, $2, $3, 0, $4, 0, $4)"};
// The lease is checked again on the row itself: of two senders that picked
// the same mail, one updates it.
const Statement kMailTake{
    "mail_take",
    "UPDATE mail_queue SET lease_until = $2 WHERE id = (SELECT id FROM mail_queue "
    "WHERE next_at <= $1 AND lease_until <= $1 ORDER BY id LIMIT 1) AND lease_until <= $1 "
    "RETURNING id, to_addr, subject, body, tries"};
const Statement kMailDone{"mail_done", "DELETE FROM mail_queue WHERE id = $1"};
// Clearing the lease lets take_mail pick the mail again once next_at has come.
const Statement kMailRetry{
    "mail_retry", "UPDATE mail_queue SET tries = $2, next_at = $3, lease_until = 0 WHERE id = $1"};
const Statement kMailCount{"mail_count", "SELECT COUNT(*) FROM mail_queue"};

// With window 60000 and a stored start of 1000: at now 70000, 1000 <= 10000 holds, so the count
// restarts at n and start becomes 70000; at now 30000 it does not, so n is added and start stays.
// A new key is inserted with count n and start now.
const Statement kEventCount{
    "event_count",
    "INSERT INTO rate_counts (key, start, count) VALUES ($1, $2, $4) "
    "ON CONFLICT (key) DO UPDATE SET "
    "count = CASE WHEN rate_counts.start <= $2 - $3 THEN $4 ELSE rate_counts.count + $4 END, "
    "start = CASE WHEN rate_counts.start <= $2 - $3 THEN $2 ELSE rate_counts.start END "
    "RETURNING count, start"};
const Statement kEventsSweep{"events_sweep", "DELETE FROM rate_counts WHERE start < $1"};

// Sent with the transaction: heard by every listener once it is committed.
const Statement kNotify{"notify", "SELECT pg_notify('velmora_changes', $1)"};
// Must name the same channel as the pg_notify text above, since the listener started in watch()
// hears only this one.
constexpr const char* kChannel = "velmora_changes";

const Statement kReportInsert{
    "report_insert", "INSERT INTO reports (item, reason, app, at) VALUES ($1, $2, $3, $4)"};
const Statement kReportCount{"report_count", "SELECT COUNT(*) FROM reports"};
const Statement kReportsDrop{"reports_drop", "DELETE FROM reports WHERE at < $1"};

// Reads columns in ACCOUNT_COLS order; email_proved is stored as an integer, and any non-zero
// value counts as proved.
Account account_of(const Row& r) {
  Account a;
  a.id = r.integer(0);
  a.email = r.text(1);
  a.name = r.text(2);
  a.province = r.text(3);
  a.school = r.text(4);
  a.grade = r.text(5);
  a.pw_hash = opt_text(r, 6);
  a.google_sub = opt_text(r, 7);
  a.email_proved = r.integer(8) != 0;
  a.pw_fails = static_cast<int>(r.integer(9));
  a.pw_locked_until = r.integer(10);
  a.consent_at = r.integer(11);
  a.created = r.integer(12);
  return a;
}

// account_id stays empty when column 6 is NULL, which is a flow not yet tied to an account.
Flow flow_of(const Row& r) {
  Flow f;
  f.id = r.text(0);
  f.kind = r.text(1);
  f.mode = r.text(2);
  f.challenge = r.text(3);
  f.email = r.text(4);
  f.pw_hash = opt_text(r, 5);
  if (!r.null(6)) f.account_id = r.integer(6);
  f.state = r.text(7);
  f.code_hash = opt_text(r, 8);
  f.code_tries = static_cast<int>(r.integer(9));
  f.code_expires = r.integer(10);
  f.g_state = opt_text(r, 11);
  f.g_nonce = opt_text(r, 12);
  f.g_verifier = opt_text(r, 13);
  f.g_sub = opt_text(r, 14);
  f.g_name = opt_text(r, 15);
  f.created = r.integer(16);
  f.expires = r.integer(17);
  return f;
}

// pg_ doubles as the backend switch: empty means SQLite, with no cross-process notices and no
// listener.
class SqlStore final : public Store {
 public:
  // pg_conninfo: empty for SQLite.
  SqlStore(std::unique_ptr<db::Pool> pool, std::string pg_conninfo)
      : pool_(std::move(pool)), pg_(std::move(pg_conninfo)) {}
  // Stops the listener and clears the callback before the members it uses are destroyed.
  ~SqlStore() override { watch(nullptr); }

  // The listener goes first, so its thread can no longer call tell(); the new callback is then
  // swapped in under watch_mu_. With SQLite "+" is told at once; on PostgreSQL the listener
  // forwards each payload and reports its connection as "+" or "-".
  void watch(std::function<void(const std::string&)> changed) override {
    listener_.reset();  // its thread ends before what it calls goes
    {
      std::lock_guard lock(watch_mu_);
      changed_ = std::move(changed);
    }
    if (!changed_) return;
    if (pg_.empty()) return tell("+");
    listener_ = db::listen_pg(
        pg_, kChannel, [this](const std::string& what) { tell(what); },
        [this](bool up) { tell(up ? "+" : "-"); });
  }

  std::optional<Account> account(int64_t id) override { return one_account(kAccountById, {id}); }
  std::optional<Account> account_by_email(const std::string& email) override {
    return one_account(kAccountByEmail, {email});
  }
  std::optional<Account> account_by_google(const std::string& sub) override {
    return one_account(kAccountByGoogle, {sub});
  }
  // The lease held in c keeps one connection for the insert and the read of its id; rows.at(0)
  // throws if no row came back.
  int64_t create_account(const Account& a) override {
    auto c = use();
    auto rows = c->run(kAccountInsert,
                       {a.email, a.name, a.province, a.school, a.grade, opt(a.pw_hash),
                        opt(a.google_sub), int64_t{a.email_proved}, a.consent_at, a.created});
    return rows.at(0).integer(0);
  }
  // Run in a transaction so the "a:" notice is told only once the profile is committed.
  void save_profile(const Account& a) override {
    atomically([&] {
      use()->run(kAccountProfile, {a.id, a.name, a.province, a.school, a.grade});
      changed("a:" + std::to_string(a.id));
    });
  }
  void save_sign_in(const Account& a) override {
    atomically([&] {
      use()->run(kAccountSignIn,
                 {a.id, opt(a.pw_hash), opt(a.google_sub), int64_t{a.email_proved}});
      changed("a:" + std::to_string(a.id));
    });
  }
  // A plain write with no transaction of its own and no change notice.
  void save_pw_fails(int64_t id, int fails, int64_t locked_until) override {
    use()->run(kAccountPwFails, {id, int64_t{fails}, locked_until});
  }
  // With max 5 and 4 failures the count reaches 5 and the lock is set to lock_until, returning 5.
  // The next try finds pw_fails not below 5 and the lock not yet over, so no row and nullopt. Once
  // now passes the lock, the count restarts at 1.
  std::optional<int> take_pw_try(int64_t id, int max, int64_t now, int64_t lock_until) override {
    auto rows = use()->run(kAccountPwTry, {id, int64_t{max}, now, lock_until});
    if (rows.empty()) return std::nullopt;
    return static_cast<int>(rows[0].integer(0));
  }
  // The password, the ending of other sessions and the cancelling of flows commit together; if any
  // statement throws, none of them stays and no notice is told.
  void set_password(int64_t id, const std::string& pw_hash, const std::string& keep) override {
    atomically([&] {
      auto c = use();
      c->run(kAccountPassword, {id, pw_hash});
      c->run(kSessionsDeleteOthers, {id, keep});
      c->run(kFlowsCancel, {id});
      changed("a:" + std::to_string(id));
    });
  }
  // Sessions and flows go before the account row, all in one transaction, and watchers hear one
  // "a:" notice for the lot.
  void delete_account(int64_t id) override {
    atomically([&] {
      auto c = use();
      c->run(kSessionsDeleteAll, {id});
      c->run(kAccountFlowsDelete, {id});
      c->run(kAccountDelete, {id});
      changed("a:" + std::to_string(id));
    });
  }
  // Run inside atomically(), use() picks the transaction's connection, so the row lock is held
  // until that transaction ends.
  std::optional<Account> lock_account(int64_t id) override {
    return one_account(kAccountLockById, {id});
  }
  std::optional<Account> lock_account_by_email(const std::string& email) override {
    return one_account(kAccountLockByEmail, {email});
  }
  std::optional<Account> lock_account_by_google(const std::string& sub) override {
    return one_account(kAccountLockByGoogle, {sub});
  }

  // A nested call only runs fn, so its statements and notices join the outer transaction.
  // tx_changes is cleared at the start, so notices come only from this transaction.
  void atomically(const std::function<void()>& fn) override {
    if (tx_store == this) return fn();  // already inside one
    auto lease = pool_->lease();
    tx_store = this;
    tx_conn = &*lease;
    tx_changes.clear();
    try {
      db::in_transaction(*lease, fn);
    } catch (...) {
      // On a throw the thread-local slots are reset and the queued notices dropped, so nothing is
      // told for writes that were rolled back.
      tx_store = nullptr;
      tx_conn = nullptr;
      tx_changes.clear();
      throw;
    }
    tx_store = nullptr;
    tx_conn = nullptr;
    // Told only now: a reader that saw the old rows before the commit must
    // not keep them after the notice.
    std::vector<std::string> changes;
    // Swapped out before telling, so a callback that itself calls atomically(), which clears
    // tx_changes, cannot disturb this loop.
    changes.swap(tx_changes);
    for (const auto& what : changes) tell(what);
  }

  void create_session(const Session& s) override {
    use()->run(kSessionInsert, {s.token_hash, s.account_id, s.created, s.seen, s.app, s.platform});
  }
  std::optional<Session> session(const std::string& token_hash) override {
    auto rows = use()->run(kSessionGet, {token_hash});
    if (rows.empty()) return std::nullopt;
    const Row& r = rows[0];
    // Fields are given positionally in Session's order: token_hash, account_id, created, seen,
    // app, platform.
    return Session{r.text(0), r.integer(1), r.integer(2), r.integer(3), r.text(4), r.text(5)};
  }
  std::optional<std::pair<Session, Account>> session_and_account(
      const std::string& token_hash) override {
    auto rows = use()->run(kSessionAndAccount, {token_hash});
    if (rows.empty()) return std::nullopt;
    const Row& r = rows[0];
    Session session{r.text(0), r.integer(1), r.integer(2), r.integer(3), r.text(4), r.text(5)};
    // A copy of columns 6 onward, so account_of's indexes from 0 apply to the account part.
    Row rest;
    rest.cols.assign(r.cols.begin() + 6, r.cols.end());
    return std::make_pair(std::move(session), account_of(rest));
  }
  // Only seen, app and platform change; the account and creation time stay.
  void touch_session(const Session& s) override {
    use()->run(kSessionTouch, {s.token_hash, s.seen, s.app, s.platform});
  }
  void end_session(const std::string& token_hash) override {
    atomically([&] {
      use()->run(kSessionDelete, {token_hash});
      changed("s:" + token_hash);
    });
  }
  // Ending every session of an account is told as an account change, "a:" and the id.
  void end_sessions_of(int64_t account_id) override {
    atomically([&] {
      use()->run(kSessionsDeleteAll, {account_id});
      changed("a:" + std::to_string(account_id));
    });
  }

  // Parameters follow FLOW_COLS $1 to $18; absent optionals are written as NULL.
  void put_flow(const Flow& f) override {
    use()->run(kFlowUpsert, {f.id, f.kind, f.mode, f.challenge, f.email, opt(f.pw_hash),
                             opt(f.account_id), f.state, opt(f.code_hash), int64_t{f.code_tries},
                             f.code_expires, opt(f.g_state), opt(f.g_nonce), opt(f.g_verifier),
                             opt(f.g_sub), opt(f.g_name), f.created, f.expires});
  }
  std::optional<Flow> flow(const std::string& id) override { return one_flow(kFlowGet, id); }
  std::optional<Flow> flow_by_google_state(const std::string& state) override {
    return one_flow(kFlowByGoogle, state);
  }
  bool flow_transition(const std::string& id, const std::string& from,
                       const std::string& to) override {
    return !use()->run(kFlowTransition, {id, from, to}).empty();
  }
  std::optional<int> count_code_try(const std::string& id, int max) override {
    auto rows = use()->run(kFlowTry, {id, int64_t{max}});
    if (rows.empty()) return std::nullopt;
    return static_cast<int>(rows[0].integer(0));
  }
  // Unlike set_password, this runs outside any transaction of its own and tells no watcher.
  void cancel_flows_of(int64_t account_id) override { use()->run(kFlowsCancel, {account_id}); }
  void drop_flows_before(int64_t time) override { use()->run(kFlowsDrop, {time}); }

  void queue_mail(const QueuedMail& m, int64_t now) override {
    use()->run(kMailInsert, {m.to, m.subject, m.text, now});
  }
  // The mail comes back leased; the caller ends it with mail_done or mail_retry, and if neither
  // comes the lease runs out at lease_until and another take can pick it.
  std::optional<QueuedMail> take_mail(int64_t now, int64_t lease_until) override {
    auto rows = use()->run(kMailTake, {now, lease_until});
    if (rows.empty()) return std::nullopt;
    const Row& r = rows[0];
    return QueuedMail{r.integer(0), r.text(1), r.text(2), r.text(3),
                      static_cast<int>(r.integer(4))};
  }
  void mail_done(int64_t id) override { use()->run(kMailDone, {id}); }
  void mail_retry(int64_t id, int tries, int64_t next_at) override {
    use()->run(kMailRetry, {id, int64_t{tries}, next_at});
  }
  // Counts every queued row, leased or not.
  int64_t mail_waiting() override { return use()->run(kMailCount, {}).at(0).integer(0); }

  // events_ is atomic, so across threads one call in every 4096 runs the sweep, which drops counts
  // whose window began over two hours ago.
  std::pair<int, int64_t> count_event(const std::string& key, int64_t now, int64_t window_ms,
                                      int n) override {
    auto c = use();
    // The longest window is an hour: older counts are of no use.
    if (++events_ % 4096 == 0) c->run(kEventsSweep, {now - int64_t{2} * 3600 * 1000});
    auto rows = c->run(kEventCount, {key, now, window_ms, int64_t{n}});
    // A missing row is read as a count of 0 in a window starting now.
    if (rows.empty()) return {0, now};
    return {static_cast<int>(rows[0].integer(0)), rows[0].integer(1)};
  }

  void add_report(const Report& r) override {
    use()->run(kReportInsert, {r.item, r.reason, r.app, r.at});
  }
  int64_t report_count() override { return use()->run(kReportCount, {}).at(0).integer(0); }
  void drop_reports_before(int64_t time) override { use()->run(kReportsDrop, {time}); }

 private:
  // The connection of this thread's transaction on this store, else one
  // leased from the pool for the call.
  class Use {
   public:
    // Inside this thread's transaction on this store the connection is borrowed, not owned;
    // otherwise the lease lives as long as the Use and goes back to the pool with it, so a
    // temporary use() lasts only for its own statement.
    explicit Use(SqlStore& store) {
      if (tx_store == &store) {
        conn_ = tx_conn;
      } else {
        lease_.emplace(store.pool_->lease());
        conn_ = &**lease_;
      }
    }
    db::Conn* operator->() { return conn_; }

   private:
    std::optional<db::Pool::Lease> lease_;
    db::Conn* conn_ = nullptr;
  };
  Use use() { return Use(*this); }
  // These slots are shared by every SqlStore on a thread; tx_store tells which store's
  // transaction, if any, tx_conn and tx_changes belong to.
  static thread_local SqlStore* tx_store;
  static thread_local db::Conn* tx_conn;
  static thread_local std::vector<std::string> tx_changes;

  // A session ended or an account changed, inside a transaction: the other
  // processes hear it with the commit, this one right after it.
  void changed(const std::string& what) {
    // Every caller here runs it inside atomically(), which tells the queued notices after the
    // commit and clears them at its start.
    if (!pg_.empty()) use()->run(kNotify, {what});
    tx_changes.push_back(what);
  }
  void tell(const std::string& what) {
    // The callback runs under watch_mu_, so notices from the listener and from commits never
    // overlap, and watch() waits for a call under way before swapping.
    std::lock_guard lock(watch_mu_);
    if (changed_) changed_(what);
  }

  // Only the first row is read; an empty result is nullopt.
  std::optional<Account> one_account(const Statement& st, const db::Params& params) {
    auto rows = use()->run(st, params);
    if (rows.empty()) return std::nullopt;
    return account_of(rows[0]);
  }
  std::optional<Flow> one_flow(const Statement& st, const std::string& key) {
    auto rows = use()->run(st, {key});
    if (rows.empty()) return std::nullopt;
    return flow_of(rows[0]);
  }
  std::unique_ptr<db::Pool> pool_;
  std::string pg_;
  // Counts count_event calls, only to space out the sweeps.
  std::atomic<uint64_t> events_{0};
  // Guards changed_ against watch() swapping it while tell() calls it.
  std::mutex watch_mu_;
  std::function<void(const std::string&)> changed_;
  std::unique_ptr<db::Listener> listener_;
};

// Each thread starts outside any transaction.
thread_local SqlStore* SqlStore::tx_store = nullptr;
thread_local db::Conn* SqlStore::tx_conn = nullptr;
thread_local std::vector<std::string> SqlStore::tx_changes;

}  // namespace

// For SQLite, the database file is created with mode 0600 and forced to it if it already existed,
// before SQLite opens it, so its side files take the same mode; side files that are already there
// are set to 0600 directly, with any failure ignored.
std::unique_ptr<Store> open_store(const std::string& data_dir, const std::string& pg_conninfo,
                                  int connections) {
  std::unique_ptr<db::Pool> pool;
  db::Backend backend;
  if (pg_conninfo.empty()) {
    std::filesystem::create_directories(data_dir);
    std::string file = (std::filesystem::path(data_dir) / "velmora.sqlite").string();
    // SQLite gives its -wal and -shm files the database file's mode.
    int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd >= 0) {
      ::fchmod(fd, 0600);
      ::close(fd);
    }
    for (const char* side : {"-wal", "-shm"}) ::chmod((file + side).c_str(), 0600);
    pool = db::open_sqlite(file, connections);
    backend = db::Backend::sqlite;
  } else {
    pool = db::open_pg(pg_conninfo, connections);
    backend = db::Backend::pg;
  }
  {
    // The migration's lease is given back before the pool moves into the store.
    auto conn = pool->lease();
    db::migrate(*conn, backend);
  }
  return std::make_unique<SqlStore>(std::move(pool), pg_conninfo);
}

}  // namespace velmora
