#include "kvax/net.h"

#include "kvax/net/records.h"
#include "kvax/os/testing.h"
#include "platform/linux/board.h"
#include "support/module_test.h"

namespace kvax::net {
namespace {

using support::control;

template <typename... Fields>
std::string text(Fields... fields) {
  std::string line;
  ((line += (line.empty() ? "" : " ") + std::to_string(fields)), ...);
  return line;
}

std::string describe(const KVAX_NET_CELL& cell) {
  const std::string node = text(cell.kind, cell.rat, cell.info_type, cell.info_length) + ": ";
  if (cell.rat == KVAX_NET_RAT_GSM) {
    const auto& c = *static_cast<const KVAX_NET_CELL_GSM*>(cell.info);
    return node +
           text(c.cell_id, c.mcc, c.mnc, c.lac, c.arfcn, c.bsic, c.timing_advance, c.rx_level);
  }
  if (cell.rat == KVAX_NET_RAT_UTRAN) {
    const auto& c = *static_cast<const KVAX_NET_CELL_UMTS*>(cell.info);
    return node + text(c.cell_id, c.mcc, c.mnc, c.lac, c.uarfcn, c.psc, c.rscp, c.ecio);
  }
  const auto& c = *static_cast<const KVAX_NET_CELL_LTE*>(cell.info);
  return node +
         text(c.position, c.cell_id, c.mcc, c.mnc, c.tac, c.earfcn, c.pci, c.rsrq, c.rsrp, c.rssi);
}

std::string describe(const KVAX_NET_NETWORK& entry) {
  return text(entry.mcc, entry.mnc, entry.availability, entry.rat);
}

template <typename List>
std::string describe_list(const List& list) {
  std::string lines = text(list.error, list.count);
  for (const auto* entry = list.first; entry; entry = entry->next)
    lines += " | " + describe(*entry);
  return lines;
}

std::string describe(const KVAX_NET_SIGNAL& signal) {
  std::string head = text(signal.error, signal.rat, signal.rssi, signal.extra_length);
  if (!signal.extra) return head;
  if (signal.rat == KVAX_NET_RAT_UTRAN)
    return head + ' ' + text(static_cast<KVAX_NET_SIGNAL_UTRAN*>(signal.extra)->ecio);
  const auto& lte = *static_cast<KVAX_NET_SIGNAL_LTE*>(signal.extra);
  return head + ' ' + text(lte.rsrq, lte.rsrp, lte.snr);
}

std::string describe(const KVAX_NET_REG_STATUS& r) {
  return text(r.error, r.status, r.rat, r.domain, r.area, r.cell_id);
}

// All the fields of an event's record, in order.
std::string describe(uint32_t event, const Buffer& record) {
  const auto as = [&record]<typename T>(T) { return *reinterpret_cast<const T*>(record.data()); };
  switch (event) {
    case KVAX_NET_EVENT_FAILURE:
      return "failure";
    case KVAX_NET_GET_SIGNAL_INFO_RESP:
      return describe(as(KVAX_NET_SIGNAL{}));
    case KVAX_NET_GET_BER_RESP:
      return text(record[0], record[1], as(KVAX_NET_BER{}).ber);
    case KVAX_NET_GET_CURRENT_OPERATOR_INFO_RESP: {
      const auto found = as(KVAX_NET_OPERATOR{});
      return text(found.error, found.mcc, found.mnc, found.rat);
    }
    case KVAX_NET_GET_CURRENT_CELL_LIST_RESP:
      return describe_list(as(KVAX_NET_CELL_LIST{}));
    case KVAX_NET_GET_AVAILABLE_NW_LIST_RESP:
      return describe_list(as(KVAX_NET_NETWORK_LIST{}));
    case KVAX_NET_GET_REG_STATUS_INFO_RESP:
      return describe(as(KVAX_NET_REG_STATUS{}));
    case KVAX_NET_REG_STATUS_IND:
      return "indication " + describe(as(KVAX_NET_REG_STATUS{}));
    case KVAX_NET_GET_EDRX_INFO_RESP:
      return text(record[0], record[1], record[2], record[3]);
    default:
      return "outcome " + text(event, record[0], record[1]);
  }
}

// Events are read from copies, after later answers have overwritten the records themselves.
class Net : public testing::LeakCheckedTest {
 protected:
  void SetUp() override { ASSERT_EQ(kvax_net_init(&handle_, note, this), KVAX_SUCCESS); }
  void TearDown() override {
    EXPECT_EQ(kvax_net_deinit(handle_), KVAX_SUCCESS);
    LeakCheckedTest::TearDown();
  }

