/*
 * Checks and normalizes what students type. Text fields go through ICU: decode turns UTF-8 into
 * code points, clean drops invisible characters, collapses white space and trims, and encode turns
 * the result back into UTF-8. Each check returns the normalized text or nullopt; for passwords it
 * returns a PasswordProblem, which why turns into a short code.
 */
#include "rules.h"

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <vector>

namespace velmora::rules {
namespace {

// Controls, soft hyphen, Arabic letter mark, zero-width and direction marks, bidi embeddings, word
// joiners, isolates and the byte order mark: characters that show nothing.
bool invisible(UChar32 c) {
  return c <= 0x1F || c == 0x7F || c == 0xAD || c == 0x61C || (c >= 0x200B && c <= 0x200F) ||
         (c >= 0x202A && c <= 0x202E) || (c >= 0x2060 && c <= 0x2069) || c == 0xFEFF;
}

bool is_space(UChar32 c) { return u_isUWhiteSpace(c); }

bool is_mark(UChar32 c) {
  auto t = u_charType(c);
  return t == U_NON_SPACING_MARK || t == U_COMBINING_SPACING_MARK || t == U_ENCLOSING_MARK;
}

// The ASCII apostrophe, the right single quotation mark and the modifier letter apostrophe all
// count as apostrophes.
bool is_apostrophe(UChar32 c) { return c == 0x27 || c == 0x2019 || c == 0x2BC; }

std::vector<UChar32> decode(std::string_view utf8) {
  icu::UnicodeString s = icu::UnicodeString::fromUTF8(
      icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size())));
  std::vector<UChar32> out;
  // char32At reads a whole surrogate pair and U16_LENGTH steps past it, so each code point appears
  // once.
  for (int32_t i = 0; i < s.length();) {
    UChar32 c = s.char32At(i);
    out.push_back(c);
    i += U16_LENGTH(c);
  }
  return out;
}

std::string encode(const std::vector<UChar32>& cps) {
  icu::UnicodeString s;
  for (UChar32 c : cps) s.append(c);
  std::string out;
  s.toUTF8String(out);
  return out;
}

// Removes invisible characters (and any extra ones given), collapses white
// space runs into one space and trims.
std::vector<UChar32> clean(const std::vector<UChar32>& in, bool drop_tatweel) {
  std::vector<UChar32> out;
  bool pending_space = false;
  for (UChar32 c : in) {
    // Tab, newline and carriage return are invisible but fall through to is_space, so they become
    // a single space instead of vanishing.
    if (invisible(c) && !(c == '\t' || c == '\n' || c == '\r')) continue;
    // Only names drop the elongation stroke; schools keep it.
    if (drop_tatweel && c == 0x640) continue;
    if (is_space(c)) {
      // A space before the first kept character is never written, and one after the last is never
      // emitted, so "  a \t b  " becomes "a b".
      pending_space = !out.empty();
      continue;
    }
    if (pending_space) out.push_back(' ');
    pending_space = false;
    out.push_back(c);
  }
  return out;
}

}  // namespace

