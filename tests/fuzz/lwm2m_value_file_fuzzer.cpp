// Any bytes as an object list and as an instance file, and as a value that is saved and read back.
#include <cstdlib>

#include "lwm2m/client/security_object.h"
#include "lwm2m/client/value_format.h"
#include "support/module.h"

namespace lwm2m {
namespace {

using enum ResourceType;

// Whatever a value holds, it comes back whole and makes no line but its own.
void check_round_trip(ResourceType type, ValueView value) {
  Value file;
  Value again;
  if (!append_value_entry(file, {16, 0, 7, 0}, type, value)) std::abort();
  EntryReader reader(file.text());
  const auto entry = reader.next();
  if (!entry || reader.next() || !parse_value(type, entry->text, again)) std::abort();
  if (type != kFloat && again.view() != value) std::abort();
}

void fuzz(std::string_view text) {
  for (ListReader list(text); const auto instance = list.next();) {
    if (instance->level() != Level::kInstance) std::abort();
  }
  for (EntryReader reader(text); const auto entry = reader.next();) {
    Value value;
    parse_sealed(entry->text, value);
    decode_key(entry->text, value);
    for (const ResourceType type : {kString, kInteger, kFloat}) {
      if (parse_value(type, entry->text, value)) check_round_trip(type, value);
    }
  }
  check_round_trip(kOpaque, text);
}

}  // namespace
}  // namespace lwm2m

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  support::run_in_module([&] { lwm2m::fuzz(util::as_text({data, size})); });
  return 0;
}
