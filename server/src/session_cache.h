// Sessions and their accounts as last read, so that a signed request need
// not ask the database each time. An entry is dropped the moment this
// process learns that its session ended or its account changed: at once for
// its own writes, and through the store's change notices for another
// process's (PostgreSQL's notifications). Without a working link for those
// notices nothing is kept. Whatever happens to the notices, no entry is
// used more than kLife after it was read.
#pragma once
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>

#include "store.h"

namespace velmora {

class SessionCache {
 public:
  static constexpr int64_t kLife = 5000;  // ms
  static constexpr size_t kMax = 100000;

  // The epoch before a read from the store is given back with its result:
  // a change noticed in between keeps that (maybe older) result out.
  uint64_t epoch() const;
  std::optional<std::pair<Session, Account>> find(const std::string& token_hash, int64_t now);
  void put(const std::string& token_hash, const Session& session, const Account& account,
           uint64_t epoch, int64_t now);
  // The session's last-seen time was written: the kept copy follows.
  void seen(const Session& session);
  // A change notice: "s:" + token hash (a session ended), "a:" + account id
  // (an account changed or went, with its sessions), "+" (every change is
  // noticed from now on) or "-" (changes may be missed: keep nothing).
  void changed(const std::string& what);

 private:
  struct Entry {
    Session session;
    Account account;
    int64_t at = 0;
  };
  mutable std::mutex mu_;
  std::unordered_map<std::string, Entry> entries_;
  uint64_t epoch_ = 0;
  bool live_ = false;
};

}  // namespace velmora