// Counts bytes that are not UTF-8 continuation bytes (10xxxxxx), so "é" as C3 A9 counts once; the
// text is not validated.
size_t code_points(std::string_view utf8) {
  size_t n = 0;
  for (unsigned char c : utf8)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

std::optional<std::string> normal_email(std::string_view typed) {
  std::string e = encode(clean(decode(typed), false));
  // tolower works on single bytes, so only ASCII letters change case.
  std::transform(e.begin(), e.end(), e.begin(), [](unsigned char c) { return std::tolower(c); });
  if (e.empty() || e.size() > 120) return std::nullopt;
  auto at = e.find('@');
  if (at == std::string::npos || at == 0) return std::nullopt;
  // The local part may use only ASCII letters, digits and ._%+-; a second '@' ends up in the
  // domain and fails its label check.
  std::string local = e.substr(0, at), domain = e.substr(at + 1);
  for (char c : local)
    if (!(std::isalnum(static_cast<unsigned char>(c)) ||
          std::string_view("._%+-").find(c) != std::string_view::npos))
      return std::nullopt;
  std::vector<std::string> labels;
  size_t start = 0;
  for (;;) {
    auto dot = domain.find('.', start);
    labels.push_back(
        domain.substr(start, dot == std::string::npos ? std::string::npos : dot - start));
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  if (labels.size() < 2) return std::nullopt;
  for (const auto& label : labels) {
    if (label.empty()) return std::nullopt;
    for (char c : label)
      if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-')) return std::nullopt;
  }
  const auto& top = labels.back();
  if (top.size() < 2 ||
      !std::all_of(top.begin(), top.end(), [](unsigned char c) { return std::isalpha(c); }))
    return std::nullopt;
  return e;
}

std::optional<std::string> normal_name(std::string_view typed) {
  UErrorCode err = U_ZERO_ERROR;
  const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(err);
  if (U_FAILURE(err)) return std::nullopt;
  icu::UnicodeString raw = icu::UnicodeString::fromUTF8(
      icu::StringPiece(typed.data(), static_cast<int32_t>(typed.size())));
  // NFC first, so a letter typed with a separate combining mark is kept the same as its composed
  // form.
  icu::UnicodeString composed = nfc->normalize(raw, err);
  if (U_FAILURE(err)) return std::nullopt;
  std::string composed_utf8;
  composed.toUTF8String(composed_utf8);
  std::vector<UChar32> name = clean(decode(composed_utf8), true);

  // Marks do not count toward any length: a name is its letters (and the
  // apostrophes and spaces between them).
  size_t length = 0, words = 0, word_letters = 0;
  bool short_word = false;
  auto end_word = [&] {
    ++words;
    if (word_letters < 2) short_word = true;
    word_letters = 0;
  };
  // Example: "Ali Hasan Kareem" gives 14 letters plus 2 spaces, so length 16 and three words of at
  // least two letters, and it passes; any digit or symbol rejects the name at once.
  for (UChar32 c : name) {
    if (c == ' ') {
      end_word();
      ++length;
    } else if (is_mark(c)) {
      continue;
    } else if (is_apostrophe(c)) {
      ++length;
    } else if (u_isalpha(c)) {
      ++length;
      ++word_letters;
    } else {
      return std::nullopt;
    }
  }
  if (name.empty()) return std::nullopt;
  // Closes the last word, which has no space after it to close it.
  end_word();
  // One word of fewer than two letters, such as a lone initial, rejects the whole name.
  if (length < 8 || length > 60 || words < 3 || short_word) return std::nullopt;
  return encode(name);
}

PasswordProblem check_new_password(std::string_view password, std::string_view email) {
  // Lengths are in code points, so an Arabic letter counts once rather than once per byte.
  size_t n = code_points(password);
  if (n < 8) return PasswordProblem::short_;
  if (n > 128) return PasswordProblem::long_;
  std::string lower(password);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return std::tolower(c); });
  static const std::array<std::string_view, 24> common = {
      "password", "password1", "12345678", "123456789", "1234567890", "87654321",
      "qwertyui", "qwerty123", "iloveyou", "11111111",  "00000000",   "abcd1234",
      "1q2w3e4r", "asdfghjk",  "zxcvbnm1", "123123123", "abcdefgh",   "letmein1",
      "football", "baseball",  "welcome1", "passw0rd",  "velmora1",   "12341234"};
  // Compared after lowercasing ASCII, so "PASSWORD" is caught too.
  if (std::find(common.begin(), common.end(), lower) != common.end()) return PasswordProblem::weak;
  // One repeated character, or a plain run such as 23456789 or hgfedcba.
  bool same = true, up = true, down = true;
  // Each byte is compared with the first and with the one before, so "11111111" or "98765432" is
  // weak.
  for (size_t i = 1; i < lower.size(); ++i) {
    same &= lower[i] == lower[0];
    up &= lower[i] == lower[i - 1] + 1;
    down &= lower[i] == lower[i - 1] - 1;
  }
  if (same || up || down) return PasswordProblem::weak;
  auto at = email.find('@');
  if (at != std::string_view::npos && at >= 4 &&
      lower.find(email.substr(0, at)) != std::string::npos && lower.size() <= at + 4)
    return PasswordProblem::weak;
  return PasswordProblem::none;
}

// none, and any other value, gives an empty string.
const char* why(PasswordProblem p) {
  switch (p) {
    case PasswordProblem::short_:
      return "short";
    case PasswordProblem::weak:
      return "weak";
    case PasswordProblem::long_:
      return "long";
    default:
      return "";
  }
}

bool valid_province(std::string_view province) {
  static const std::array<std::string_view, 19> all = {
      "بغداد", "البصرة",   "نينوى",   "أربيل",      "السليمانية", "دهوك",   "حلبجة",
      "كركوك", "ديالى",    "الأنبار", "صلاح الدين", "بابل",       "كربلاء", "النجف",
      "واسط",  "القادسية", "ميسان",   "ذي قار",     "المثنى"};
  // Exact byte match against the fixed list of 19 spellings; no normalization happens here.
  return std::find(all.begin(), all.end(), province) != all.end();
}

bool valid_grade(std::string_view grade) {
  return grade == "sci6" || grade == "lit6" || grade == "mid3";
}

std::optional<std::string> normal_school(std::string_view typed) {
  std::vector<UChar32> school = clean(decode(typed), false);
  // The limit is 60 code points after cleaning; marks count here, unlike in names.
  if (school.size() > 60) return std::nullopt;
  for (UChar32 c : school) {
    bool ok = u_isalnum(c) || is_mark(c) || c == ' ' || is_apostrophe(c) || c == '-' || c == '.' ||
              c == '(' || c == ')' || c == '/' || c == 0x60C /* Arabic comma */ || c == ',' ||
              c == 0x640;
    if (!ok) return std::nullopt;
  }
  return encode(school);
}

std::string half_hidden(const std::string& email) {
  auto at = email.find('@');
  // An address without '@', or with nothing before it, is returned unchanged.
  if (at == std::string::npos || at == 0) return email;
  return email.substr(0, 1) + "•••" + email.substr(at);
}

}  // namespace velmora::rules
