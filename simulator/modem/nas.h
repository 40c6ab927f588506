// The cellular network around the module, and the modem's service for it. The modem has service
// only while it is on-line with a SIM that is ready.
//
// Control commands, which hold until the power goes. They take the names of the fields below:
//   network set [gsm|wcdma|lte] FIELD=N...     changes the Network and tells the clients
//   network cell gsm|wcdma|lte FIELD=N...      adds a neighbour Cell
//   network operator gsm|wcdma|lte FIELD=N...  adds an Operator to those that a scan finds
//   network clear                              removes all neighbours and those operators
//   network edrx TYPE [ENABLED CYCLE WINDOW]   gives or sets; TYPE is 4, 5, 8, 10 or 11
#pragma once

#include <vector>

#include "platform/qmi/nas.h"
#include "simulator/modem/service.h"

namespace modem {

// Levels are in dB; those of a cell that LTE measures are in tenths.
struct Cell {
  qmi::nas::Radio radio = qmi::nas::Radio::kLte;
  int id = 0;
  int area = 0;
  int channel = 0;
  int code = 0;  // The BSIC, PSC or physical cell id.
  int rssi = 0;
  int power = 0;    // RSCP or RSRP.
  int quality = 0;  // Ec/Io or RSRQ.
};

struct Operator {
  qmi::nas::Radio radio = qmi::nas::Radio::kLte;
  int mcc = 0;
  int mnc = 0;
  int status = qmi::nas::PerformNetworkScan::kAvailable;
};

// The serving cell, and what else the modem knows. Its levels are always in dB.
struct Network : Cell {
  int service = static_cast<int>(qmi::nas::ServiceStatus::kFull);
  int domain = 3;
  int roaming = 0;
  int ciot = static_cast<int>(qmi::nas::CiotMode::kM1);
  int mcc = 1;
  int mnc = 1;
  int snr = 120;
  int ber = 0;
  int advance = 0;
  std::vector<Cell> neighbours;
  std::vector<Operator> operators;
};

const Network& network();
// The network's, unless the modem itself cannot have it.
qmi::nas::ServiceStatus service_status();
inline bool is_registered() { return service_status() == qmi::nas::ServiceStatus::kFull; }

// Tells the clients of the present state, and ends the data calls if there is no service.
void announce_registration();

// Starts at the first call.
Service& nas_service();

// In nas_cells.cpp.
qmi::nas::GetCellLocationInfo::Response describe_cells(const Network& network);

}  // namespace modem
