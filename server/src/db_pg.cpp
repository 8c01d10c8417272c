/*
 * Implements the PostgreSQL side of db.h with libpq. PgConn runs named statements, preparing each
 * one on its first use per connection, sends every parameter as text and turns a unique violation
 * into Conflict. PgListener owns its own connection and thread, LISTENs on one channel and passes
 * each notification's payload to a callback, making the link again after a pause whenever it
 * drops. open_pg opens every pooled connection up front, so a bad conninfo fails at start.
 */
#include <libpq-fe.h>
#include <poll.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <set>
#include <thread>

#include "db.h"

namespace velmora::db {
namespace {

class PgConn final : public Conn {
 public:
  explicit PgConn(const std::string& conninfo) {
    // PQconnectdb returns a handle even on failure, so it is freed before throwing; the destructor
    // does not run when the constructor throws.
    pg_ = PQconnectdb(conninfo.c_str());
    if (PQstatus(pg_) != CONNECTION_OK) {
      std::string msg = PQerrorMessage(pg_);
      PQfinish(pg_);
      throw Error("postgres connect: " + msg);
    }
    // Keeps NOTICE-level server messages from being printed.
    exec("SET client_min_messages = warning");
  }
  ~PgConn() override { PQfinish(pg_); }

  Rows run(const Statement& st, const Params& params) override {
    ensure_connected();
    // Preparations are remembered by name only, so each statement name must belong to exactly one
    // SQL text.
    if (!prepared_.count(st.name)) {
      PGresult* res = PQprepare(pg_, st.name, st.sql, 0, nullptr);
      check(res, st.name);
      PQclear(res);
      prepared_.insert(st.name);
    }
    // texts keeps each converted value alive until PQexecPrepared; it is sized up front so the
    // c_str pointers in values stay valid. An int64 42 is sent as "42", a null as SQL NULL.
    std::vector<std::string> texts(params.size());
    std::vector<const char*> values(params.size());
    for (size_t i = 0; i < params.size(); ++i) {
      const Param& p = params[i];
      if (std::holds_alternative<std::nullptr_t>(p)) {
        values[i] = nullptr;
        continue;
      }
      texts[i] = std::holds_alternative<int64_t>(p) ? std::to_string(std::get<int64_t>(p))
                                                    : std::get<std::string>(p);
      values[i] = texts[i].c_str();
    }
    // The final 0 asks for results in text form, which Row reads as strings.
    PGresult* res = PQexecPrepared(pg_, st.name, static_cast<int>(values.size()), values.data(),
                                   nullptr, nullptr, 0);
    check(res, st.name);
    Rows rows;
    int n = PQntuples(res), m = PQnfields(res);
    rows.reserve(n);
    for (int r = 0; r < n; ++r) {
      Row row;
      row.cols.reserve(m);
      for (int c = 0; c < m; ++c) {
        // SQL NULL becomes nullopt, so Row::null can tell it from an empty text.
        if (PQgetisnull(res, r, c))
          row.cols.emplace_back(std::nullopt);
        else
          row.cols.emplace_back(std::string(PQgetvalue(res, r, c), PQgetlength(res, r, c)));
      }
      rows.push_back(std::move(row));
    }
    PQclear(res);
    return rows;
  }

  void exec(const std::string& sql) override {
    ensure_connected();
    PGresult* res = PQexec(pg_, sql.c_str());
    check(res, "exec");
    PQclear(res);
  }
  void begin() override { exec("BEGIN"); }
  void commit() override { exec("COMMIT"); }
  void rollback() override { exec("ROLLBACK"); }

