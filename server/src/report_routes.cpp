/*
 * Registers the report route: its schema requires item and reason, allows app, and each address
 * may post it 60 times a minute.
 */
#include "reports.h"
#include "router.h"

namespace velmora {

namespace {
const Schema kReport = {{"item", FieldType::text, true, 400},
                        {"reason", FieldType::text, true, 20},
                        {"app", FieldType::text, false, 100}};
}

void add_report_routes(Router& r, Reports& reports) {
  r.post(
      "report", kReport,
      [&](Call& c) {
        // The schema has already made item and reason present texts.
        return reports.take(c.body["item"].get<std::string>(), c.body["reason"].get<std::string>(),
                            c.body.value("app", std::string()));
      },
      RouteLimit{60});
}

}  // namespace velmora
