// Input rules for what students type: the same rules the page checks before
// sending, so a reply here never contradicts what the page already accepted.
#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace velmora::rules {

// Invisible characters removed, trimmed, lower-cased; nullopt when not valid.
std::optional<std::string> normal_email(std::string_view typed);
// NFC, invisible characters and the elongation stroke removed, white space
// collapsed; nullopt unless a full name of at least three words.
std::optional<std::string> normal_name(std::string_view typed);

enum class PasswordProblem { none, short_, weak, long_ };
PasswordProblem check_new_password(std::string_view password, std::string_view email);
const char* why(PasswordProblem p);  // "short", "weak", "long"
size_t code_points(std::string_view utf8);

bool valid_province(std::string_view province);
bool valid_grade(std::string_view grade);
// Trimmed school, or nullopt when it is too long or carries symbols.
std::optional<std::string> normal_school(std::string_view typed);
// The address as shown back to the student: first letter and the domain.
std::string half_hidden(const std::string& email);

}  // namespace velmora::rules
