// The narrow database layer under the store: named prepared statements with
// positional parameters ($1, $2, ...), rows read as texts. The SQL of every
// statement is shared by both backends; only the schema differs.
#pragma once
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

namespace velmora::db {

using Param = std::variant<std::nullptr_t, int64_t, std::string>;
using Params = std::vector<Param>;

struct Row {
  std::vector<std::optional<std::string>> cols;
  bool null(size_t i) const { return !cols.at(i).has_value(); }
  std::string text(size_t i) const { return cols.at(i).value_or(""); }
  int64_t integer(size_t i) const { return cols.at(i) ? std::stoll(*cols.at(i)) : 0; }
};
using Rows = std::vector<Row>;

// A statement: its name identifies the prepared form in each connection.
struct Statement {
  const char* name;
  const char* sql;
};

struct Error : std::runtime_error {
  using std::runtime_error::runtime_error;
};
// A unique constraint refused the write (e.g. the email already has an account).
struct Conflict : Error {
  using Error::Error;
};

class Conn {
 public:
  virtual ~Conn() = default;
  virtual Rows run(const Statement& st, const Params& params) = 0;
  virtual void exec(const std::string& sql) = 0;  // schema scripts only, never with outside input
  virtual void begin() = 0;
  virtual void commit() = 0;
  virtual void rollback() = 0;
};

// A fixed set of connections shared by the worker threads.
class Pool {
 public:
  explicit Pool(std::vector<std::unique_ptr<Conn>> conns) : free_(std::move(conns)) {}

  class Lease {
   public:
    Lease(Pool& pool, std::unique_ptr<Conn> conn) : pool_(pool), conn_(std::move(conn)) {}
    ~Lease() {
      if (conn_) pool_.give_back(std::move(conn_));
    }
    Lease(Lease&& other) noexcept : pool_(other.pool_), conn_(std::move(other.conn_)) {}
    Lease(const Lease&) = delete;
    Conn* operator->() { return conn_.get(); }
    Conn& operator*() { return *conn_; }

   private:
    Pool& pool_;
    std::unique_ptr<Conn> conn_;
  };

  Lease lease() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return !free_.empty(); });
    auto conn = std::move(free_.back());
    free_.pop_back();
    return Lease(*this, std::move(conn));
  }

 private:
  void give_back(std::unique_ptr<Conn> conn) {
    {
      std::lock_guard lock(mu_);
      free_.push_back(std::move(conn));
    }
    cv_.notify_one();
  }
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::unique_ptr<Conn>> free_;
};

// Runs fn inside a transaction on one connection; rolls back on any throw.
template <class Fn>
auto in_transaction(Conn& conn, Fn&& fn) {
  conn.begin();
  try {
    if constexpr (std::is_void_v<decltype(fn())>) {
      fn();
      conn.commit();
    } else {
      auto result = fn();
      conn.commit();
      return result;
    }
  } catch (...) {
    try {
      conn.rollback();
    } catch (...) {
    }
    throw;
  }
}

std::unique_ptr<Pool> open_sqlite(const std::string& file, int connections);
std::unique_ptr<Pool> open_pg(const std::string& conninfo, int connections);

// PostgreSQL's notifications on one channel, heard on a connection and a
// thread of their own until the listener is destroyed. on_link(true) once
// listening (again), on_link(false) when the link is lost: notices sent
// meanwhile are missed. The link is made again every second until it holds.
class Listener {
 public:
  virtual ~Listener() = default;
};
std::unique_ptr<Listener> listen_pg(const std::string& conninfo, const std::string& channel,
                                    std::function<void(const std::string&)> on_notice,
                                    std::function<void(bool)> on_link);

enum class Backend { sqlite, pg };
// Applies every schema version the database lacks, in order, each in its own transaction.
void migrate(Conn& conn, Backend backend);

}  // namespace velmora::db