 private:
  // A connection dropped by the server is re-made once; its prepared
  // statements went with it.
  void ensure_connected() {
    if (PQstatus(pg_) == CONNECTION_OK) return;
    PQreset(pg_);
    // A fresh session knows none of the old prepared statements; without clearing, run would skip
    // preparing and PQexecPrepared would fail.
    prepared_.clear();
    if (PQstatus(pg_) != CONNECTION_OK)
      throw Error(std::string("postgres reconnect: ") + PQerrorMessage(pg_));
  }
  void check(PGresult* res, const char* what) {
    auto status = PQresultStatus(res);
    if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK) return;
    const char* state = PQresultErrorField(res, PG_DIAG_SQLSTATE);
    std::string msg = std::string(what) + ": " + PQresultErrorMessage(res);
    // SQLSTATE 23505 is PostgreSQL's unique_violation.
    bool unique = state && std::strcmp(state, "23505") == 0;
    PQclear(res);
    if (unique) throw Conflict(msg);
    throw Error(msg);
  }
  PGconn* pg_ = nullptr;
  std::set<std::string> prepared_;
};

class PgListener final : public Listener {
 public:
  PgListener(std::string conninfo, std::string channel,
             std::function<void(const std::string&)> on_notice, std::function<void(bool)> on_link)
      : conninfo_(std::move(conninfo)),
        channel_(std::move(channel)),
        on_notice_(std::move(on_notice)),
        on_link_(std::move(on_link)),
        thread_([this] { run(); }) {}
  ~PgListener() override {
    // stop_ is read at least every 100 ms tick, so the join waits about a tick plus any connect in
    // progress.
    stop_ = true;
    thread_.join();
  }

 private:
  void run() {
    while (!stop_) {
      PGconn* pg = PQconnectdb(conninfo_.c_str());
      if (PQstatus(pg) == CONNECTION_OK) {
        // Escaping the channel as an identifier keeps its text from altering the LISTEN command.
        char* name = PQescapeIdentifier(pg, channel_.c_str(), channel_.size());
        PGresult* res = PQexec(pg, ("LISTEN " + std::string(name ? name : "\"\"")).c_str());
        PQfreemem(name);
        bool listening = PQresultStatus(res) == PGRES_COMMAND_OK;
        PQclear(res);
        if (listening) {
          on_link_(true);
          hear(pg);
          on_link_(false);
        }
      }
      PQfinish(pg);
      // Ten ticks of 100 ms make the one-second retry pause, checking stop_ on each tick.
      for (int i = 0; i < 10 && !stop_; ++i) std::this_thread::sleep_for(kTick);
    }
  }

  // Until the link breaks or the listener is stopped.
  void hear(PGconn* pg) {
    while (!stop_) {
      pollfd fd{PQsocket(pg), POLLIN, 0};
      // PQsocket gives -1 when the connection has no socket.
      if (fd.fd < 0) return;
      int ready = ::poll(&fd, 1, static_cast<int>(kTick.count()));
      // An interrupted poll just loops again.
      if (ready < 0 && errno != EINTR) return;
      // A failed read or a changed status means the link is lost; returning lets run report it and
      // reconnect.
      if (ready > 0 && (!PQconsumeInput(pg) || PQstatus(pg) != CONNECTION_OK)) return;
      // One read can bring several notifications, so all queued ones are drained.
      while (PGnotify* note = PQnotifies(pg)) {
        on_notice_(note->extra ? note->extra : "");
        PQfreemem(note);
      }
    }
  }

  static constexpr std::chrono::milliseconds kTick{100};
  std::string conninfo_, channel_;
  std::function<void(const std::string&)> on_notice_;
  std::function<void(bool)> on_link_;
  std::atomic<bool> stop_{false};
  // Declared last: members are built in declaration order, so run starts only after the others
  // exist.
  std::thread thread_;
};

}  // namespace

std::unique_ptr<Listener> listen_pg(const std::string& conninfo, const std::string& channel,
                                    std::function<void(const std::string&)> on_notice,
                                    std::function<void(bool)> on_link) {
  return std::make_unique<PgListener>(conninfo, channel, std::move(on_notice), std::move(on_link));
}

std::unique_ptr<Pool> open_pg(const std::string& conninfo, int connections) {
  std::vector<std::unique_ptr<Conn>> conns;
  conns.reserve(static_cast<size_t>(connections));
  // If any connection fails, PgConn throws and the ones already opened are freed with the vector.
  for (int i = 0; i < connections; ++i) conns.push_back(std::make_unique<PgConn>(conninfo));
  return std::make_unique<Pool>(std::move(conns));
}

}  // namespace velmora::db
