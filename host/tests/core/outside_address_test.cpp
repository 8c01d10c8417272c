#include "core/outside_address.h"

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace velmora {
namespace {

// Encodes one code point as 1 to 4 UTF-8 bytes by range. For example, U+0628 is at or above 0x80
// and below 0x800, so it becomes 0xC0|0x18 = 0xD8 and then 0x80|0x28 = 0xA8.
std::string utf8(char32_t c) {
  std::string out;
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
  return out;
}

// "https://e.iq/" padded with `fill` up to exactly `bytes` UTF-8 bytes.
std::string address_of_length(std::size_t bytes, const std::string& fill) {
  std::string address = "https://e.iq/";
  while (address.size() + fill.size() <= bytes) address += fill;
  while (address.size() < bytes) address += 'a';
  return address;
}

struct Case {
  std::string address;
  bool accepted;
  const char* why;
};

TEST(OutsideAddress, AcceptsOnlyWebAndMailAddressesInTheirExactForm) {
  const std::vector<Case> cases = {
      {"https://example.com/a?b=c#d", true, "a web address"},
      {"http://example.com", true, "plain http is the host's to accept"},
      {"mailto:someone@example.iq", true, "a mail address"},
      {"https://example.com/%20x", true, "an encoded space is no space"},
      {"https://example.com/كتاب?س=ص", true, "Arabic letters are no white space"},
      {"https://example.com/it's", true, "a single quote is allowed"},
      {"HTTPS://example.com", false, "the scheme is matched case-sensitively"},
      {"Http://example.com", false, "the scheme is matched case-sensitively"},
      {"MAILTO:a@b.iq", false, "the scheme is matched case-sensitively"},
      {"ftp://example.com", false, "another scheme"},
      {"javascript:alert(1)", false, "script"},
      {"file:///etc/passwd", false, "a local file"},
      {"velmora://app/index.html", false, "the app's own files stay inside"},
      {"https:/example.com", false, "no double slash"},
      {" https://example.com", false, "a leading space hides the scheme"},
      {"", false, "empty"},
      {"https://example.com/\"onmouseover=x", false, "a double quote"},
      {"https://example.com/\xC0\xA0", false, "an overlong space is malformed UTF-8"},
      {"https://example.com/\xE2\x80", false, "a truncated sequence"},
      {address_of_length(8192, "a"), true, "8192 bytes is the limit"},
      {address_of_length(8193, "a"), false, "8193 bytes is over it"},
      {address_of_length(8192, "ب"), true, "8192 bytes of two-byte letters"},
      {address_of_length(8193, "ب"), false, "fewer than 8192 letters, 8193 bytes"},
  };
  for (const auto& c : cases) {
    // Only the first 60 bytes are printed, so an 8 KiB address does not flood the failure message.
    EXPECT_EQ(OutsideAddress::accept(c.address), c.accepted)
        << c.why << ": " << c.address.substr(0, 60);
  }
}

// The table the page's bridge is tested with: what the bridge sends, the host accepts, and what it
// keeps back, the host refuses as well.
TEST(OutsideAddress, AgreesWithThePageOnEveryLinkOfTheSharedTable) {
  std::ifstream file(VELMORA_LINK_CASES);
  ASSERT_TRUE(file) << VELMORA_LINK_CASES;
  const auto table = nlohmann::json::parse(file);
  // An empty table would pass without checking anything, so it fails here instead.
  ASSERT_FALSE(table.at("cases").empty());
  for (const auto& c : table.at("cases")) {
    std::string address = c.at("address");
    if (c.contains("pad")) {
      // A padded case builds its address at an exact byte length, as the in-file cases above do.
      address = address_of_length(c["pad"].at("bytes"), c["pad"].at("with"));
    }
    const std::string why = c.at("why");
    // When the bridge sends a link, the host must accept the form sent ("as" if given, else the
    // address itself). When the bridge keeps it back, the host must refuse the original too.
    if (c.at("sends").get<bool>()) {
      EXPECT_TRUE(OutsideAddress::accept(c.value("as", address))) << why;
    } else {
      EXPECT_FALSE(OutsideAddress::accept(address)) << why;
    }
  }
}

TEST(OutsideAddress, RefusesEveryWhiteSpaceAndControlCharacter) {
  std::vector<char32_t> refused = {0x20,   0x85,   0xA0,   0x1680, 0x2028, 0x2029,
                                   0x202F, 0x205F, 0x3000, 0xFEFF, U'"'};
  // Adds the C0 controls (0x00–0x1F), DEL and the C1 controls (0x7F–0x9F), and the spaces
  // U+2000–U+200A. utf8(0) puts a real NUL byte inside the string.
  for (char32_t c = 0x00; c <= 0x1F; ++c) refused.push_back(c);
  for (char32_t c = 0x7F; c <= 0x9F; ++c) refused.push_back(c);
  for (char32_t c = 0x2000; c <= 0x200A; ++c) refused.push_back(c);
  for (const char32_t c : refused) {
    const std::string address = "https://example.com/a" + utf8(c) + "b";
    EXPECT_FALSE(OutsideAddress::accept(address)) << "U+" << std::hex << static_cast<int>(c);
  }
  // A zero-width space, a soft hyphen and a four-byte character are not white space by this rule,
  // and must be accepted.
  for (const char32_t c : {U'\u200B', U'\u00AD', U'\U0001F4D6'}) {
    const std::string address = "https://example.com/a" + utf8(c) + "b";
    EXPECT_TRUE(OutsideAddress::accept(address)) << "U+" << std::hex << static_cast<int>(c);
  }
}

}  // namespace
}  // namespace velmora
