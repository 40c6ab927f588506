#include "simulator/modem/modem.h"

#include "simulator/modem/apps_client.h"
#include "simulator/modem/at_parser.h"
#include "simulator/modem/cmux.h"
#include "simulator/modem/dms.h"
#include "simulator/modem/nv_store.h"
#include "simulator/modem/uim.h"
#include "simulator/modem/vendor.h"

namespace modem {

void start() {
  nv::provision();
  dms_service();
  uim_service();
  vendor_service();
  at::start();
  cmux::start();
  add_apps_client_commands();
}

}  // namespace modem
