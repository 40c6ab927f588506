#include "lwm2m/objects/at_command_object.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>

#include "kvax/ati.h"
#include "kvax/os/sync.h"
#include "kvax/os/timer.h"
#include "lwm2m/agent/locks.h"
#include "lwm2m/common/log.h"

namespace lwm2m::objects {
namespace {

using agent::myMtxAgentObjInit;

constexpr uint8_t kCarriageReturn = 13;
// A line that the interpreter never finishes (one it does not take for a command) would hold the
// object RUNNING for ever; after this long the command counts as timed out.
constexpr uint32_t kCommandTimeoutMs = 180'000;
// A command that timed out is given up as a host would: Escape closes a text prompt, and the
// escape sequence ends data mode. Its instance is free once it says so, or counts as held.
constexpr uint8_t kEscape = 0x1B;
constexpr std::string_view kDataEscape = "+++";
constexpr uint32_t kAbortWaitMs = 10'000;

enum Resource : int32_t { kCommand = 0, kResponse = 1, kStatus = 2, kRun = 4 };

enum class Status : uint8_t { kIdle, kRunning, kTimeout };
constexpr const char* kStatusTexts[] = {"IDLE", "RUNNING", "TIMEOUT"};

class AtCommandState final : public ObjectState {
 public:
  AtCommandState(Lwm2mClient& own_client, const Lwm2mClientConfig& config)
      : client(own_client),
        skip_echo(config.misc_atcmd_skip_eco != 0),
        ati_instance(config.misc_atcmd_instance) {}
  ~AtCommandState() override {
    if (ati && kvax_ati_deinit(ati) != KVAX_SUCCESS) LWM2M_ERROR("KVAX_ATI deinit failed!");
  }

  Lwm2mClient& client;
  const bool skip_echo;
  const int32_t ati_instance;
  KVAX_ATI_HANDLE ati = nullptr;
  // Started with each command; it ends a command that the interpreter leaves running.
  kvax::Timer timeout;

  // Under myMtxAgentObjInit: the AT interpreter's events change them from its own task.
  Status status = Status::kIdle;
  kvax::Buffer command;
  std::array<kvax::Buffer, kAtResponses> responses;
  size_t response_index = 0;

  void reset_responses() {
    LWM2M_INFO("Resetting Responses");
    for (kvax::Buffer& response : responses) response.reset();
    response_index = 0;
  }

  // Fills the Response being written, then the next ones; what finds no room is dropped.
  void append(util::Bytes bytes) {
    while (!bytes.empty() && response_index < kAtResponses) {
      kvax::Buffer& response = responses[response_index];
      const size_t room = kAtResponseMax - response.size();
      const size_t taken = std::min(room, bytes.size());
      if (taken != 0 && !grow(response, bytes.first(taken))) return;
      bytes = bytes.subspan(taken);
      if (response.size() == kAtResponseMax) ++response_index;
    }
  }

  // The echo is the first piece of a command's answer, if the line is echoed at all.
  util::Bytes without_echo(util::Bytes chunk) {
    if (!std::exchange(echo_pending, false)) return chunk;
    const size_t length = std::min(chunk.size(), command.size());
    if (length == 0 || std::memcmp(chunk.data(), command.data(), length) != 0) return chunk;
    const bool ends_line = length < chunk.size() && chunk[length] == kCarriageReturn;
    return chunk.subspan(ends_line ? length + 1 : length);
  }

  // Set when a line goes out with MISC_ATCMD_SKIP_ECO.
  bool echo_pending = false;

  // What the instance says of itself: a command runs on it, or it is in data mode. A command that
  // timed out is being given up; until the instance is free nothing of it is kept.
  bool instance_running = false;
  bool instance_online = false;
  bool aborting = false;

  bool instance_busy() const { return instance_running || instance_online; }
  // Only the answer of the command under way goes into the Responses.
  bool takes_responses() const { return status == Status::kRunning && !aborting; }

