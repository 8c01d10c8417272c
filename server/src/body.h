// Strict reading of a JSON request body against the fields a route accepts.
// Anything else (not JSON, not an object, too deep, an unknown field, a wrong
// type, a text too long) is refused with the name of the offending field.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace velmora {

enum class FieldType { text, boolean, object };

struct Field {
  const char* name;
  FieldType type = FieldType::text;
  bool required = false;
  size_t max_bytes = 512;                      // for texts
  const std::vector<Field>* fields = nullptr;  // for objects: their own fields
};

using Schema = std::vector<Field>;

struct BodyResult {
  std::optional<nlohmann::json> value;  // the object, when accepted
  std::string field;                    // the offending field, when refused
};

constexpr int kMaxBodyDepth = 8;

// An empty body counts as {} (the page sends no body with some calls).
BodyResult read_body(std::string_view text, const Schema& schema);
// Checks an already parsed object (used for nested objects too).
BodyResult check_object(const nlohmann::json& value, const Schema& schema);

}  // namespace velmora
