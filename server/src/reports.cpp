#include "reports.h"

namespace velmora {
namespace {

// Question ids and versions are short printable texts; anything with control
// characters or of unusual length is not a report from the page.
bool printable(const std::string& s, size_t max) {
  if (s.size() > max) return false;
  for (unsigned char c : s)
    if (c < 0x20 || c == 0x7F) return false;
  return true;
}

}  // namespace

Outcome Reports::take(const std::string& item, const std::string& reason, const std::string& app) {
  if (item.empty() || !printable(item, 200)) return Outcome::fail("item", {{"field", "item"}});
  if (reason != "answer" && reason != "question" && reason != "place" && reason != "other")
    return Outcome::fail("reason", {{"field", "reason"}});
  if (!printable(app, 40)) return Outcome::fail("app", {{"field", "app"}});
  store_.add_report({item, reason, app, clock_()});
  return {"", {{"ok", true}}};
}

}  // namespace velmora
