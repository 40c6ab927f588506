#include "kvax/sms/sms.h"

#include <cstring>

#include "kvax/os/testing.h"
#include "kvax/qmi/qmi.h"
#include "platform/linux/control.h"
#include "support/module_test.h"

namespace kvax::sms {
namespace {

using support::control;
using support::eventually;

constexpr uint8_t kPdu[] = {0x01, 0x00, 0x0B, 0x91, 0x51, 0x55, 0x55, 0x05,
                            0x10, 0xF0, 0x00, 0x00, 0x02, 0xC8, 0x34};
constexpr std::string_view kPduHex = "01000B915155550510F0000002C834";
// The modem's service centre, 15555550000, as stored PDUs begin with it.
constexpr std::string_view kCentreHex = "07915155550500F0";

std::string hex(const uint8_t* bytes, size_t size) {
  return platform::host::to_hex({reinterpret_cast<const char*>(bytes), size});
}

template <typename... Fields>
std::string text(Fields... fields) {
  std::string line;
  ((line += (line.empty() ? "" : " ") + std::to_string(fields)), ...);
  return line;
}

// All the fields of an event's record, read while the callback runs.
std::string describe(uint32_t event, const void* data) {
  const auto as = [data]<typename T>(T) { return *static_cast<const T*>(data); };
  switch (event) {
    case KVAX_SMS_UNUSABLE_RESP:
      return "unusable";
    case KVAX_SMS_SEND_RESP:
    case KVAX_SMS_SEND_FROM_MEM_RESP: {
      const auto r = as(KVAX_SMS_SENT{});
      return text(event, r.failed, r.reference);
    }
    case KVAX_SMS_WRITE_RESP: {
      const auto r = as(KVAX_SMS_WRITTEN{});
      return text(event, r.failed, r.index);
    }
    case KVAX_SMS_ACK_RESP: {
      const auto r = as(KVAX_SMS_ACKED{});
      return text(event, r.failed, r.status);
    }
    case KVAX_SMS_READ_RESP: {
      const auto r = as(KVAX_SMS_READ{});
      return text(event, r.failed, r.index, r.tag, r.length) + ' ' + hex(r.pdu, r.length);
    }
    case KVAX_SMS_GET_SCA_RESP: {
      const auto r = as(KVAX_SMS_SCA{});
      return text(event, r.failed) + ' ' + r.type + ' ' + std::to_string(r.size) + ' ' +
             (r.digits ? r.digits : "-");
    }
    case KVAX_SMS_STORAGE_STAT_RESP: {
      const auto r = as(KVAX_SMS_STORAGE_STAT{});
      return text(event, r.failed, r.storage, r.used, r.capacity);
    }
    case KVAX_SMS_STORAGE_INDEXES_RESP: {
      const auto r = as(KVAX_SMS_STORAGE_INDEXES{});
      return text(event, r.failed, r.storage, r.count) + ' ' + hex(r.indexes, r.count);
    }
    case KVAX_SMS_INCOMING_IND: {
      const auto r = as(KVAX_SMS_INCOMING{});
      return text(event, r.is_3gpp2, r.over_ims, r.storage, r.transaction, r.index, r.length) +
             ' ' + hex(r.pdu, r.length);
    }
    case KVAX_SMS_MEMORY_FULL_IND: {
      const auto r = as(KVAX_SMS_MEMORY_FULL{});
      return text(event, r.storage);
    }
    default: {
      const auto r = as(KVAX_SMS_OUTCOME{});
      return text(event, r.failed, r.done);
    }
  }
}

class Sms : public testing::LeakCheckedTest {
 protected:
  void SetUp() override { ASSERT_EQ(kvax_sms_init(&handle_, note, this), KVAX_SUCCESS); }
  void TearDown() override {
    EXPECT_TRUE(eventually([this] { return kvax_sms_deinit(handle_) == KVAX_SUCCESS; }));
    LeakCheckedTest::TearDown();
  }

  static void note(void*, uint32_t event, uint32_t, void* record, void* context) {
    static_cast<Sms*>(context)->events_.push_back(describe(event, record));
  }

  // The next `count` events, joined.
  std::string events(size_t count = 1) {
    EXPECT_TRUE(eventually([&] { return events_.size() >= count; })) << "events: " << count;
    std::string all;
    for (const auto& event : std::exchange(events_, {})) all += (all.empty() ? "" : "; ") + event;
    return all;
  }

