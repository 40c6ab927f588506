// The modem's wireless data service: context profiles, and the calls of the data services.
#pragma once

#include "platform/dss.h"
#include "platform/qmi.h"

namespace platform::qmi::wds {

inline constexpr uint8_t kProfileType3gpp = 0;

// The result's error that goes with an extended one.
inline constexpr uint16_t kErrorExtended = 81;
inline constexpr uint16_t kExtendedNoSuchProfile = 5;

enum class PdpType : uint32_t { kIpv4 = 0, kPpp = 1, kIpv6 = 2, kIpv4v6 = 3, kNonIp = 4 };

using Apn = Text<150>;
using Credential = Text<127>;

struct Profile {
  std::optional<Text<50>> name;
  std::optional<PdpType> pdp_type;
  std::optional<Apn> apn;
  std::optional<Credential> user_name;
  std::optional<Credential> password;  // Never read back.
  std::optional<uint8_t> authentication;
  std::optional<uint8_t> apn_disabled;
  std::optional<uint8_t> apn_class;
  std::optional<uint8_t> context_number;
};

struct CreateProfile {
  static constexpr MessageId kId = 0x27;
  struct Request {
    uint8_t type;
    Profile profile;
  };
  struct Response {
    Result result;
    uint8_t index;
  };
};

// Changes the fields that are present.
struct ModifyProfile {
  static constexpr MessageId kId = 0x28;
  struct Request {
    uint8_t type;
    uint8_t index;
    Profile profile;
  };
  struct Response {
    Result result;
    std::optional<uint16_t> extended_error;
  };
};

struct GetProfile {
  static constexpr MessageId kId = 0x2B;
  struct Request {
    uint8_t type;
    uint8_t index;
  };
  struct Response {
    Result result;
    std::optional<uint16_t> extended_error;
    Profile profile;
  };
};

struct GetLteAttachParameters {
  static constexpr MessageId kId = 0x85;
  struct Request {};
  struct Response {
    Result result;
    std::optional<Apn> apn;
  };
};

// ---- Calls. The client chooses each call's id.

using CallId = uint32_t;
using Packet = List<uint8_t, 1500>;

// Unless it is refused, CallStatus indications follow.
struct StartCall {
  static constexpr MessageId kId = 0x20;
  struct Request {
    CallId call;
    uint8_t profile;
    PdpType type;
    Apn apn;  // Empty for the profile's.
    Credential user_name;
    Credential password;
    bool exception_data;
  };
  struct Response {
    Result result;
  };
};

struct StopCall {
  static constexpr MessageId kId = 0x21;
  struct Request {
    CallId call;
  };
  struct Response {
    Result result;
  };
};

struct SendNonIp {
  static constexpr MessageId kId = 0xC0;
  struct Request {
    CallId call;
    bool exception;
    Packet packet;
  };
  struct Response {
    Result result;
  };
};

struct CallStatus {
  static constexpr MessageId kId = 0x22;
  CallId call;
  dss::Event event;
  Text<15> interface;
  dss::Addresses ipv4;
  dss::Addresses ipv6;
};

struct NonIpData {
  static constexpr MessageId kId = 0xC1;
  CallId call;
  Packet packet;
};

}  // namespace platform::qmi::wds
