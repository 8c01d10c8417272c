/*
 * Checks an address before it goes to the desktop. It must be small enough, begin with one of
 * three exact lower-case prefixes, and hold only well-formed UTF-8. No code point may be white
 * space, a control character or a double quote. next_code_point decodes one character at a time so
 * that the other checks see real characters, not bytes.
 */
#include "outside_address.h"

#include <array>
#include <cstdint>
#include <optional>

namespace velmora {

namespace {

// One code point from UTF-8, advancing `at`; nullopt for a malformed sequence.
std::optional<char32_t> next_code_point(std::string_view text, std::size_t& at) {
  const auto lead = static_cast<unsigned char>(text[at]);
  std::size_t length = 0;
  char32_t value = 0;
  if (lead < 0x80) {
    length = 1;
    value = lead;
  } else if ((lead & 0xE0) == 0xC0) {
    length = 2;
    value = lead & 0x1F;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3;
    value = lead & 0x0F;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4;
    value = lead & 0x07;
  } else {
    return std::nullopt;
  }
  // A sequence cut off by the end of the text fails here instead of reading past it.
  if (at + length > text.size()) return std::nullopt;
  for (std::size_t i = 1; i < length; ++i) {
    const auto next = static_cast<unsigned char>(text[at + i]);
    if ((next & 0xC0) != 0x80) return std::nullopt;
    value = (value << 6) | (next & 0x3F);
  }
  // Indexed by sequence length: the smallest value that length may encode. Index 0 is unused, and
  // 1 accepts anything, so for example a two-byte form of U+002F fails as overlong.
  static constexpr std::array<char32_t, 5> kSmallest{0, 0, 0x80, 0x800, 0x10000};
  if (value < kSmallest[length] || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
    return std::nullopt;  // overlong forms and surrogates hide characters from the check
  }
  at += length;
  return value;
}

// Unicode's White_Space property, plus U+FEFF, which the page's script also counts as space.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000 || c == 0xFEFF;
}

bool is_control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

bool starts_with(std::string_view text, std::string_view head) {
  return text.substr(0, head.size()) == head;
}

}  // namespace

bool OutsideAddress::accept(std::string_view address) {
  // The size limit is checked on bytes before any decoding.
  if (address.size() > kMaxBytes) return false;
  if (!starts_with(address, "https://") && !starts_with(address, "http://") &&
      !starts_with(address, "mailto:")) {
    return false;
  }
  // The scan covers the whole address, prefix included; one bad byte anywhere rejects it.
  for (std::size_t at = 0; at < address.size();) {
    const std::optional<char32_t> c = next_code_point(address, at);
    if (!c || is_white_space(*c) || is_control(*c) || *c == U'"') return false;
  }
  return true;
}

}  // namespace velmora
