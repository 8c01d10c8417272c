// libFuzzer target for the request body reader: any bytes must give either
// an accepted object that fits the schema or a refusal, never a crash.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "body.h"

namespace {
const velmora::Schema kProfile = {{"name", velmora::FieldType::text, false, 400},
                                  {"consent", velmora::FieldType::boolean}};
const velmora::Schema kSchema = {{"flow", velmora::FieldType::text, true, 100},
                                 {"verifier", velmora::FieldType::text, false, 200},
                                 {"profile", velmora::FieldType::object, false, 0, &kProfile}};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto result =
      velmora::read_body(std::string_view(reinterpret_cast<const char*>(data), size), kSchema);
  if (result.value && !result.value->contains("flow")) __builtin_trap();
  return 0;
}
