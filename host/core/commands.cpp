/*
 * Dispatches page commands: handle_message parses the JSON text and checks its shape, invoke picks
 * a handler by exact name, and the handler validates its own args and answers JSON that is dumped
 * back to text.
 */
#include "commands.h"

#include "outside_address.h"

namespace velmora {

Result<nlohmann::json> Commands::invoke(std::string_view name, const nlohmann::json& args) {
  if (name == "open_external") return open_external(args);
  if (name == "set_fullscreen") return set_fullscreen(args);
  return Error{"unknown command: " + std::string(name)};
}

Result<std::string> Commands::handle_message(std::string_view message) {
  // Without exceptions, malformed text yields a discarded value, which fails the object check.
  const nlohmann::json parsed = nlohmann::json::parse(message, nullptr, /*allow_exceptions=*/false);
  if (!parsed.is_object() || !parsed.contains("cmd") || !parsed["cmd"].is_string()) {
    return Error{"a command message is {cmd, args}"};
  }
  // Missing or null args become {}, so a command with no arguments reaches its own check and gets
  // its specific Error.
  nlohmann::json args = parsed.value("args", nlohmann::json::object());
  if (args.is_null()) args = nlohmann::json::object();
  Result<nlohmann::json> result = invoke(parsed["cmd"].get<std::string>(), args);
  if (!result.ok()) return result.error();
  return result.value().dump();
}

Result<nlohmann::json> Commands::open_external(const nlohmann::json& args) {
  if (!args.is_object() || !args.contains("url") || !args["url"].is_string()) {
    return Error{"open_external needs a string url"};
  }
  const auto& url = args["url"].get_ref<const std::string&>();
  // A rejected address is an ordinary false result, not an Error, so the page's promise resolves
  // rather than rejects.
  if (!OutsideAddress::accept(url)) return nlohmann::json(false);
  return nlohmann::json(desktop_.open_with_default_handler(url));
}

Result<nlohmann::json> Commands::set_fullscreen(const nlohmann::json& args) {
  if (!args.is_object() || !args.contains("on") || !args["on"].is_boolean()) {
    return Error{"set_fullscreen needs a boolean on"};
  }
  const bool on = args["on"].get<bool>();
  // An unreadable state counts as different: the request is carried out.
  if (window_.fullscreen() != on) window_.set_fullscreen(on);
  return nlohmann::json(nullptr);
}

}  // namespace velmora
