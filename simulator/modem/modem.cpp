#include "simulator/modem/modem.h"

#include "simulator/modem/apps_client.h"
#include "simulator/modem/at_messages.h"
#include "simulator/modem/at_network.h"
#include "simulator/modem/at_parser.h"
#include "simulator/modem/cmux.h"
#include "simulator/modem/dms.h"
#include "simulator/modem/i2c_memory.h"
#include "simulator/modem/loc.h"
#include "simulator/modem/nas.h"
#include "simulator/modem/nv_store.h"
#include "simulator/modem/remote_sim.h"
#include "simulator/modem/uim.h"
#include "simulator/modem/vendor.h"
#include "simulator/modem/wds.h"
#include "simulator/modem/wms.h"

namespace modem {

void start() {
  nv::provision();
  dms_service();
  uim_service();
  vendor_service();
  nas_service();
  wds_service();
  wms_service();
  remote_sim_service();
  loc_service();
  at::start();
  cmux::start();
  at::add_network_commands();
  at::add_message_commands();
  add_i2c_commands();
  add_apps_client_commands();
}

}  // namespace modem
