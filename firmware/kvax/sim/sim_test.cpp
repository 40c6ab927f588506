#include "kvax/sim/sim.h"

#include <filesystem>
#include <string>
#include <vector>

#include "kvax/crypto.h"
#include "kvax/fs.h"
#include "kvax/os/testing.h"
#include "kvax/os/timer.h"
#include "platform/linux/control.h"
#include "platform/linux/storage.h"
#include "support/module_test.h"
#include "support/trezlet/references.h"

namespace kvax::sim {
namespace {

using support::control;
using support::eventually;

void write_file(const char* name, std::string_view content) {
  const int32_t file = kvax_fs_open(name, KVAX_O_WRONLY | KVAX_O_CREAT | KVAX_O_TRUNC);
  ASSERT_GE(file, 0);
  ASSERT_EQ(kvax_fs_write(file, content.data(), content.size()),
            static_cast<int32_t>(content.size()));
  kvax_fs_close(file);
}

struct Seen {
  uint32_t event;
  std::string record;
  uint64_t at_ms;
};

class Sim : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(kvax_sim_init(&handle_, note, this), KVAX_SUCCESS); }
  void TearDown() override { EXPECT_EQ(kvax_sim_deinit(handle_), KVAX_SUCCESS); }

  static void note(void*, uint32_t event, uint32_t size, void* record, void* context) {
    auto& self = *static_cast<Sim*>(context);
    std::string copy;
    if (event == KVAX_SIM_COMMAND_APDU_IND) {
      EXPECT_EQ(size, 304u);
      const auto& apdu = *static_cast<const KVAX_SIM_COMMAND_APDU*>(record);
      copy = std::to_string(apdu.length) + ' ' +
             platform::host::to_hex({reinterpret_cast<const char*>(apdu.apdu), apdu.length});
    }
    if (event == KVAX_SIM_CRYPTO_IND) {
      const auto& request = *static_cast<const KVAX_SIM_CRYPTO_REQUEST*>(record);
      copy.assign(reinterpret_cast<const char*>(request.data), request.length);
      // The exchange waits for this after the callback has returned.
      const uint8_t answer[] = {0, 'o', 'k'};
      kvax_sim_send_crypto_resp(nullptr, answer, sizeof answer, 7);
    }
    self.seen_.push_back({event, copy, uptime_ms()});
  }

  // What the modem was sent, once it has all come.
  static std::string sent(size_t lines) {
    std::string all;
    EXPECT_TRUE(eventually([&] {
      const std::string more = control("rsim sent");
      all += (all.empty() || more.empty() ? "" : "; ") + more;
      return static_cast<size_t>(std::count(all.begin(), all.end(), ';')) + 1 >= lines &&
             !all.empty();
    }));
    return all;
  }

  KVAX_SIM_HANDLE handle_ = nullptr;
  std::vector<Seen> seen_;
};

TEST_F(Sim, TheWatchdogValueIsLimitedAndReadFromItsFile) {
  const struct {
    const char* file;  // Null: none.
    const char* expected;
  } kCases[] = {
      {nullptr, "event 0 0 57444F4782; event 1 1"},
      {"45", "event 0 0 57444F472D; event 1 1"},
      {"2x", "event 0 0 57444F4702; event 1 1"},
      {"0", "event 0 0 57444F4701; event 1 1"},
  };
  for (const auto& each : kCases) {
    if (each.file) write_file("wd_sim", each.file);
    ASSERT_EQ(kvax_sim_select_sim(handle_, 1), KVAX_SUCCESS);
    EXPECT_EQ(sent(2), each.expected) << (each.file ? each.file : "no file");
  }
  EXPECT_EQ(kvax_sim_select_sim(handle_, 2), KVAX_SUCCESS);
  EXPECT_EQ(sent(2), "event 0 0 57444F4701; event 0 1");
  EXPECT_EQ(kvax_sim_watchdog(handle_, 300), KVAX_SUCCESS);
  EXPECT_EQ(kvax_sim_watchdog(handle_, 0), KVAX_SUCCESS);
  EXPECT_EQ(sent(2), "event 0 0 57444F47FF; event 0 0 57444F4701");
  EXPECT_EQ(kvax_sim_watchdog(nullptr, 10), KVAX_FAILURE);
}

