// Structured log: one JSON object per line. Callers pass only what may be
// read by anyone with the log: never a password, code, token or verifier.
#pragma once
#include <functional>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

namespace velmora {

class Log {
 public:
  using Sink = std::function<void(const std::string& line)>;
  Log();  // writes to stderr
  explicit Log(Sink sink) : sink_(std::move(sink)) {}
  void write(nlohmann::json fields);
  void info(const std::string& event, nlohmann::json fields = nlohmann::json::object());
  void error(const std::string& event, const std::string& message);

 private:
  std::mutex mu_;
  Sink sink_;
};

int64_t now_ms();

}  // namespace velmora
