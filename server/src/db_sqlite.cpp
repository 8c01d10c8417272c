/*
 * Runs the Conn interface on SQLite. Each SqliteConn owns one database handle in WAL mode and
 * keeps a compiled statement for each Statement name. run() binds the $1..$N parameters, steps
 * through every row and returns each column as text or nullopt, and it turns duplicate-key
 * failures into Conflict. Transactions are plain exec() calls, so a transaction lives on a single
 * connection. open_sqlite opens all of a Pool's connections up front.
 */
#include <sqlite3.h>

#include <map>

#include "db.h"

namespace velmora::db {
namespace {

class SqliteConn final : public Conn {
 public:
  explicit SqliteConn(const std::string& file) {
    // NOMUTEX gives the handle no lock of its own, so only one thread at a time may use a
    // connection. A failed open can still return a handle that carries the error text, which is
    // why the text is read before the handle is closed.
    if (sqlite3_open_v2(file.c_str(), &db_,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                        nullptr) != SQLITE_OK) {
      std::string msg = db_ ? sqlite3_errmsg(db_) : "out of memory";
      sqlite3_close(db_);
      throw Error("sqlite open: " + msg);
    }
    sqlite3_busy_timeout(db_, 5000);
    exec("PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; PRAGMA foreign_keys=ON;");
  }
  ~SqliteConn() override {
    for (auto& [name, st] : prepared_) sqlite3_finalize(st);
    sqlite3_close(db_);
  }

  Rows run(const Statement& st, const Params& params) override {
    sqlite3_stmt* stmt = prepare(st);
    // A cached statement may still hold the previous call's state and values, so both are cleared
    // before anything is bound.
    sqlite3_reset(stmt);
    sqlite3_clear_bindings(stmt);
    for (size_t i = 0; i < params.size(); ++i) {
      std::string name = "$" + std::to_string(i + 1);
      // Params are matched by name, not by position: params[0] always goes to $1 wherever $1
      // appears. A value whose $N the SQL never uses is skipped.
      int idx = sqlite3_bind_parameter_index(stmt, name.c_str());
      if (idx == 0) continue;
      const Param& p = params[i];
      if (std::holds_alternative<std::nullptr_t>(p))
        sqlite3_bind_null(stmt, idx);
      else if (auto* n = std::get_if<int64_t>(&p))
        sqlite3_bind_int64(stmt, idx, *n);
      else {
        const auto& s = std::get<std::string>(p);
        sqlite3_bind_text(stmt, idx, s.data(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
      }
    }
    Rows rows;
    for (;;) {
      int rc = sqlite3_step(stmt);
      if (rc == SQLITE_DONE) break;
      if (rc != SQLITE_ROW) {
        int ext = sqlite3_extended_errcode(db_);
        std::string msg = std::string(st.name) + ": " + sqlite3_errmsg(db_);
        sqlite3_reset(stmt);
        // The statement is reset before throwing so it stays usable in the cache. Unique and
        // primary-key failures become Conflict, which callers can tell apart from other errors.
        if (ext == SQLITE_CONSTRAINT_UNIQUE || ext == SQLITE_CONSTRAINT_PRIMARYKEY)
          throw Conflict(msg);
        throw Error(msg);
      }
      Row row;
      int n = sqlite3_column_count(stmt);
      row.cols.reserve(n);
      for (int c = 0; c < n; ++c) {
        if (sqlite3_column_type(stmt, c) == SQLITE_NULL) {
          row.cols.emplace_back(std::nullopt);
        } else {
          auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, c));
          // Numbers also come back as text. The byte count keeps any embedded NUL.
          row.cols.emplace_back(std::string(text, sqlite3_column_bytes(stmt, c)));
        }
      }
      rows.push_back(std::move(row));
    }
    sqlite3_reset(stmt);
    return rows;
  }

  void exec(const std::string& sql) override {
    char* err = nullptr;
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
      std::string msg = err ? err : "unknown";
      sqlite3_free(err);
      throw Error("sqlite: " + msg);
    }
  }
  // IMMEDIATE: take the write lock up front so two writers never deadlock
  // upgrading from read to write.
  void begin() override { exec("BEGIN IMMEDIATE"); }
  void commit() override { exec("COMMIT"); }
  void rollback() override { exec("ROLLBACK"); }

 private:
  sqlite3_stmt* prepare(const Statement& st) {
    // The cache is keyed by name alone, so a second Statement with the same name reuses the first
    // one's compiled SQL.
    auto it = prepared_.find(st.name);
    if (it != prepared_.end()) return it->second;
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v3(db_, st.sql, -1, SQLITE_PREPARE_PERSISTENT, &stmt, nullptr) != SQLITE_OK)
      throw Error(std::string("prepare ") + st.name + ": " + sqlite3_errmsg(db_));
    prepared_[st.name] = stmt;
    return stmt;
  }
  sqlite3* db_ = nullptr;
  std::map<std::string, sqlite3_stmt*> prepared_;
};

}  // namespace

std::unique_ptr<Pool> open_sqlite(const std::string& file, int connections) {
  std::vector<std::unique_ptr<Conn>> conns;
  conns.reserve(static_cast<size_t>(connections));
  for (int i = 0; i < connections; ++i) conns.push_back(std::make_unique<SqliteConn>(file));
  return std::make_unique<Pool>(std::move(conns));
}

}  // namespace velmora::db