TEST_F(Sim, CommandApdusAreAnsweredUnderTheirId) {
  const std::string apdu(261 * 2, 'A');
  control("rsim apdu 00A40000");
  const std::string id = control("rsim apdu " + apdu);
  ASSERT_TRUE(eventually([this] { return seen_.size() == 2; }));
  EXPECT_EQ(seen_[0].record, "4 00A40000");
  EXPECT_EQ(seen_[1].record, "261 " + apdu);

  const std::vector<uint8_t> response(KVAX_SIM_MAX_RESPONSE_APDU, 0x90);
  EXPECT_EQ(kvax_sim_send_remote_apdu_resp(handle_, 0, 0, response.data(), 2, 0), KVAX_SUCCESS);
  EXPECT_EQ(sent(1), "apdu " + id + " 0 9090");
  EXPECT_EQ(kvax_sim_send_remote_apdu_resp(handle_, 0, 0, response.data(), 1024, 0), KVAX_SUCCESS);
  std::string whole;
  for (size_t i = 0; i < response.size(); ++i) whole += "90";
  EXPECT_EQ(sent(1), "apdu " + id + " 0 " + whole);
  EXPECT_EQ(kvax_sim_send_remote_apdu_resp(handle_, 0, 0, response.data(), 1025, 0), KVAX_FAILURE);
  EXPECT_EQ(kvax_sim_send_remote_apdu_resp(handle_, 0, 0, nullptr, 2, 0), KVAX_FAILURE);
  EXPECT_EQ(kvax_sim_send_apdu(handle_, nullptr, 0), KVAX_SUCCESS);
}

TEST_F(Sim, AConnectIsReportedHalfASecondLaterAndFollowedByAReset) {
  const uint64_t start = uptime_ms();
  control("rsim connect");
  ASSERT_TRUE(eventually([this] { return !seen_.empty(); }));
  EXPECT_EQ(seen_[0].event, uint32_t{KVAX_SIM_CONNECTED_IND});
  EXPECT_GE(seen_[0].at_ms - start, 500u);
  EXPECT_EQ(sent(1), "event 5 1 ");
  control("rsim powerup");
  EXPECT_EQ(sent(1), "event 5 1 ");
  EXPECT_EQ(kvax_sim_send_remote_reset_req(handle_), KVAX_SUCCESS);
  EXPECT_EQ(sent(1), "event 5 1 ");
  control("rsim powerdown");
  control("rsim reset");
  control("rsim disconnect");
  EXPECT_FALSE(eventually([this] { return seen_.size() > 1; }, 1000));
}

TEST_F(Sim, OnlyTheLastHandleGetsEvents) {
  KVAX_SIM_HANDLE later = nullptr;
  ASSERT_EQ(kvax_sim_init(&later, note, this), KVAX_SUCCESS);
  control("rsim apdu 01");
  ASSERT_TRUE(eventually([this] { return !seen_.empty(); }));
  EXPECT_FALSE(eventually([this] { return seen_.size() > 1; }, 1000));
  EXPECT_EQ(kvax_sim_deinit(later), KVAX_SUCCESS);
  // Without a current handle nobody is told.
  control("rsim apdu 02");
  EXPECT_FALSE(eventually([this] { return seen_.size() > 1; }, 1000));
  EXPECT_EQ(kvax_sim_at_ind(1), KVAX_FAILURE);
  EXPECT_EQ(kvax_sim_init(&later, nullptr, nullptr), KVAX_FAILURE);
  EXPECT_EQ(later, nullptr);
  ASSERT_EQ(kvax_sim_init(&later, note, this), KVAX_SUCCESS);
  EXPECT_EQ(kvax_sim_at_ind(1), KVAX_SUCCESS);
  EXPECT_EQ(kvax_sim_at_ind(4), KVAX_SUCCESS);
  EXPECT_EQ(seen_.back().event, uint32_t{KVAX_SIM_AT_OTHER_IND});
  EXPECT_EQ(seen_[seen_.size() - 2].event, uint32_t{KVAX_SIM_AT_REQUEST_IND});
  EXPECT_EQ(kvax_sim_deinit(later), KVAX_SUCCESS);
}

