// Error reports on questions: an item id, one of four reasons and the app's
// version, nothing about the student. Kept 400 days.
#pragma once
#include <string>

#include "accounts.h"
#include "store.h"

namespace velmora {

class Reports {
 public:
  static constexpr int64_t kKeep = 400LL * 24 * 3600 * 1000;
  Reports(Store& store, Clock clock) : store_(store), clock_(std::move(clock)) {}
  Outcome take(const std::string& item, const std::string& reason, const std::string& app);
  void drop_old() { store_.drop_reports_before(clock_() - kKeep); }

 private:
  Store& store_;
  Clock clock_;
};

}  // namespace velmora