 private:
  static bool grow(kvax::Buffer& response, util::Bytes more) {
    kvax::Buffer larger;
    if (!larger.allocate(response.size() + more.size())) return false;
    std::copy(response.begin(), response.end(), larger.begin());
    std::copy(more.begin(), more.end(), larger.begin() + response.size());
    response = std::move(larger);
    return true;
  }
};

AtCommandState& state_of(const Call& call) { return call.context_as<AtCommandState>(); }

void notify(AtCommandState& state, Resource resource) {
  Lwm2mClient* const clients[] = {&state.client};
  Lwm2mClient_NotifyChangedAllClients(clients, {kAtCommandObject, 0, resource});
}

// ---- The AT interpreter's events, on its own task

void drain_responses(AtCommandState& state) {
  LWM2M_DEBUG("Varlo_ATCommand_Callback RX data Event...");
  // A buffer of the object's own: a handler may be using the client's at the same time.
  std::array<uint8_t, kAtResponseMax> chunk;
  for (;;) {
    const int32_t count = kvax_ati_rcv_resp(state.ati, chunk.data(), chunk.size());
    if (count <= 0) return;
    const util::Bytes bytes(chunk.data(), static_cast<size_t>(count));
    const kvax::ScopedLock lock(myMtxAgentObjInit);
    if (lock && state.takes_responses()) state.append(state.without_echo(bytes));
  }
}

bool set_status(AtCommandState& state, Status status) {
  const kvax::ScopedLock lock(myMtxAgentObjInit);
  if (lock) state.status = status;
  return static_cast<bool>(lock);
}

void notify_end(AtCommandState& state) {
  notify(state, kResponse);
  notify(state, kStatus);
}

// The bytes that give up what holds the instance.
util::Bytes abort_bytes(const AtCommandState& state) {
  static constexpr uint8_t kEscapeByte[] = {kEscape};
  return state.instance_online ? util::as_bytes(kDataEscape) : util::Bytes(kEscapeByte);
}

void send_abort(AtCommandState& state, util::Bytes bytes) {
  LWM2M_INFO("Giving up the AT command that timed out");
  if (!state.ati || kvax_ati_send_cmd(state.ati, bytes.data(), bytes.size()) != KVAX_SUCCESS) {
    LWM2M_ERROR("The AT command that timed out cannot be given up");
  }
}

// The first expiry gives the command up; the next, or a free instance, ends it as timed out.
void command_timed_out(AtCommandState& state) {
  std::optional<util::Bytes> abort;
  {
    const kvax::ScopedLock lock(myMtxAgentObjInit);
    if (!lock || state.status != Status::kRunning) return;
    if (!state.aborting && state.instance_busy()) {
      LWM2M_ERROR("AT command not completed in %u ms", static_cast<unsigned>(kCommandTimeoutMs));
      state.aborting = true;
      abort = abort_bytes(state);
    } else {
      if (state.aborting) LWM2M_ERROR("The AT instance stays held by the command that timed out");
      state.aborting = false;
      state.status = Status::kTimeout;
    }
  }
  if (!abort) return notify_end(state);
  // Outside the lock: the interpreter's events take it while they hold the instance's own.
  send_abort(state, *abort);
  if (!state.timeout.start(kvax::ms_to_ticks(kAbortWaitMs))) LWM2M_ERROR("AtCmdTmr not started");
}

enum class Change { kNone, kRunning, kEnded, kGivenUp };

// Under the lock: what the instance's new mode means for the command.
Change follow_mode(AtCommandState& state, uint32_t event) {
  if (event & KVAX_ATI_EVT_RUNNING) state.instance_running = true;
  if (event & KVAX_ATI_EVT_IDLE) state.instance_running = false;
  if (event & KVAX_ATI_EVT_ONLINE) state.instance_online = true;
  if (event & KVAX_ATI_EVT_CMD_MODE) state.instance_online = false;
  if (state.aborting) {
    if (state.instance_busy()) return Change::kNone;
    state.aborting = false;
    state.status = Status::kTimeout;
    return Change::kGivenUp;
  }
  // The late end of a command that timed out changes nothing.
  if (state.status == Status::kTimeout) return Change::kNone;
  // A change of mode that cuts the command short comes with the idle bit.
  if (event & KVAX_ATI_EVT_IDLE) {
    state.status = Status::kIdle;
    return Change::kEnded;
  }
  if (event & KVAX_ATI_EVT_RUNNING) {
    state.status = Status::kRunning;
    return Change::kRunning;
  }
  return Change::kNone;
}

void change_mode(AtCommandState& state, uint32_t event) {
  LWM2M_DEBUG("Varlo_ATCommand_Callback State change Event (%d).", static_cast<int>(event));
  Change change = Change::kNone;
  {
    const kvax::ScopedLock lock(myMtxAgentObjInit);
    if (lock) change = follow_mode(state, event);
  }
  switch (change) {
    case Change::kNone:
      return;
    case Change::kGivenUp:
      state.timeout.stop();
      [[fallthrough]];
    case Change::kEnded:
      return notify_end(state);
    case Change::kRunning:
      return notify(state, kStatus);
  }
}

constexpr uint32_t kModeEvents =
    KVAX_ATI_EVT_IDLE | KVAX_ATI_EVT_RUNNING | KVAX_ATI_EVT_CMD_MODE | KVAX_ATI_EVT_ONLINE;

void Varlo_ATCommand_Callback(void*, uint32_t event, uint32_t, void*, void* user) {
  if (!user) {
    LWM2M_ERROR("Varlo_ATCommand_Callback ERROR NULL ptr...");
    return;
  }
  AtCommandState& state = *static_cast<AtCommandState*>(user);
  if (event & KVAX_ATI_EVT_RX_DATA) drain_responses(state);
  if (event & kModeEvents) {
    change_mode(state, event);
  } else if (!(event & KVAX_ATI_EVT_RX_DATA)) {
    LWM2M_DEBUG("Varlo_ATCommand_Callback Undefined Event %d", static_cast<int>(event));
  }
}

// ---- The handlers, on the agent's task

Code read_command(const Call& call, Value& out) {
  AtCommandState& state = state_of(call);
  const kvax::ScopedLock lock(myMtxAgentObjInit);
  if (!lock) return Code::kInternalError;
  return out.set_bytes(state.command.span());
}

Code read_response(const Call& call, Value& out) {
  AtCommandState& state = state_of(call);
  const auto index = static_cast<size_t>(std::max(call.path.resource_instance, 0));
  const kvax::ScopedLock lock(myMtxAgentObjInit);
  if (!lock) return Code::kInternalError;
  if (index >= kAtResponses || index > state.response_index) return out.set_text("");
  return out.set_bytes(state.responses[index].span());
}

Code read_status(const Call& call, Value& out) {
  AtCommandState& state = state_of(call);
  const kvax::ScopedLock lock(myMtxAgentObjInit);
  if (!lock) return Code::kInternalError;
  return out.set_text(kStatusTexts[static_cast<size_t>(state.status)]);
}

// The client asks this before the write. The interpreter may start a command in between, so the
// write looks at the status again.
Code check_command(const Call& call, ValueView value) {
  const kvax::ScopedLock lock(myMtxAgentObjInit);
  if (!lock || state_of(call).status == Status::kRunning) return Code::kInternalError;
  return single_command(value.text()) ? Code::kOk : Code::kBadRequest;
}

Code write_command(const Call& call, ValueView value) {
  AtCommandState& state = state_of(call);
  const std::optional<std::string_view> command = single_command(value.text());
  const kvax::ScopedLock lock(myMtxAgentObjInit);
  if (!lock || state.status == Status::kRunning) return Code::kInternalError;
  if (!command) return Code::kBadRequest;
  if (!state.command.assign(util::as_bytes(*command))) return Code::kInternalError;
  state.reset_responses();
  return Code::kChanged;
}

// The setting counts the instances; the two without a port have identifiers of their own.
constexpr int32_t kAtiIdentifiers[] = {0, 1, 2, KVAX_ATI_INSTANCE_3, KVAX_ATI_INSTANCE_4};
// The instance that no host port uses comes first, so that the server's commands take no host's
// port from it; the configured one only where the port configuration does not offer it.
constexpr int32_t kPreferredAti = KVAX_ATI_INSTANCE_4;

bool open_ati(AtCommandState& state) {
  if (state.ati) return true;
  if (kvax_ati_init(&state.ati, kPreferredAti, Varlo_ATCommand_Callback, &state) == KVAX_SUCCESS) {
    return true;
  }
  const auto instance = static_cast<size_t>(state.ati_instance);
  return instance < std::size(kAtiIdentifiers) &&
         kvax_ati_init(&state.ati, kAtiIdentifiers[instance], Varlo_ATCommand_Callback, &state) ==
             KVAX_SUCCESS;
}

// An instance whose last command timed out may still hold bytes of that line: the next command
// gets a fresh one, once the interpreter has let the instance go.
void close_timed_out_ati(AtCommandState& state, Status status) {
  if (status != Status::kTimeout || !state.ati) return;
  if (kvax_ati_deinit(state.ati) != KVAX_SUCCESS) LWM2M_ERROR("KVAX_ATI deinit failed!");
  state.ati = nullptr;
  state.instance_running = state.instance_online = false;
}

bool arm_timeout(AtCommandState& state) {
  if (!state.timeout && !state.timeout.create<command_timed_out>({.name = "AtCmdTmr"}, &state)) {
    return false;
  }
  return static_cast<bool>(state.timeout.start(kvax::ms_to_ticks(kCommandTimeoutMs)));
}

Code varlo_atcommand_send_cmd(const Call& call, util::Bytes) {
  AtCommandState& state = state_of(call);
  kvax::Buffer line;
  Status previous = Status::kIdle;
  std::optional<util::Bytes> still_held;
  {
    const kvax::ScopedLock lock(myMtxAgentObjInit);
    const bool held = lock && state.status == Status::kTimeout && state.instance_busy();
    if (held) {
      still_held = abort_bytes(state);
    } else if (!lock || state.status == Status::kRunning || state.command.empty() ||
               !line.allocate(state.command.size() + 1)) {
      LWM2M_ERROR("varlo_atcommand_send_cmd Skipping CMD ATIdata %x ATISTATUS %d ATIHandle %x ", 0,
                  static_cast<int>(state.status), 0);
      return Code::kInternalError;
    } else {
      std::copy(state.command.begin(), state.command.end(), line.begin());
      line[state.command.size()] = kCarriageReturn;
      previous = state.status;
    }
  }
  // The command would wait behind the one that timed out: that one is given up once more.
  if (still_held) {
    send_abort(state, *still_held);
    return Code::kInternalError;
  }
  // Outside the lock: the interpreter's events take it while they hold the instance's own.
  close_timed_out_ati(state, previous);
  if (!open_ati(state) || !arm_timeout(state)) {
    LWM2M_ERROR("varlo_atcommand_send_cmd Skipping CMD ATIdata %x ATISTATUS %d ATIHandle %x ", 1,
                static_cast<int>(state.status), 0);
    return Code::kInternalError;
  }
  // Running before the line goes: the interpreter may finish it before the call returns.
  {
    const kvax::ScopedLock lock(myMtxAgentObjInit);
    if (!lock) return Code::kInternalError;
    state.status = Status::kRunning;
    state.echo_pending = state.skip_echo;
  }
  if (kvax_ati_send_cmd(state.ati, line.data(), line.size()) != KVAX_SUCCESS) {
    state.timeout.stop();
    set_status(state, Status::kIdle);
    return Code::kInternalError;
  }
  Lwm2mClient_NotifyChanged(state.client, {kAtCommandObject, call.path.instance, kStatus});
  return Code::kOk;
}

Code delete_instance(const Call& call) {
  LWM2M_INFO("VlqATCommand Delete Instance %d Required.", static_cast<int>(call.path.instance));
  return Code::kMethodNotAllowed;
}

// clang-format off
constexpr ResourceSpec kResources[] = {
    {kCommand, "Command", ResourceType::kString, kMandatory, kReadWrite, {.read = read_command, .write = write_command, .check = check_command}},
    {kResponse, "Response", ResourceType::kString, {1, kAtResponses}, kRead, {.read = read_response}},
    {kStatus, "Status", ResourceType::kString, kMandatory, kRead, {.read = read_status}},
    {kRun, "Run", ResourceType::kNone, kMandatory, kExecute, {.execute = varlo_atcommand_send_cmd}},
};
// clang-format on
constexpr ObjectSpec kObject = {kAtCommandObject,
                                "Varlo AT Command",
                                kMandatory,
                                kResources,
                                {.delete_instance = delete_instance}};
constexpr int32_t kInstances[] = {0};

bool is_line_end(char letter) { return letter == '\r' || letter == '\n'; }

}  // namespace

std::optional<std::string_view> single_command(std::string_view line) {
  // A line end is where the interpreter would take the next command.
  while (!line.empty() && is_line_end(line.back())) line.remove_suffix(1);
  if (std::any_of(line.begin(), line.end(), [](char c) { return c == ';' || is_line_end(c); })) {
    return std::nullopt;
  }
  return line;
}

Install install_at_command_object(const ObjectSetup& setup, InstalledObjects& installed) {
  if (setup.config.profile != Profile::kVarlo) return Install::kNotForProfile;
  return define_object(setup, kObject,
                       install_state<AtCommandState>(installed, setup.client, setup.config),
                       {kInstances, {}});
}

}  // namespace lwm2m::objects
