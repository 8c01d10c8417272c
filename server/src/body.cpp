/*
 * Checks a JSON request body against a Schema of allowed fields. read_body parses the text with a
 * depth guard and hands the result to check_object, which walks every key, refusing unknown keys,
 * wrong types and over-long texts, and recursing into nested objects with their own schema. A
 * refusal carries no value and the offending field name, dotted for nested fields, or an empty
 * name when the body is not JSON or not an object.
 */
#include "body.h"

namespace velmora {

BodyResult check_object(const nlohmann::json& value, const Schema& schema) {
  if (!value.is_object()) return {std::nullopt, ""};
  for (const auto& [key, item] : value.items()) {
    const Field* field = nullptr;
    for (const auto& f : schema)
      if (key == f.name) field = &f;
    // The refusal echoes at most 40 bytes of an unknown key, so a huge key cannot swell the reply.
    if (!field) return {std::nullopt, key.size() <= 40 ? key : key.substr(0, 40)};
    switch (field->type) {
      case FieldType::text:
        if (!item.is_string() || item.get_ref<const std::string&>().size() > field->max_bytes)
          return {std::nullopt, key};
        break;
      case FieldType::boolean:
        if (!item.is_boolean()) return {std::nullopt, key};
        break;
      case FieldType::object: {
        if (!item.is_object() || !field->fields) return {std::nullopt, key};
        auto inner = check_object(item, *field->fields);
        if (!inner.value)
          return {std::nullopt, key + (inner.field.empty() ? "" : "." + inner.field)};
        break;
      }
    }
  }
  // Required fields are checked only after the key walk, so an unknown key is named before a
  // missing one.
  for (const auto& f : schema)
    if (f.required && !value.contains(f.name)) return {std::nullopt, f.name};
  return {value, ""};
}

BodyResult read_body(std::string_view text, const Schema& schema) {
  bool blank = text.find_first_not_of(" \t\r\n") == std::string_view::npos;
  // A blank body still goes through the schema, so required fields are refused as missing.
  if (blank) return check_object(nlohmann::json::object(), schema);
  bool too_deep = false;
  // Once a nested object or array starts at depth 8 or deeper, every later element is discarded
  // too.
  auto limit_depth = [&](int depth, nlohmann::json::parse_event_t event, nlohmann::json&) {
    if ((event == nlohmann::json::parse_event_t::object_start ||
         event == nlohmann::json::parse_event_t::array_start) &&
        depth >= kMaxBodyDepth)
      too_deep = true;
    return !too_deep;
  };
  nlohmann::json parsed =
      nlohmann::json::parse(text.begin(), text.end(), limit_depth, /*allow_exceptions=*/false);
  // With exceptions off, a syntax error yields a discarded value instead of throwing.
  if (too_deep || parsed.is_discarded()) return {std::nullopt, ""};
  return check_object(parsed, schema);
}

}  // namespace velmora
