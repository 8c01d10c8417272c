/*
 * Keeps sessions with their accounts under one mutex. find hands back a copy only while it is
 * younger than kLife. put stores an entry only while notices are live and no change has come since
 * the caller's epoch. changed drops entries by session, by account, or all of them.
 */
#include "session_cache.h"

namespace velmora {

uint64_t SessionCache::epoch() const {
  std::lock_guard lock(mu_);
  return epoch_;
}

std::optional<std::pair<Session, Account>> SessionCache::find(const std::string& token_hash,
                                                              int64_t now) {
  std::lock_guard lock(mu_);
  auto it = entries_.find(token_hash);
  if (it == entries_.end()) return std::nullopt;
  // A clock set back counts as old too.
  if (now - it->second.at >= kLife || now < it->second.at) {
    entries_.erase(it);
    return std::nullopt;
  }
  return std::make_pair(it->second.session, it->second.account);
}

void SessionCache::put(const std::string& token_hash, const Session& session,
                       const Account& account, uint64_t epoch, int64_t now) {
  std::lock_guard lock(mu_);
  // A put whose epoch is older than the current one carries a read that may predate a change, so
  // it is dropped: epoch() gave 7, a notice raised it to 8, and the result is not kept. While
  // notices are not live, nothing is kept at all.
  if (!live_ || epoch != epoch_) return;
  // When full, expired entries are swept first; if kMax are still left, every entry goes, so the
  // map never grows past kMax.
  if (entries_.size() >= kMax) {
    for (auto it = entries_.begin(); it != entries_.end();)
      it = now - it->second.at >= kLife ? entries_.erase(it) : std::next(it);
    if (entries_.size() >= kMax) entries_.clear();
  }
  entries_[token_hash] = Entry{session, account, now};
}

void SessionCache::seen(const Session& session) {
  std::lock_guard lock(mu_);
  auto it = entries_.find(session.token_hash);
  if (it != entries_.end()) it->second.session = session;
}

void SessionCache::changed(const std::string& what) {
  std::lock_guard lock(mu_);
  // Every notice raises the epoch, even one that removes nothing, so any put begun before it is
  // refused.
  ++epoch_;
  if (what == "+" || what == "-") {
    live_ = what == "+";
    entries_.clear();
  } else if (what.rfind("s:", 0) == 0) {
    entries_.erase(what.substr(2));
  } else if (what.rfind("a:", 0) == 0) {
    int64_t id = 0;
    try {
      id = std::stoll(what.substr(2));
    } catch (const std::exception&) {
      // An account id that does not parse cannot be matched to entries, so nothing is kept.
      entries_.clear();
      return;
    }
    for (auto it = entries_.begin(); it != entries_.end();)
      it = it->second.account.id == id ? entries_.erase(it) : std::next(it);
  } else {
    entries_.clear();  // a notice this version does not know: nothing kept can be trusted
  }
}

}  // namespace velmora
