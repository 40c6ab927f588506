// Any bytes as an object description: refused or read, and what is read writes out and reads
// back the same.
#include <cstdlib>
#include <string>

#include "lwm2m/xml/description.h"
#include "support/module.h"

namespace lwm2m::xml {
namespace {

class TextSink final : public LineSink {
 public:
  bool line(std::string_view text) override { return written.append(text); }
  kvax::String written;
};

bool same(const ObjectDescription& a, const ObjectDescription& b) {
  if (a.object_id != b.object_id || a.name.view() != b.name.view() ||
      a.resources.size() != b.resources.size()) {
    return false;
  }
  for (size_t i = 0; i < a.resources.size(); ++i) {
    const ResourceDescription& x = a.resources[i];
    const ResourceDescription& y = b.resources[i];
    if (x.id != y.id || x.name.view() != y.name.view() || x.type != y.type ||
        x.operations != y.operations || x.description.view() != y.description.view()) {
      return false;
    }
  }
  return true;
}

void fuzz(std::string_view text) {
  ObjectDescription read;
  if (parse_description(text, "fuzz", read) != ParseError::kNone) return;
  TextSink sink;
  if (!write_description(read, sink)) return;
  ObjectDescription again;
  if (parse_description(sink.written.view(), "again", again) != ParseError::kNone) std::abort();
  if (!same(read, again)) std::abort();
}

}  // namespace
}  // namespace lwm2m::xml

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  support::run_in_module([&] { lwm2m::xml::fuzz(util::as_text({data, size})); });
  return 0;
}
