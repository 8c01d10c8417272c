// Schema versions, oldest first. A released version is never edited: a
// change is a new entry. The two backends keep the same tables and columns so
// that one set of statements (store.cpp) serves both.
#include <array>
#include <string>
#include <string_view>

#include "db.h"

namespace velmora::db {
namespace {

// Each version's SQL for both backends, or nullptr where the two share one text.
struct Version {
  const char* sql;
  const char* sqlite_only = nullptr;  // replaces sql on SQLite when set
};

constexpr std::array<Version, 4> kVersions = {{
    // 1: accounts, sessions, sign-in flows, reports
    {R"sql(
CREATE TABLE accounts (
  id {rowid},
  email TEXT NOT NULL UNIQUE,
  name TEXT NOT NULL,
  province TEXT NOT NULL,
  school TEXT NOT NULL DEFAULT '',
  grade TEXT NOT NULL,
  pw_hash TEXT,
  google_sub TEXT UNIQUE,
  email_proved INTEGER NOT NULL DEFAULT 0,
  pw_fails INTEGER NOT NULL DEFAULT 0,
  pw_locked_until BIGINT NOT NULL DEFAULT 0,
  consent_at BIGINT NOT NULL,
  created BIGINT NOT NULL
);
CREATE TABLE sessions (
  token_hash TEXT PRIMARY KEY,
  account_id BIGINT NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
  created BIGINT NOT NULL,
  seen BIGINT NOT NULL,
  app TEXT NOT NULL DEFAULT '',
  platform TEXT NOT NULL DEFAULT ''
);
CREATE INDEX sessions_by_account ON sessions(account_id);
CREATE TABLE flows (
  id TEXT PRIMARY KEY,
  kind TEXT NOT NULL,
  mode TEXT NOT NULL,
  challenge TEXT NOT NULL,
  email TEXT NOT NULL DEFAULT '',
  pw_hash TEXT,
  account_id BIGINT,
  state TEXT NOT NULL,
  code_hash TEXT,
  code_tries INTEGER NOT NULL DEFAULT 0,
  code_expires BIGINT NOT NULL DEFAULT 0,
  g_state TEXT UNIQUE,
  g_nonce TEXT,
  g_verifier TEXT,
  g_sub TEXT,
  g_name TEXT,
  created BIGINT NOT NULL,
  expires BIGINT NOT NULL
);
CREATE INDEX flows_by_expiry ON flows(expires);
CREATE TABLE reports (
  id {rowid},
  item TEXT NOT NULL,
  reason TEXT NOT NULL,
  app TEXT NOT NULL,
  at BIGINT NOT NULL
);
CREATE INDEX reports_by_time ON reports(at);
)sql"},
    // 2: an account id is never given out twice (SQLite reused the highest one
    // once its account was deleted); flows are found by their account.
    {R"sql(
CREATE INDEX flows_by_account ON flows(account_id);
)sql",
     R"sql(
CREATE TABLE accounts_v2 (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  email TEXT NOT NULL UNIQUE,
  name TEXT NOT NULL,
  province TEXT NOT NULL,
  school TEXT NOT NULL DEFAULT '',
  grade TEXT NOT NULL,
  pw_hash TEXT,
  google_sub TEXT UNIQUE,
  email_proved INTEGER NOT NULL DEFAULT 0,
  pw_fails INTEGER NOT NULL DEFAULT 0,
  pw_locked_until BIGINT NOT NULL DEFAULT 0,
  consent_at BIGINT NOT NULL,
  created BIGINT NOT NULL
);
INSERT INTO accounts_v2 (id, email, name, province, school, grade, pw_hash, google_sub,
  email_proved, pw_fails, pw_locked_until, consent_at, created)
  SELECT id, email, name, province, school, grade, pw_hash, google_sub,
  email_proved, pw_fails, pw_locked_until, consent_at, created FROM accounts;
DROP TABLE accounts;
ALTER TABLE accounts_v2 RENAME TO accounts;
CREATE INDEX flows_by_account ON flows(account_id);
)sql"},
    // 3: mails waiting for the relay
    {R"sql(
CREATE TABLE mail_queue (
  id {rowid},
  to_addr TEXT NOT NULL,
  subject TEXT NOT NULL,
  body TEXT NOT NULL,
  tries INTEGER NOT NULL DEFAULT 0,
  next_at BIGINT NOT NULL,
  lease_until BIGINT NOT NULL DEFAULT 0,
  created BIGINT NOT NULL
);
CREATE INDEX mail_queue_due ON mail_queue(next_at);
)sql"},
    // 4: rate limits shared by several processes
    {R"sql(
CREATE TABLE rate_counts (
  key TEXT PRIMARY KEY,
  start BIGINT NOT NULL,
  count INTEGER NOT NULL
);
CREATE INDEX rate_counts_by_start ON rate_counts(start);
)sql"},
}};

// A row id that numbers itself: SQLite's rowid alias, PostgreSQL's identity column.
std::string for_backend(std::string sql, Backend backend) {
  static constexpr std::string_view kMarker = "{rowid}";
  const char* rowid = backend == Backend::pg ? "BIGINT GENERATED ALWAYS AS IDENTITY PRIMARY KEY"
                                             : "INTEGER PRIMARY KEY";
  for (size_t at; (at = sql.find(kMarker)) != std::string::npos;)
    sql.replace(at, kMarker.size(), rowid);
  return sql;
}

}  // namespace

void migrate(Conn& conn, Backend backend) {
  // Two services starting together on one PostgreSQL must not both migrate.
  if (backend == Backend::pg) conn.exec("SELECT pg_advisory_lock(874201)");
  // SQLite rebuilds a table to change a column; with foreign keys on, dropping
  // the old table would delete the rows that point at it. The switch only
  // works outside a transaction.
  if (backend == Backend::sqlite) conn.exec("PRAGMA foreign_keys=OFF");
  try {
    conn.exec("CREATE TABLE IF NOT EXISTS schema_version (version INTEGER NOT NULL)");
    static const Statement current{"schema_version_get",
                                   "SELECT COALESCE(MAX(version), 0) FROM schema_version"};
    static const Statement record{"schema_version_put",
                                  "INSERT INTO schema_version (version) VALUES ($1)"};
    int64_t have = conn.run(current, {}).at(0).integer(0);
    for (size_t v = static_cast<size_t>(have); v < kVersions.size(); ++v) {
      in_transaction(conn, [&] {
        const Version& version = kVersions[v];
        const char* sql =
            backend == Backend::sqlite && version.sqlite_only ? version.sqlite_only : version.sql;
        conn.exec(for_backend(sql, backend));
        conn.run(record, {static_cast<int64_t>(v + 1)});
      });
    }
  } catch (...) {
    if (backend == Backend::pg) conn.exec("SELECT pg_advisory_unlock(874201)");
    if (backend == Backend::sqlite) conn.exec("PRAGMA foreign_keys=ON");
    throw;
  }
  if (backend == Backend::pg) conn.exec("SELECT pg_advisory_unlock(874201)");
  if (backend == Backend::sqlite) conn.exec("PRAGMA foreign_keys=ON");
}

}  // namespace velmora::db
