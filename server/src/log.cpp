#include "log.h"

#include <chrono>
#include <cstdio>

namespace velmora {

int64_t now_ms() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

Log::Log()
    : sink_([](const std::string& line) {
        // stderr is unbuffered: one write per line, not one for the line
        // and another for its end, as every request is logged.
        std::string out;
        out.reserve(line.size() + 1);
        out.append(line).push_back('\n');
        std::fwrite(out.data(), 1, out.size(), stderr);
      }) {}

void Log::write(nlohmann::json fields) {
  if (!fields.contains("t")) fields["t"] = now_ms();
  std::string line = fields.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  std::lock_guard lock(mu_);
  sink_(line);
}

void Log::info(const std::string& event, nlohmann::json fields) {
  fields["event"] = event;
  write(std::move(fields));
}

void Log::error(const std::string& event, const std::string& message) {
  write({{"event", event}, {"level", "error"}, {"message", message}});
}

}  // namespace velmora