TEST_F(Sim, ACryptoExchangeHandsTheFileOverAndReturnsTheAnswer) {
  write_file("sect_data", std::string(2000, 'd') + "tail");
  const uint8_t* answer = nullptr;
  uint8_t first = 9;
  EXPECT_EQ(kvax_sim_sendCrypto("./sect_data", 2004, false, nullptr, nullptr, &answer, &first), 7);
  ASSERT_EQ(seen_.size(), 1u);
  EXPECT_EQ(seen_[0].record, std::string(2000, 'd') + "tail");
  EXPECT_EQ(first, 3);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(answer) + 1, 2), "ok");

  EXPECT_EQ(kvax_sim_sendCrypto("./sect_data", 5000, false, nullptr, nullptr, &answer, &first), 0);
  EXPECT_EQ(kvax_sim_sendCrypto("./none", 1, false, nullptr, nullptr, &answer, &first), 0);
  EXPECT_EQ(kvax_sim_sendCrypto("./sect_data", 4, true, nullptr, nullptr, &answer, &first), 0);
  EXPECT_EQ(seen_.size(), 1u);
}

// Three chunks, the last one short, decrypted as one run with the key and IV the AT service
// gives: the program sees what openssl encrypted.
TEST_F(Sim, ACipheredExchangeHandsTheDataOverInTheClear) {
  using namespace trezlet::testing;
  const auto partition = platform::host::partition_file("0:TZ");
  std::filesystem::create_directories(partition.parent_path());
  std::filesystem::copy_file(TZ_IMAGE, partition,
                             std::filesystem::copy_options::overwrite_existing);
  Data clear(2016);
  for (size_t i = 0; i < clear.size(); ++i) clear[i] = static_cast<uint8_t>(7 * i + 1);
  const Data key = hex("000102030405060708090a0b0c0d0e0f");
  const Data iv = hex("f0e1d2c3b4a5968778695a4b3c2d1e0f");
  const Data secret = openssl(
      "enc -aes-128-cbc -nopad -in in -K " + to_hex(key) + " -iv " + to_hex(iv), {{"in", clear}});
  ASSERT_EQ(secret.size(), clear.size());
  write_file("sect_data", {reinterpret_cast<const char*>(secret.data()), secret.size()});
  KVAX_CRYPTO_HANDLE aes = nullptr;
  ASSERT_EQ(kvax_crypto_aes_init(&aes), KVAX_SUCCESS);
  ASSERT_EQ(kvax_crypto_aes_externalkey_import(aes, key.data(), key.size()), KVAX_SUCCESS);

  const uint8_t* answer = nullptr;
  uint8_t first = 0;
  EXPECT_EQ(kvax_sim_sendCrypto("./sect_data", clear.size(), true, iv.data(), aes, &answer, &first),
            7);
  ASSERT_EQ(seen_.size(), 1u);
  EXPECT_EQ(seen_[0].record, std::string(clear.begin(), clear.end()));
  // A length the cipher cannot take hands nothing over.
  EXPECT_EQ(kvax_sim_sendCrypto("./sect_data", 20, true, iv.data(), aes, &answer, &first), 0);
  EXPECT_EQ(seen_.size(), 1u);
  EXPECT_EQ(kvax_crypto_aes_deinit(aes), KVAX_SUCCESS);
}

TEST(SimWithoutHandle, ACryptoExchangeReturnsAtOnce) {
  const uint8_t* answer = nullptr;
  uint8_t first = 0;
  write_file("sect_data", "abcd");
  EXPECT_EQ(kvax_sim_sendCrypto("./sect_data", 4, false, nullptr, nullptr, &answer, &first), 0);
}

}  // namespace
}  // namespace kvax::sim
