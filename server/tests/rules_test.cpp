// The input rules, the strict body reader and the static path check, without HTTP.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "body.h"
#include "rules.h"
#include "settings.h"
#include "static_files.h"

namespace velmora {
namespace {

// Each case gives typed text and the name expected after normalising, or nullptr when it must be
// refused; together they show spaces and tabs collapsed, elongation and invisible characters
// removed, marks kept, and exactly three words needed.
TEST(Rules, Names) {
  struct Case {
    const char* typed;
    const char* expected;  // nullptr: refused
  } cases[] = {
      {"محمد علي حسين", "محمد علي حسين"},
      {"  محمد   علي\tحسين ", "محمد علي حسين"},
      {"محمد علي", nullptr},                  // two words
      {"عبد الله علي", "عبد الله علي"},       // three words ("عبد الله" counts as two)
      {"محمد ع حسين", nullptr},               // a one-letter word
      {"مـحـمـد علي حسين", "محمد علي حسين"},  // elongation removed
      {"مُحَمَّد عَلِي حَسَن", "مُحَمَّد عَلِي حَسَن"},       // marks kept, not counted
      {"Ali O'Neil Hasan", "Ali O'Neil Hasan"},
      {"Ali Hasan 3rd", nullptr},
      {"a\u200bb cd ef", "ab cd ef"},  // invisible characters removed
  };
  for (const auto& c : cases) {
    auto got = rules::normal_name(c.typed);
    if (!c.expected) {
      EXPECT_FALSE(got) << c.typed;
    } else {
      // ASSERT leaves the test on failure, so *got is never read from an empty result.
      ASSERT_TRUE(got) << c.typed;
      EXPECT_EQ(*got, c.expected);
    }
  }
  // Marks do not make a short word long enough.
  EXPECT_FALSE(rules::normal_name("مُ علي حسين"));
  // Three words of 40, 20 and 2 letters make 64 characters; every word is long enough, so the
  // refusal comes from length.
  EXPECT_FALSE(rules::normal_name(std::string(40, 'a') + " " + std::string(20, 'b') + " cc"));
}

// Emails are trimmed, stripped of invisible marks and lowercased; a space, a doubled @ or dot, a
// missing local part, a top-level part that is short or has a digit, and non-Latin letters are all
// refused.
TEST(Rules, Emails) {
  struct Case {
    const char* typed;
    const char* expected;
  } cases[] = {
      {"Ali@Example.COM", "ali@example.com"},
      {" ali@example.com\u200f", "ali@example.com"},
      {"a.b+c_d%e-f@mail.co.iq", "a.b+c_d%e-f@mail.co.iq"},
      {"a b@example.com", nullptr},
      {"ali@example", nullptr},
      {"ali@example.c", nullptr},
      {"ali@@example.com", nullptr},
      {"@example.com", nullptr},
      {"ali@exa..mple.com", nullptr},
      {"ali@example.c0m", nullptr},
      {"علي@example.com", nullptr},
  };
  for (const auto& c : cases) {
    auto got = rules::normal_email(c.typed);
    if (c.expected)
      EXPECT_EQ(got.value_or("(refused)"), c.expected) << c.typed;
    else
      EXPECT_FALSE(got) << c.typed;
  }
  // 115 letters plus "@x.com" make 121 characters, which is refused.
  EXPECT_FALSE(rules::normal_email(std::string(115, 'a') + "@x.com"));
}

// Seven characters are too short, but eight Arabic letters, 16 bytes in UTF-8, pass, so length
// counts characters and not bytes; 129 characters are too long, and all digits or a common word
// are weak.
TEST(Rules, Passwords) {
  using P = rules::PasswordProblem;
  EXPECT_EQ(rules::check_new_password("abc1234", ""), P::short_);
  EXPECT_EQ(rules::check_new_password("كلمةسرطو", ""), P::none);  // 8 Arabic letters
  EXPECT_EQ(rules::check_new_password("23456789", ""), P::weak);
  EXPECT_EQ(rules::check_new_password("Password", ""), P::weak);
  EXPECT_EQ(rules::check_new_password(std::string(129, 'k'), ""), P::long_);
  EXPECT_EQ(rules::check_new_password("river-Tigris-7", "ali@example.com"), P::none);
}

TEST(Rules, SchoolsProvincesGrades) {
  // Parentheses, a hyphen and an Arabic-Indic digit are allowed in a school name, while angle
  // brackets and 61 characters are refused.
  EXPECT_TRUE(rules::normal_school("ثانوية الفرات (للبنات) - ٢"));
  EXPECT_FALSE(rules::normal_school("<b>school</b>"));
  EXPECT_FALSE(rules::normal_school(std::string(61, 'a')));
  EXPECT_TRUE(rules::valid_province("ذي قار"));
  // Provinces must match exactly: a doubled space is refused, not collapsed.
  EXPECT_FALSE(rules::valid_province("ذي  قار"));
  EXPECT_TRUE(rules::valid_grade("mid3"));
  // Grades are case-sensitive.
  EXPECT_FALSE(rules::valid_grade("MID3"));
}

TEST(Body, StrictFields) {
  // Each field lists a name, a type, whether it is required, a maximum length and an optional
  // nested schema; "abcde" against the limit of 4 on t is refused.
  static const Schema inner = {{"a", FieldType::text, true, 5}};
  const Schema schema = {{"t", FieldType::text, true, 4},
                         {"b", FieldType::boolean},
                         {"o", FieldType::object, false, 0, &inner}};
  struct Case {
    const char* text;
    bool accepted;
    const char* field;
  } cases[] = {
      {R"({"t":"abcd"})", true, ""},
      {R"({"t":"abcd","b":true,"o":{"a":"x"}})", true, ""},
      {R"({"t":"abcde"})", false, "t"},
      {R"({"b":true})", false, "t"},
      {R"({"t":"a","b":"yes"})", false, "b"},
      {R"({"t":"a","z":1})", false, "z"},
      {R"({"t":"a","o":{"a":"x","y":2}})", false, "o.y"},
      {R"({"t":"a","o":[]})", false, "o"},
      {R"({"t":"a"} trailing)", false, ""},
      {"[[[[[[[[[[1]]]]]]]]]]", false, ""},
      {"", false, "t"},
  };
  for (const auto& c : cases) {
    auto r = read_body(c.text, schema);
    EXPECT_EQ(r.value.has_value(), c.accepted) << c.text;
    EXPECT_EQ(r.field, c.field) << c.text;
  }
}

TEST(StaticPaths, StayInsideTheFolder) {
  namespace fs = std::filesystem;
  // Builds a folder with one file inside, one file next to the folder, and a symlink inside that
  // points to the outside file.
  fs::path root = fs::temp_directory_path() / "velmora-static-test";
  fs::create_directories(root / "a");
  std::ofstream(root / "a" / "f.txt") << "x";
  std::ofstream(root.parent_path() / "velmora-static-outside.txt") << "y";
  // create_symlink throws when the link already exists, so a link left by an earlier run is
  // removed first.
  fs::remove(root / "link");
  fs::create_symlink(root.parent_path() / "velmora-static-outside.txt", root / "link");
  EXPECT_EQ(resolve_inside(root.string(), "a/f.txt"), (root / "a" / "f.txt").string());
  // Parent escapes, absolute paths, doubled slashes, dot folders, backslashes and a symlink that
  // leads outside must all resolve to an empty string.
  for (const char* bad : {"../velmora-static-outside.txt", "a/../../x", "/etc/passwd", "a//f.txt",
                          ".git/config", "a\\f.txt", "link"})
    EXPECT_EQ(resolve_inside(root.string(), bad), "") << bad;
  fs::remove_all(root);
}

// Number settings take a whole number in their range and nothing else; a
// wrong one stops the start with a message rather than running on a guess.
TEST(Settings, NumberFlagsTakeWholeNumbersInTheirRangeOnly) {
  // The first row gives the defaults: 16 threads, 500 ms busy hold and 10 header seconds; busy
  // hold accepts 0 through 5000.
  struct Case {
    std::vector<const char*> args;
    bool ok;
    int threads, busy_hold_ms, header_seconds;
  } cases[] = {
      {{}, true, 16, 500, 10},
      {{"--threads", "4", "--busy-hold-ms", "0", "--header-seconds", "300"}, true, 4, 0, 300},
      {{"--busy-hold-ms", "5000"}, true, 16, 5000, 10},
      {{"--busy-hold-ms", "5001"}, false, 0, 0, 0},
      {{"--busy-hold-ms", "-1"}, false, 0, 0, 0},
      {{"--busy-hold-ms", ""}, false, 0, 0, 0},
      {{"--threads", "0"}, false, 0, 0, 0},
      {{"--threads", "4x"}, false, 0, 0, 0},
      {{"--header-seconds", "1.5"}, false, 0, 0, 0},
  };
  for (const auto& c : cases) {
    std::vector<const char*> argv = {"velmora-server"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    // The lookup passed in returns nullptr for every name, so only the flags decide the result.
    ParsedArgs parsed = parse_settings(static_cast<int>(argv.size()), argv.data(),
                                       [](const char*) -> const char* { return nullptr; });
    std::string line;
    for (const char* a : c.args) line += std::string(a) + " ";
    EXPECT_EQ(parsed.error.empty(), c.ok) << line << parsed.error;
    // Values are compared only when success was expected and happened; an unexpected error has
    // already been reported above.
    if (!c.ok || !parsed.error.empty()) continue;
    EXPECT_EQ(parsed.settings.threads, c.threads) << line;
    EXPECT_EQ(parsed.settings.busy_hold_ms, c.busy_hold_ms) << line;
    EXPECT_EQ(parsed.settings.header_seconds, c.header_seconds) << line;
  }
}

}  // namespace
}  // namespace velmora
