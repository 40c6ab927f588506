#include "devkit/tmoxa.h"

#include "devkit/os/socket.h"
#include "devkit/text.h"

namespace devkit {
namespace {

using namespace ip_serial;

constexpr char kOpenTag[] = "TMoxa::TMoxa";
constexpr uint32_t kIntervalMs = 8;
constexpr uint32_t kOpenTimeoutMs = 3000;

// The first device of the process starts the library, and the last one ends it.
int library_users = 0;

struct BaudIndex {
  int32_t speed;
  int index;
};

constexpr int kDefaultBaudIndex = 16;
constexpr BaudIndex kBaudIndexes[] = {
    {50, 0},     {75, 1},      {110, 2},     {134, 3},     {150, 4},     {300, 5},    {600, 6},
    {1200, 7},   {2400, 9},    {4800, 10},   {7200, 11},   {9600, 12},   {19200, 13}, {38400, 14},
    {57600, 15}, {115200, 16}, {230400, 17}, {460800, 18}, {921600, 19},
};

int baud_index_of(int32_t speed) {
  for (const BaudIndex& row : kBaudIndexes) {
    if (row.speed == speed) return row.index;
  }
  return kDefaultBaudIndex;
}

int mode_word_of(const os::CharacterFormat& format) {
  constexpr int kParities[] = {0, kOddParity, kEvenParity, kMarkParity};
  constexpr int kFewestBits = 5;
  const int size = format.data_bits - kFewestBits;
  return kParities[static_cast<int>(format.parity)] |
         (size >= 0 && size <= kEightBits ? size : kEightBits) |
         (format.two_stop_bits ? kTwoStopBits : 0);
}

int flow_mode_of(Flow flow) {
  if (flow == Flow::kHardware) return kHardwareFlow;
  return flow == Flow::kSoftware ? kSoftwareFlow : kNoFlow;
}

std::string dotted(uint32_t address) {
  return format("%d.%d.%d.%d", address >> 24, address >> 16 & 0xFF, address >> 8 & 0xFF,
                address & 0xFF);
}

}  // namespace

TMoxa::TMoxa(const std::string& library_file, const std::string& host, const std::string& port)
    : TDevice(DeviceKind::kDeviceServer), library_(library_file), baud_index_(kDefaultBaudIndex) {
  Inited = open(host, port) && start_worker(
                                   kOpenTag, [this] { cycle(); }, kIntervalMs);
}

TMoxa::~TMoxa() {
  stop_worker();
  if (port_ >= 0) library_.nsio_close(port_);
  if (counted_ && --library_users == 0) library_.nsio_end();
}

bool TMoxa::open(const std::string& host, const std::string& port) {
  const char* complaint =
      library_.complaint("Can not open DllFileName", "Can not load DllFileName");
  if (complaint) return fail(kOpenTag, complaint);
  if (library_users++ == 0) library_.nsio_init();
  counted_ = true;

  os::start_sockets();
  const os::Lookup server = os::look_up(host);
  if (server.result != os::Lookup::Result::kFound) {
    return fail(kOpenTag, "Function gethostbyname fail");
  }
  port_ =
      library_.nsio_open(dotted(server.endpoint.address).c_str(), to_number(port), kOpenTimeoutMs);
  if (port_ < 0) return fail(kOpenTag, "Bad IPPortId");

  complaint = apply_defaults("H");
  return !complaint || fail(kOpenTag, complaint);
}

int TMoxa::SetSpeed(std::string_view speed) {
  const int result = set_up_line("TMoxa::SetSpeed", baud_index_of(to_number(speed)), mode_);
  return result == 0 ? store_speed(speed) : result;
}

int TMoxa::SetFormat(std::string_view format) {
  return set_up_line("TMoxa::SetFormat", baud_index_, mode_word_of(parse_format(format)));
}

int TMoxa::set_up_line(const char* tag, int baud_index, int mode) {
  const os::Guard guard(DeviceLock);
  if (library_.nsio_ioctl(port_, baud_index, mode) != 0) return fail(-1, tag, "-3");
  baud_index_ = baud_index;
  mode_ = mode;
  SetLines(Rings->LineWord);
  return 0;
}

int TMoxa::SetFlow(std::string_view text) {
  constexpr char kTag[] = "TMoxa::SetFlow";
  const os::Guard guard(DeviceLock);
  const Flow flow = parse_flow(text);
  if (library_.nsio_flowctrl(port_, flow_mode_of(flow)) != 0) {
    return fail(-1, kTag, "Can not SetCommState -13");
  }
  if (flow != Flow::kNone) return 0;
  if (SetLines(kRts) != 0) return fail(-3, kTag, "Can not set RTS");
  if (SetLines(kDtr) != 0) return fail(-4, kTag, "Can not set DTR");
  return 0;
}

int TMoxa::drive_lines(uint32_t lines, bool on) {
  const os::Guard guard(DeviceLock);
  Rings->set_lines(lines & kControlLines, on);
  if ((lines & kRts) && library_.nsio_RTS(port_, on) != 0) return -2;
  if ((lines & kDtr) && library_.nsio_DTR(port_, on) != 0) return -3;
  return 0;
}

void TMoxa::cycle() {
  if (const int status = library_.nsio_lstatus(port_); status >= 0) {
    Rings->set_lines(kCts, status & kCtsOn);
    Rings->set_lines(kDsr, status & kDsrOn);
    Rings->set_lines(kRi, status & kRiOn);
    Rings->set_lines(kDcd, status & kDcdOn);
  }
  if (const auto room = Rings->rx().writable(); !room.empty()) {
    const int count = library_.nsio_read(port_, room.data(), static_cast<int>(room.size()));
    if (count > 0) Rings->received(count);
  }
  if (const auto run = Rings->tx().readable(); !run.empty()) {
    const int count = library_.nsio_write(port_, run.data(), static_cast<int>(run.size()));
    if (count > 0) Rings->tx().consume(count);
  }
}

}  // namespace devkit
