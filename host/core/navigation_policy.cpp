/*
 * Decides whether the web view may follow a top-level address. split_address cuts the address into
 * a lower-cased scheme and host, and decide compares them with the app's own origin. The app
 * origin and the blob, data and about schemes stay inside the view. Any other address is denied in
 * the view and is marked for the desktop only when OutsideAddress::accept passes it.
 */
#include "navigation_policy.h"

#include <algorithm>
#include <cctype>

#include "config.h"
#include "outside_address.h"

namespace velmora {

namespace {

std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

bool is_scheme_char(unsigned char c) {
  return std::isalnum(c) != 0 || c == '+' || c == '-' || c == '.';
}

}  // namespace

AddressParts split_address(std::string_view address) {
  const std::size_t colon = address.find(':');
  // A scheme must be non-empty, start with a letter and hold only letters, digits, '+', '-' or
  // '.'. Otherwise both parts stay empty, so "1x:y" or "//host" matches no rule here.
  if (colon == std::string_view::npos || colon == 0 ||
      std::isalpha(static_cast<unsigned char>(address[0])) == 0 ||
      !std::all_of(address.begin(), address.begin() + static_cast<std::ptrdiff_t>(colon),
                   [](char c) { return is_scheme_char(static_cast<unsigned char>(c)); })) {
    return {};
  }
  AddressParts parts{lower(address.substr(0, colon)), {}};
  std::string_view rest = address.substr(colon + 1);
  // Without "//" there is no authority, so "mailto:a@b" yields scheme "mailto" and an empty host.
  if (rest.substr(0, 2) != "//") return parts;
  rest = rest.substr(2);
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
    authority = authority.substr(at + 1);
  }
  if (!authority.empty() && authority.front() == '[') {  // IPv6 literal keeps its colons
    // With no ']', find gives npos and npos + 1 wraps to 0, leaving an empty host.
    authority = authority.substr(0, authority.find(']') + 1);
  } else {
    authority = authority.substr(0, authority.find(':'));
  }
  parts.host = lower(authority);
  return parts;
}

NavigationDecision NavigationPolicy::decide(std::string_view target) {
  const AddressParts parts = split_address(target);
  // The whole origin is compared, not the host alone: "https://app/" is some other site.
  if (parts.scheme == config::kScheme && parts.host == config::kOriginHost) return {true, false};
  if (parts.scheme == "blob" || parts.scheme == "data" || parts.scheme == "about") {
    return {true, false};
  }
  return {false, OutsideAddress::accept(target)};
}

}  // namespace velmora
