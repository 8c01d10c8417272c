/*
 * Checks NavigationPolicy::decide for each kind of target, and split_address's scheme and host.
 * The page's own origin, data:, blob: and about: stay in the page. http, https and mailto
 * addresses that pass the outside-address rule go to the desktop, while everything else, including
 * another host on velmora: and an address that rule refuses, goes nowhere.
 */
#include "core/navigation_policy.h"

#include <gtest/gtest.h>

#include <vector>

namespace velmora {
namespace {

// allow keeps the navigation in the page; open_outside hands the target to the desktop. Both false
// means it is refused outright.
struct Case {
  const char* target;
  bool allow;
  bool open_outside;
  const char* why;
};

TEST(NavigationPolicy, KeepsThePageOnItsOwnOriginAndSendsTheRestOutside) {
  const std::vector<Case> cases = {
      {"velmora://app/index.html", true, false, "the page itself"},
      {"velmora://app/index.html?x=1#/reader", true, false, "own origin with query and hash"},
      {"velmora://app/", true, false, "the origin's root"},
      {"data:text/html,<p>x</p>", true, false, "a generated document"},
      {"blob:velmora://app/5b0a4d7e", true, false, "a generated download"},
      {"about:blank", true, false, "an empty document"},
      {"about:srcdoc", true, false, "about in any form"},
      {"https://example.com/page", false, true, "another site opens in the browser"},
      {"http://example.com", false, true, "plain http opens in the browser"},
      {"mailto:help@example.iq", false, true, "mail opens in the mail program"},
      {"https://app/index.html", false, true, "the same host name on another scheme is not us"},
      {"velmora://other/index.html", false, false, "another host on our scheme"},
      {"HTTPS://example.com", false, false, "refused by the outside-address rule"},
      {"https://example.com/a b", false, false, "refused by the outside-address rule"},
      {"file:///etc/passwd", false, false, "a local file goes nowhere"},
      {"javascript:alert(1)", false, false, "script goes nowhere"},
      {"", false, false, "nothing"},
  };
  for (const auto& c : cases) {
    const NavigationDecision decision = NavigationPolicy::decide(c.target);
    EXPECT_EQ(decision.allow, c.allow) << c.why << ": " << c.target;
    EXPECT_EQ(decision.open_outside, c.open_outside) << c.why << ": " << c.target;
  }
}

TEST(NavigationPolicy, SplitsSchemeAndHostOfAnAddress) {
  struct Split {
    const char* address;
    const char* scheme;
    const char* host;
  };
  // Scheme and host come back in lower case, with user info and port removed and an IPv6 host
  // keeping its brackets. A scheme must start with a letter, so "1http" yields none.
  const std::vector<Split> cases = {
      {"VELMORA://APP/x", "velmora", "app"},
      {"https://user:pw@Example.com:8443/p?q#f", "https", "example.com"},
      {"http://[::1]:8787/api", "http", "[::1]"},
      {"mailto:a@b.iq", "mailto", ""},
      {"no scheme here", "", ""},
      {"1http://x", "", ""},
  };
  for (const auto& c : cases) {
    const AddressParts parts = split_address(c.address);
    EXPECT_EQ(parts.scheme, c.scheme) << c.address;
    EXPECT_EQ(parts.host, c.host) << c.address;
  }
}

}  // namespace
}  // namespace velmora