  template <typename... Args>
  std::string ask(KVAX_RESULT_E (*request)(KVAX_SMS_HANDLE, Args...), Args... args) {
    EXPECT_EQ(request(handle_, args...), KVAX_SUCCESS);
    return events();
  }

  KVAX_SMS_HANDLE handle_ = nullptr;
  std::vector<std::string> events_;
};

TEST_F(Sms, WrittenMessagesAreReadTaggedListedAndDeleted) {
  EXPECT_EQ(ask(kvax_sms_write, uint16_t{sizeof kPdu}, kPdu), "2 0 0");
  EXPECT_EQ(ask(kvax_sms_write, uint16_t{sizeof kPdu}, kPdu), "2 0 1");
  EXPECT_EQ(control("sms store uim"),
            "0:3:" + std::string(kPduHex) + " 1:3:" + std::string(kPduHex));
  EXPECT_EQ(ask(kvax_sms_read, uint32_t{1}), "5 0 1 3 15 " + std::string(kPduHex));
  EXPECT_EQ(ask(kvax_sms_set_tag, uint32_t{1}, uint8_t{KVAX_SMS_TAG_SENT}), "7 0 1");
  EXPECT_EQ(ask(kvax_sms_get_storage_indexes, uint8_t{KVAX_SMS_TAG_UNSENT}), "11 0 1 1 00");
  EXPECT_EQ(ask(kvax_sms_get_storage_stat), "10 0 1 2 30");
  EXPECT_EQ(ask(kvax_sms_delete, uint32_t{0}), "6 0 1");
  EXPECT_EQ(ask(kvax_sms_delete, uint32_t{0}), "6 1 0");
  EXPECT_EQ(ask(kvax_sms_read, uint32_t{0}), "5 1 0 0 0 ");
  EXPECT_EQ(ask(kvax_sms_send_from_mem, uint32_t{1}), "3 0 0");
  EXPECT_EQ(control("sms sent"), kPduHex);

  ASSERT_EQ(kvax_sms_set_storage(handle_, KVAX_SMS_STORAGE_MODULE), KVAX_SUCCESS);
  EXPECT_EQ(kvax_sms_set_storage(handle_, 3), KVAX_FAILURE);
  EXPECT_EQ(ask(kvax_sms_get_storage_stat), "10 0 2 0 100");
  EXPECT_EQ(ask(kvax_sms_write, uint16_t{sizeof kPdu}, kPdu), "2 0 0");
  EXPECT_EQ(control("sms store nv"), "0:3:" + std::string(kPduHex));
}

TEST_F(Sms, OverlappingReadsEachReportTheirOwnIndex) {
  control("sms deliver 11");
  control("sms deliver 2233");
  ASSERT_EQ(kvax_sms_read(handle_, 1), KVAX_SUCCESS);
  ASSERT_EQ(kvax_sms_read(handle_, 0), KVAX_SUCCESS);
  EXPECT_EQ(events(2), "5 0 1 1 10 " + std::string(kCentreHex) + "2233; 5 0 0 1 9 " +
                           std::string(kCentreHex) + "11");
}

TEST_F(Sms, SendsFollowTheConfiguration) {
  uint8_t value = 9;
  EXPECT_EQ(kvax_sms_conf(handle_, 3, KVAX_SMS_SET_WRITE_TAG, 4), KVAX_FAILURE);
  EXPECT_EQ(kvax_sms_conf(handle_, 3, KVAX_SMS_GET_WRITE_TAG, &value), KVAX_SUCCESS);
  EXPECT_EQ(value, KVAX_SMS_TAG_UNSENT);
  EXPECT_EQ(kvax_sms_conf(handle_, 3, KVAX_SMS_GET_WRITE_TAG, nullptr), KVAX_FAILURE);
  EXPECT_EQ(kvax_sms_conf(handle_, 3, 8, 0), KVAX_SUCCESS);
  EXPECT_EQ(kvax_sms_conf(handle_, 2, KVAX_SMS_SET_OVER_IMS, 1), KVAX_FAILURE);
  EXPECT_EQ(kvax_sms_conf(handle_, 3, KVAX_SMS_SET_LINK_CONTROL, 1), KVAX_SUCCESS);
  EXPECT_EQ(kvax_sms_conf(handle_, 3, KVAX_SMS_GET_LINK_CONTROL, &value), KVAX_SUCCESS);
  EXPECT_EQ(value, 1);

  EXPECT_EQ(ask(kvax_sms_send, uint16_t{sizeof kPdu}, kPdu), "1 0 0");
  EXPECT_EQ(ask(kvax_sms_send, uint16_t{2}, kPdu), "1 0 1");
  EXPECT_EQ(control("sms sent"), std::string(kPduHex) + " 0100");
  EXPECT_EQ(kvax_sms_send(handle_, 256, kPdu), KVAX_FAILURE);
  EXPECT_EQ(kvax_sms_send(handle_, 1, nullptr), KVAX_FAILURE);
  EXPECT_EQ(kvax_sms_write(handle_, 0, kPdu), KVAX_FAILURE);

  control("fault modem refuse wms 0x20");
  EXPECT_EQ(ask(kvax_sms_send, uint16_t{sizeof kPdu}, kPdu), "1 1 0");
  EXPECT_EQ(control("sms sent"), "");
}

TEST_F(Sms, TheServiceCentreIsSetAndRead) {
  EXPECT_EQ(ask(kvax_sms_get_sca), "9 0 145 12 15555550000");
  EXPECT_EQ(ask(kvax_sms_set_sca, "+4912345"), "8 0 1");
  EXPECT_EQ(ask(kvax_sms_get_sca), "9 0 145 8 4912345");
  EXPECT_EQ(ask(kvax_sms_set_sca, "49x"), "8 1 0");
  EXPECT_EQ(kvax_sms_set_sca(handle_, "1234567890123456789012"), KVAX_FAILURE);
  EXPECT_EQ(kvax_sms_set_sca(handle_, nullptr), KVAX_FAILURE);
}

TEST_F(Sms, IncomingMessagesAreReportedOnlyWhenEnabled) {
  control("sms deliver 0400");
  EXPECT_FALSE(eventually([this] { return !events_.empty(); }, 1000));
  ASSERT_EQ(kvax_sms_enable_ind(handle_, KVAX_SMS_INCOMING_IND, 7), KVAX_SUCCESS);
  EXPECT_EQ(kvax_sms_enable_ind(handle_, KVAX_SMS_READ_RESP, 1), KVAX_FAILURE);
  EXPECT_EQ(control("sms deliver 0401"), "stored 0 1");
  EXPECT_EQ(events(), "12 0 0 1 -1 1 0 ");

  // A forwarded message comes whole, and is answered by the program.
  uint8_t storage = 9;
  uint8_t action = 9;
  ASSERT_EQ(kvax_sms_set_route(handle_, 1, KVAX_SMS_STORAGE_NONE, KVAX_SMS_FORWARD), KVAX_SUCCESS);
  ASSERT_EQ(kvax_sms_get_route(handle_, 1, &storage, &action), KVAX_SUCCESS);
  EXPECT_EQ(text(storage, action), "0 2");
  ASSERT_EQ(kvax_sms_get_route(handle_, KVAX_SMS_CLASS_NONE, &storage, &action), KVAX_SUCCESS);
  EXPECT_EQ(text(storage, action), "1 1");
  EXPECT_EQ(kvax_sms_set_route(handle_, 9, 1, 1), KVAX_FAILURE);
  EXPECT_EQ(kvax_sms_get_route(handle_, 9, &storage, &action), KVAX_FAILURE);

  EXPECT_EQ(control("sms deliver 1 0402"), "transferred 0");
  EXPECT_EQ(events(), "12 0 0 0 0 -1 3 000402");
  EXPECT_EQ(ask(kvax_sms_ack, uint8_t{1}, uint32_t{0}, uint32_t{0}, uint32_t{0}), "4 0 0");
  EXPECT_EQ(ask(kvax_sms_ack, uint8_t{0}, uint32_t{0}, uint32_t{41}, uint32_t{0}), "4 1 3");

  ASSERT_EQ(kvax_sms_enable_ind(handle_, KVAX_SMS_INCOMING_IND, 0), KVAX_SUCCESS);
  control("sms deliver 0403");
  EXPECT_FALSE(eventually([this] { return !events_.empty(); }, 1000));
}

TEST_F(Sms, AFullStoreIsReported) {
  constexpr int kSimCapacity = 30;
  ASSERT_EQ(kvax_sms_enable_ind(handle_, KVAX_SMS_MEMORY_FULL_IND, 1), KVAX_SUCCESS);
  for (int i = 0; i < kSimCapacity - 1; ++i) control("sms deliver 05");
  EXPECT_EQ(ask(kvax_sms_get_storage_stat), "10 0 1 29 30");
  control("sms deliver 05");
  EXPECT_EQ(events(), "13 1");
  EXPECT_EQ(platform::host::control("sms deliver 05").line(), "error full");
  EXPECT_EQ(events(), "13 1");
}

// The lost answer holds the handle without blocking the caller, until it is due: then it ends as an
// unusable one, and the handle closes.
TEST(SmsModem, ASilentModemHoldsTheHandleOnlyUntilTheAnswerIsDue) {
  std::vector<uint32_t> events;
  const auto note = [](void*, uint32_t event, uint32_t, void*, void* seen) {
    static_cast<std::vector<uint32_t>*>(seen)->push_back(event);
  };
  KVAX_SMS_HANDLE handle = nullptr;
  ASSERT_EQ(kvax_sms_init(&handle, note, &events), KVAX_SUCCESS);
  control("fault modem silent wms 0x24");
  EXPECT_EQ(kvax_sms_delete(handle, 3), KVAX_SUCCESS);
  EXPECT_EQ(kvax_sms_deinit(handle), KVAX_FAILURE);
  control("fault modem silent wms 0x32");
  EXPECT_EQ(kvax_sms_set_route(handle, 1, 1, 1), KVAX_FAILURE);
  kvax::sleep_ms(kvax::kAsyncAnswerTimeoutMs);
  EXPECT_EQ(events, std::vector<uint32_t>{KVAX_SMS_UNUSABLE_RESP});
  EXPECT_EQ(kvax_sms_deinit(handle), KVAX_SUCCESS);
  EXPECT_EQ(kvax_sms_deinit(nullptr), KVAX_FAILURE);
}

TEST(SmsModem, AReleasedHandleEndsWithItsLastAnswer) {
  const size_t available = heap_usage().available;
  std::vector<uint32_t> events;
  const auto note = [](void*, uint32_t event, uint32_t, void*, void* seen) {
    static_cast<std::vector<uint32_t>*>(seen)->push_back(event);
  };
  KVAX_SMS_HANDLE handle = nullptr;
  ASSERT_EQ(kvax_sms_init(&handle, note, &events), KVAX_SUCCESS);
  ASSERT_EQ(kvax_sms_enable_ind(handle, KVAX_SMS_INCOMING_IND, 1), KVAX_SUCCESS);
  ASSERT_EQ(kvax_sms_get_storage_stat(handle), KVAX_SUCCESS);
  EXPECT_EQ(kvax_sms_release(handle), KVAX_SUCCESS);
  EXPECT_EQ(kvax_sms_get_sca(handle), KVAX_SUCCESS);  // Still there until the answer.
  control("sms deliver 0400");
  EXPECT_TRUE(eventually([&] { return heap_usage().available == available; }));
  EXPECT_EQ(kvax_sms_get_sca(handle), KVAX_FAILURE);
  EXPECT_TRUE(events.empty());
  EXPECT_EQ(kvax_sms_release(handle), KVAX_FAILURE);

  ASSERT_EQ(kvax_sms_init(&handle, note, &events), KVAX_SUCCESS);
  EXPECT_EQ(kvax_sms_release(handle), KVAX_SUCCESS);  // Idle: at once.
  EXPECT_EQ(heap_usage().available, available);
}

TEST(SmsModem, InitNeedsACallbackAndAModemThatRegistersIt) {
  const auto ignore = [](void*, uint32_t, uint32_t, void*, void*) {};
  KVAX_SMS_HANDLE handle = &handle;
  EXPECT_EQ(kvax_sms_init(&handle, nullptr, nullptr), KVAX_FAILURE);
  EXPECT_EQ(handle, nullptr);
  control("fault modem refuse wms 0x47");
  EXPECT_EQ(kvax_sms_init(&handle, ignore, nullptr), KVAX_FAILURE);
  EXPECT_EQ(handle, nullptr);
}

}  // namespace
}  // namespace kvax::sms
