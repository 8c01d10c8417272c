// The rule an address must pass before it leaves the app for the desktop's browser or mail
// program. The page applies a looser, case-insensitive form first; this is the last word.
#pragma once

#include <cstddef>
#include <string_view>

namespace velmora {

class OutsideAddress {
 public:
  static constexpr std::size_t kMaxBytes = 8192;  // UTF-8 bytes

  // True when the address is at most kMaxBytes long, starts with "https://", "http://" or
  // "mailto:" (exactly so, lower case) and holds no white space, control character or '"'.
  static bool accept(std::string_view address);
};

}  // namespace velmora
