/*
 * Opens and closes the services that go with a profile, keeping each handle null while its service
 * is closed. That null makes enable repeatable, as it opens only what is missing.
 */
#include "lwm2m/agent/profile_handles.h"

#include "lwm2m/common/log.h"

namespace lwm2m::agent {
namespace {

constexpr int kOk = 0;
constexpr int kFailed = -1;

bool updates_by_object(Profile profile) {
  return profile == Profile::kVzw || profile == Profile::kVarlo;
}

// The descriptions are read by the object-description service itself; the agent has nothing to do
// with its events.
void ignore_event(xml::XmlHandle*, uint32_t, void*) {}

}  // namespace

int ProfileHandles::enable() {
  // The results are joined with &=, which does not short-circuit, so a failed parser does not stop
  // the later services from being tried.
  bool whole = open_parser();
  if (profile_ == Profile::kVarlo) whole &= open_descriptions();
  if (updates_by_object(profile_)) whole &= firmware_update_.open_service();
  return whole ? kOk : kFailed;
}

void ProfileHandles::disable() {
  if (descriptions_) {
    if (xml::kvax_lwm2m_xml_deinit(descriptions_) == 1) {
      // Cleared only on success: a handle that would not close is kept, and the next disable tries
      // it again.
      descriptions_ = nullptr;
    } else {
      LWM2M_ERROR("KVAX_LWM2M_XML deinit failed!");
    }
  }
  if (updates_by_object(profile_)) firmware_update_.close_service();
}

bool ProfileHandles::open_parser() {
  if (parser_) return true;
  if (kvax_atp_get_atp_handle(&parser_) == KVAX_SUCCESS && parser_) return true;
  LWM2M_ERROR("Getting atp instance is not successful!");
  // A failed call may have left something in the handle, which the next enable would take for an
  // open parser.
  parser_ = nullptr;
  return false;
}

bool ProfileHandles::open_descriptions() {
  if (descriptions_) return true;
  if (xml::kvax_lwm2m_xml_init(&descriptions_, ignore_event, nullptr) == 1) return true;
  LWM2M_ERROR("Not able to open the object-description service");
  descriptions_ = nullptr;
  return false;
}

}  // namespace lwm2m::agent
