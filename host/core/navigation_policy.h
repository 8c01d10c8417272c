// The "velmora-links" hook: which top-level navigations may happen inside the web view. The page
// stays on its own origin; everything else is denied there and, if it passes the outside-address
// rule, opened by the desktop.
#pragma once

#include <string>
#include <string_view>

namespace velmora {

struct NavigationDecision {
  bool allow = false;         // let the web view navigate
  bool open_outside = false;  // hand the address to the desktop's default handler
};

class NavigationPolicy {
 public:
  static NavigationDecision decide(std::string_view target);
};

// The scheme and host of an absolute address, lower-cased; empty when it has none.
struct AddressParts {
  std::string scheme;
  std::string host;
};
AddressParts split_address(std::string_view address);

}  // namespace velmora
