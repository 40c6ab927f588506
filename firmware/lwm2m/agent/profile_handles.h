// The services that an agent's profile keeps open while the agent works: the AT parser that its
// unsolicited texts go through (every profile), the object-description service (the maker's) and
// the update service of the Firmware Update object (VZW and the maker's). The maker's agent
// closes them while it is disabled.
//
// The objects open the services that they alone use (the AT instance of the AT Command object,
// the SMS and power-saving services of the connectivity objects) at their first use.
#pragma once

#include "atp/parser/parser.h"
#include "lwm2m/common/agent.h"
#include "lwm2m/objects/firmware_update.h"
#include "lwm2m/xml/xml_files.h"

namespace lwm2m::agent {

class ProfileHandles {
 public:
  ProfileHandles(Profile profile, objects::FirmwareUpdate& firmware_update)
      : profile_(profile), firmware_update_(firmware_update) {}
  ~ProfileHandles() { disable(); }
  ProfileHandles(const ProfileHandles&) = delete;
  ProfileHandles& operator=(const ProfileHandles&) = delete;

  // 0, or -1 when any of them could not be opened; those that opened stay open.
  int enable();
  // The AT parser stays.
  void disable();

 private:
  bool open_parser();
  bool open_descriptions();

  Profile profile_;
  objects::FirmwareUpdate& firmware_update_;
  KVAX_ATP_HANDLE parser_ = nullptr;
  xml::XmlHandle* descriptions_ = nullptr;
};

}  // namespace lwm2m::agent
