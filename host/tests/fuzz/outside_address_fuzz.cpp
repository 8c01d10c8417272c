// libFuzzer target for the outside-address rule and the navigation policy: neither may crash,
// and whatever the rule accepts must keep its promises (length, scheme, no '"' or control byte).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/navigation_policy.h"
#include "core/outside_address.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view address(reinterpret_cast<const char*>(data), size);
  const bool accepted = velmora::OutsideAddress::accept(address);
  if (accepted) {
    const bool scheme = address.starts_with("https://") || address.starts_with("http://") ||
                        address.starts_with("mailto:");
    bool clean = true;
    for (const char c : address) {
      const auto byte = static_cast<unsigned char>(c);
      clean = clean && byte > 0x20 && byte != 0x7F && c != '"';
    }
    if (size > velmora::OutsideAddress::kMaxBytes || !scheme || !clean) std::abort();
  }
  const velmora::NavigationDecision decision = velmora::NavigationPolicy::decide(address);
  if (decision.allow && decision.open_outside) std::abort();
  if (decision.open_outside && !accepted) std::abort();
  return 0;
}