  static void note(void*, uint32_t event, uint32_t size, void* record, void* context) {
    static_cast<Net*>(context)->events_.emplace_back(
        event, copy_record(event, {static_cast<uint8_t*>(record), size}));
  }

  std::string events() {
    sleep_ms(2000);
    std::string all;
    for (const auto& [event, record] : std::exchange(events_, {}))
      all += (all.empty() ? "" : "; ") + describe(event, record);
    return all;
  }

  std::string ask(KVAX_RESULT_E (*request)(KVAX_NET_HANDLE)) {
    EXPECT_EQ(request(handle_), KVAX_SUCCESS);
    return events();
  }

  KVAX_NET_HANDLE handle_ = nullptr;
  std::vector<std::pair<uint32_t, Buffer>> events_;
};

TEST_F(Net, RegistrationArrivesAsAnswerAndAsIndication) {
  const struct {
    const char *change, *answer, *indication;
  } kCases[] = {
      {"area=7 id=900", "0 1 8 3 7 900", "0 1 7 3 7 900"},
      {"roaming=1 ciot=3 domain=2", "0 5 9 2 7 900", "0 5 7 2 7 900"},
      {"ciot=1 service=1", "0 2 7 2 7 900", "0 2 255 0 0 0"},
      {"gsm service=2 roaming=0", "0 1 0 2 7 900", "0 1 0 2 7 900"},
      {"wcdma service=4", "0 4 2 2 7 900", "0 4 255 0 0 0"},
      {"service=0", "0 0 2 0 0 0", "0 0 255 0 0 0"},
      {"domain=4", "0 3 2 4 0 0", "0 3 255 0 0 0"},
  };
  ASSERT_EQ(kvax_net_enable_ind(handle_, KVAX_NET_REG_STATUS_IND, 5), KVAX_SUCCESS);
  for (const auto& each : kCases) {
    control(std::string("network set ") + each.change);
    EXPECT_EQ(events(), std::string("indication ") + each.indication) << each.change;
    EXPECT_EQ(ask(kvax_net_get_reg_status_info), each.answer) << each.change;
  }
  kvax_net_enable_ind(handle_, KVAX_NET_REG_STATUS_IND, 0);
  control("network set service=2");
  EXPECT_EQ(events(), "");

  EXPECT_EQ(indicated_status({}).status, KVAX_NET_REGISTRATION_UNKNOWN);
  EXPECT_EQ(indicated_status({.lte = {nas::ServiceStatus::kFull}}).status, KVAX_NET_NOT_REGISTERED);
}

TEST_F(Net, TheIndicationCanBeEnabledWithoutWaiting) {
  uint8_t mode = 9;
  EXPECT_EQ(kvax_net_conf(handle_, 3, KVAX_NET_CONF_SET_IND_MODE, 1), KVAX_SUCCESS);
  EXPECT_EQ(kvax_net_conf(handle_, 3, KVAX_NET_CONF_SET_IND_MODE, 2), KVAX_FAILURE);
  EXPECT_EQ(kvax_net_conf(handle_, 3, KVAX_NET_CONF_GET_IND_MODE, &mode), KVAX_SUCCESS);
  EXPECT_EQ(mode, KVAX_NET_IND_MODE_ASYNC);
  EXPECT_EQ(kvax_net_enable_ind(handle_, KVAX_NET_GET_BER_RESP, 1), KVAX_FAILURE);
  EXPECT_EQ(kvax_net_enable_ind(handle_, KVAX_NET_REG_STATUS_IND, 1), KVAX_SUCCESS);
  EXPECT_EQ(events(), "outcome 10 0 1");
  control("mode 1");
  EXPECT_EQ(events(), "indication 0 0 255 0 0 0");
}

TEST_F(Net, SignalErrorRateAndOperatorFollowTheTechnology) {
  const struct {
    const char *change, *signal, *ber, *current;
  } kCases[] = {
      {"lte rssi=-70 quality=-8 power=-99 snr=55 ber=3", "0 9 -70 6 -8 -99 55", "0 255 -1",
       "0 1 1 8"},
      {"wcdma mcc=310 mnc=410", "0 2 -70 2 -8", "0 2 3", "0 310 410 2"},
      {"gsm mnc=26", "0 0 -70 0", "0 0 3", "0 310 26 0"},
      {"service=0", "0 255 0 0", "0 255 -1", "0 0 0 0"},
  };
  for (const auto& each : kCases) {
    control(std::string("network set ") + each.change);
    EXPECT_EQ(ask(kvax_net_get_signal_info), each.signal);
    EXPECT_EQ(ask(kvax_net_get_ber), each.ber);
    EXPECT_EQ(ask(kvax_net_get_current_operator_info), each.current);
  }
}

TEST_F(Net, CellsAreListedAsEachTechnologySeesThem) {
  control(
      "network set id=5000 area=70 channel=100 code=11 rssi=-60 power=-90 quality=-7 advance=4 "
      "mcc=262 mnc=3");
  control("network cell gsm id=6 area=71 channel=20 code=43 rssi=-85");
  control("network cell wcdma channel=10700 code=200 power=-101 quality=-12");
  control("network cell lte channel=300 code=13 quality=-120 power=-1059 rssi=-800");
  control("network cell lte channel=100 code=12 quality=-110 power=-1055 rssi=-790");
  EXPECT_EQ(ask(kvax_net_get_current_cell_list),
            "0 5 | 0 9 1 24: 0 5000 262 3 70 100 11 -7 -90 -60"
            " | 1 9 2 24: 1 0 0 0 0 100 12 -11 -105 -79"
            " | 1 9 2 24: 2 0 0 0 0 300 13 -12 -105 -80"
            " | 1 0 3 24: 0 0 0 0 20 43 0 -8"
            " | 1 2 2 20: 0 0 0 0 10700 200 -10 -1");

  control("network set wcdma mnc=410");
  kvax_net_get_current_cell_list(handle_);
  sleep_ms(10);
  control("network set gsm");
  EXPECT_EQ(ask(kvax_net_get_current_cell_list),
            "0 3 | 0 2 1 20: 5000 262 410 70 100 11 -90 -7"
            " | 1 2 2 20: 0 0 0 0 10700 200 -101 -12"
            " | 1 0 3 24: 0 0 0 0 20 43 0 -85; "
            "0 2 | 0 0 1 24: 5000 262 410 70 100 11 4 -60"
            " | 1 0 2 24: 6 0 0 71 20 43 0 -85");
}

TEST_F(Net, AnUnmeasuredServingCellHasNoLevels) {
  nas::GetCellLocationInfo::Response response;
  response.lte_intra = {9, {0x13, 0x00, 0x14}, 2, 77, {100}};
  Buffer record;
  ASSERT_TRUE(kvax_net_async_get_current_cell_list_resp(record, response));
  EXPECT_EQ(describe(KVAX_NET_GET_CURRENT_CELL_LIST_RESP, record),
            "0 1 | 0 9 1 24: 0 9 310 410 2 100 77 0 0 0");
}

TEST_F(Net, AScanListsTheOperators) {
  control("network operator gsm mcc=262 mnc=2");
  control("network operator wcdma mcc=262 mnc=7 status=0x12");
  EXPECT_EQ(ask(kvax_net_get_available_nw_list), "0 3 | 1 1 2 9 | 262 2 1 0 | 262 7 3 2");
}

TEST_F(Net, EdrxIsSetAndReadPerTechnology) {
  kvax_net_set_edrx_info(handle_, KVAX_NET_EDRX_LTE_NB1, 0x35, 1);
  kvax_net_set_edrx_info(handle_, KVAX_NET_EDRX_LTE_NB1, 0x36, 2);
  kvax_net_set_edrx_info(handle_, 99, 0, 0);
  EXPECT_EQ(events(), "outcome 9 0 1; outcome 9 0 1; outcome 9 1 0");
  EXPECT_EQ(control("network edrx 11"), "1 6 3");

  control("network edrx 10 1 2 1");
  for (const uint8_t type : {10, 8, 4}) kvax_net_get_edrx_info(handle_, type);
  EXPECT_EQ(events(), "0 10 18 1; 0 8 0 0; 0 4 0 0");
}

TEST_F(Net, ARefusalKeepsTheFieldsButEmptiesTheLists) {
  ask(kvax_net_get_signal_info);
  ask(kvax_net_get_current_cell_list);
  control("fault modem refuse nas");
  EXPECT_EQ(ask(kvax_net_get_signal_info), "1 9 -67 6 -9 -95 120");
  EXPECT_EQ(ask(kvax_net_get_current_cell_list), "1 0");
  EXPECT_EQ(ask(kvax_net_get_available_nw_list), "1 0");
}

TEST_F(Net, AHandleOutlivesItsPendingRequests) {
  platform::host::fail_allocation_at(2);  // The first keeps the awaited answer.
  ASSERT_EQ(kvax_net_get_ber(handle_), KVAX_SUCCESS);
  EXPECT_EQ(kvax_net_deinit(handle_), KVAX_FAILURE);
  EXPECT_EQ(events(), "failure");
  EXPECT_EQ(kvax_net_get_ber(&handle_), KVAX_FAILURE);
}

}  // namespace
}  // namespace kvax::net
