// The commands the page may invoke. A page message is JSON {"cmd": name, "args": {...}}; the
// answer is the command's result as JSON, or an Error the page sees as a rejected promise.
//
//   open_external {url: string} -> boolean  true only if the address passed the outside-address
//                                          rule and the desktop accepted it
//   set_fullscreen {on: boolean} -> null    full screen on or off; nothing when already so
#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

#include "ports.h"
#include "result.h"

namespace velmora {

class Commands {
 public:
  Commands(Window& window, Desktop& desktop) : window_(window), desktop_(desktop) {}

  Result<nlohmann::json> invoke(std::string_view name, const nlohmann::json& args);

  // One message from the page as JSON text, answered as JSON text.
  Result<std::string> handle_message(std::string_view message);

 private:
  Result<nlohmann::json> open_external(const nlohmann::json& args);
  Result<nlohmann::json> set_fullscreen(const nlohmann::json& args);

  Window& window_;
  Desktop& desktop_;
};

}  // namespace velmora
