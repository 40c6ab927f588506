#include <filesystem>
#include <fstream>
#include <map>

#include "fota/factory/ico_layout.h"
#include "fota/update/agents.h"
#include "fota/update/fota_main.h"
#include "fota/update/kvax_fota.h"
#include "fota/update/package_check.h"
#include "fota/update/state_record.h"
#include "fota/update/test_package.h"
#include "lwm2m/agent/fota_flags.h"
#include "platform/linux/board.h"
#include "platform/linux/image.h"
#include "platform/linux/scheduling.h"
#include "platform/linux/startup.h"
#include "simulator/boot_partition.h"
#include "simulator/factory_record.h"
#include "support/module_test.h"

namespace fota::update {
namespace {

namespace fs = std::filesystem;
using platform::flash::kBlockSize;
using platform::host::PowerEvent;
using support::run_until_power_cut;

constexpr uint32_t kApps = KVAX_FOTA_PARTITION_APPS;
constexpr uint32_t kQdsp = KVAX_FOTA_PARTITION_QDSP;
constexpr uint32_t kIco = KVAX_FOTA_PARTITION_ICO;
constexpr uint32_t kTz = KVAX_FOTA_PARTITION_TZ;
constexpr uint32_t kRpm = KVAX_FOTA_PARTITION_RPM;
constexpr char kImei[] = "358240051111110";
constexpr unsigned kMaxBoots = 12;

Content read_partition(uint32_t id, uint32_t offset, uint32_t size) {
  Content content(size);
  EXPECT_TRUE(kvax_fota_base_partition_data_read(id, offset, content.data(), size));
  return content;
}

Content padded(Content content, size_t size) {
  content.resize(size, 0xFF);
  return content;
}

std::string file_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

constexpr uint64_t kBootLimitMs = 600'000;

// One boot of the module as far as the update is concerned: the early call when a phase is
// pending, then the call that every boot makes. A reboot that the driver asks for ends it as
// the system monitor would. Without a whole image to start, the boot loader waits in download
// mode, which fails the test.
void boot() {
  const char* start = simulator::apps_partition();
  if (!platform::host::read_flash_image(start)) {
    std::printf("no whole image in %s\n", start);
    platform::host::end_power_on(PowerEvent::kDownload);
  }
  bool returned = false;
  platform::host::spawn("boot", support::kTestPriority, [&] {
    if (fota_main_update_pending()) fota_main_run();
    fota_main_run();
    returned = true;
  });
  ASSERT_TRUE(support::eventually([&] { return returned || platform::host::requested_shutdown(); },
                                  kBootLimitMs));
  if (!returned) platform::host::end_power_on(*platform::host::requested_shutdown());
}

// Boots until a boot ends by itself; gives the number of boots, 0 when the module stopped. An
// update that waits for the next power-on fails the boot that waits.
unsigned boot_until_done(unsigned first_cut = 0, unsigned recovery_cut = 0) {
  for (unsigned count = 1; count <= kMaxBoots; ++count) {
    const unsigned cut = count == 1 ? first_cut : count == 2 ? recovery_cut : 0;
    const auto event = run_until_power_cut(cut, boot);
    if (!event) return count;
    if (*event == PowerEvent::kHalt) return 0;
  }
  return 0;
}

// An update with a phase for each of the agents 0, 1, 3, 4 and 5, started as a program starts it.
class Update : public testing::Test {
 protected:
  void SetUp() override {
    use_small_partitions();
    simulator::write_factory_record({.imei = kImei});
    store_partition(kApps, old_apps_);
    store_partition(kQdsp, old_qdsp_);
    store_partition(kTz, flash_image(pattern(3000, 6)));
    factory_record_ = read_partition(kIco, 0, ico::kRecordSize);
    tz_ = read_partition(kTz, 0, kBlockSize);
    rpm_ = read_partition(kRpm, 0, kBlockSize);
    ASSERT_TRUE(ico::is_valid_record(factory_record_));
  }

  std::vector<Phase> phases() const {
    return {
        {.agent = AgentType::kRaw,
         .partition = kApps,
         .data = new_apps_,
         .source = old_apps_,
         .destination = new_apps_,
         .reboot = kFlagSet,
         .apps = kLoadUpdatedApps},
        {.agent = AgentType::kCompressor,
         .partition = kQdsp,
         .data = lzo_stream(new_qdsp_),
         .source = old_qdsp_,
         .destination = padded(new_qdsp_, kBlockSize)},
        {.agent = AgentType::kCustomisation, .partition = 0, .data = slot_},
        {.agent = AgentType::kFileSystem,
         .partition = 0,
         .data = file_entries({{"/mod/", "a.txt", "first"},
                               {"/mod/x/y/", "", ""},
                               {"mod/x/", "b.bin", std::string(9000, 'b')}})},
        {.agent = AgentType::kSpecialCases, .partition = kIco, .cnv = 0, .first_erased = 1},
    };
  }

  // Phase 0 rewrites "0:APPS" and reboots; only the agent of phase 1 finds that its chunk does not
  // unpack.
  std::vector<Phase> failing_phases(bool load_updated_apps) const {
    std::vector<Phase> failing = phases();
    failing.resize(2);
    std::fill(failing[1].data.begin() + 24, failing[1].data.begin() + 64, 0xEE);
    failing[0].apps = load_updated_apps ? kLoadUpdatedApps : 0;
    return failing;
  }

  // The old firmware runs again, and nothing that no phase rewrote was touched.
  void expect_rolled_back() const {
    EXPECT_EQ(read_partition(kApps, 0, kBlockSize), padded(old_apps_, kBlockSize));
    const fs::path efs = platform::host::folder() / "efs";
    EXPECT_TRUE(fs::exists(efs / lwm2m::agent::kFotaFailedFlag));
    EXPECT_FALSE(fs::exists(efs / lwm2m::agent::kFotaSuccessFlag));
    EXPECT_EQ(kvax_fota_state_read(), kFotaStateIdle);
    EXPECT_EQ(read_partition(kIco, 0, ico::kRecordSize), factory_record_);
    EXPECT_EQ(read_partition(kTz, 0, kBlockSize), tz_);
    EXPECT_EQ(read_partition(kRpm, 0, kBlockSize), rpm_);
  }

  void expect_updated() const {
    EXPECT_EQ(read_partition(kApps, 0, kBlockSize), padded(new_apps_, kBlockSize));
    EXPECT_EQ(read_partition(kQdsp, 0, kBlockSize), padded(new_qdsp_, kBlockSize));
    const Content slot = read_partition(kIco, ico::slot_offset(0), ico::kSlotHeaderSize);
    EXPECT_EQ(util::ByteReader(slot).le32(), ico::kSlotMagic);
    EXPECT_EQ(read_partition(kIco, ico::slot_data_offset(0), static_cast<uint32_t>(slot_.size())),
              slot_);
    EXPECT_EQ(read_partition(kIco, ico::slot_offset(1), 4), Content(4, 0)) << "erased from slot 1";
    EXPECT_EQ(read_partition(kIco, 0, ico::kRecordSize), factory_record_)
        << "the factory record and its IMEI are kept";
    const fs::path efs = platform::host::folder() / "efs";
    EXPECT_EQ(file_text(efs / "mod/a.txt"), "first");
    EXPECT_EQ(file_text(efs / "mod/x/b.bin"), std::string(9000, 'b'));
    EXPECT_TRUE(fs::is_directory(efs / "mod/x/y"));
    EXPECT_TRUE(fs::exists(efs / lwm2m::agent::kFotaSuccessFlag));
    FotaStateRecord idle;
    EXPECT_TRUE(kvax_fota_state_record_read(&idle));
    EXPECT_EQ(idle.state, kFotaStateIdle);
  }

  const Content old_apps_ = flash_image(pattern(5000, 1));
  const Content new_apps_ = flash_image(pattern(7000, 2));
  const Content old_qdsp_ = pattern(3000, 3);
  const Content new_qdsp_ = pattern(kBlockSize + 100, 4);
  const Content slot_ = pattern(700, 5);
  Content factory_record_;
  Content tz_;
  Content rpm_;
};

TEST_F(Update, EveryAgentAppliesItsPhaseAcrossReboots) {
  store_and_start(make_package(phases()));
  EXPECT_EQ(boot_until_done(), 4U) << "phase 0 asks for a reboot of its own";
  expect_updated();
  EXPECT_TRUE(support::traced("timerFotaCb ret"));
  EXPECT_TRUE(support::traced("Update OK"));
  EXPECT_EQ(read_partition(KVAX_FOTA_PARTITION_APPS_BACKUP, 0, 16), Content(16, 0xFF));
}

// What a phase's agent would refuse is refused at the check, before anything is written: such a
// package never starts.
TEST_F(Update, APhaseItsAgentWouldRefuseIsRefusedAtTheCheck) {
  const Content ico_before = read_partition(kIco, 0, 3 * kBlockSize);
  Content short_chunk = lzo_stream(new_qdsp_);
  put32(short_chunk, 16, kBlockSize - 1);  // The first chunk would not fill its block.
  Content huge_chunk = lzo_stream(new_qdsp_);
  put32(huge_chunk, 16, 0x7FFFFFFF);
  Content long_chunk = lzo_stream(new_qdsp_);
  put32(long_chunk, 20, 0x7FFFFFFF);  // Compressed bytes beyond the phase's data.
  Content no_end = lzo_stream(new_qdsp_);
  no_end.resize(no_end.size() - 8);
  uint32_t block_size = 0, apps_size = 0;
  ASSERT_TRUE(kvax_fota_base_partition_info_get(kApps, &block_size, &apps_size));
  struct Case {
    const char* what;
    Phase phase;
  };
  const Case kCases[] = {
      {"slot 5", {.agent = AgentType::kCustomisation, .partition = 5, .data = slot_}},
      {"a slot's data too long",
       {.agent = AgentType::kCustomisation, .data = Content(ico::kSlotDataSize + 1)}},
      {"a slot without data", {.agent = AgentType::kCustomisation}},
      {"a negative first slot", {.agent = AgentType::kSpecialCases, .cnv = 0, .first_erased = -1}},
      {"slot 6", {.agent = AgentType::kSpecialCases, .cnv = 0, .first_erased = 6}},
      {"a chunk of the wrong size",
       {.agent = AgentType::kCompressor, .partition = kQdsp, .data = short_chunk}},
      {"a chunk of 0x7FFFFFFF bytes",
       {.agent = AgentType::kCompressor, .partition = kQdsp, .data = huge_chunk}},
      {"a chunk beyond the data",
       {.agent = AgentType::kCompressor, .partition = kQdsp, .data = long_chunk}},
      {"a stream without its end",
       {.agent = AgentType::kCompressor, .partition = kQdsp, .data = no_end}},
      {"more blocks than the partition",
       {.agent = AgentType::kCompressor,
        .partition = kApps,
        .data = lzo_stream(Content(apps_size + 1))}},
      {"raw data beyond the partition", {.data = Content(apps_size + 1, 0x11)}},
      {"raw without data", {}},
      {"the state record", {.partition = KVAX_FOTA_PARTITION_STATE, .data = new_apps_}},
      {"the backup of apps", {.partition = KVAX_FOTA_PARTITION_APPS_BACKUP, .data = new_apps_}},
      {"the package itself", {.partition = kPackage, .data = new_apps_}},
      {"the scratch partition", {.partition = KVAX_FOTA_PARTITION_SCRATCH, .data = new_apps_}},
      {"no such partition", {.partition = 9, .data = new_apps_}},
      {"no such agent", {.agent = AgentType{8}, .data = new_apps_}},
      // What nothing puts back: a backup, the table, the device key, the factory record, the
      // boot chain, memory.
      {"raw into the factory record", {.partition = kIco, .data = new_apps_}},
      {"LZO into the factory record",
       {.agent = AgentType::kCompressor, .partition = kIco, .data = lzo_stream(new_apps_)}},
      {"the backup of TZ", {.partition = KVAX_FOTA_PARTITION_TZ_BACKUP, .data = new_apps_}},
      {"the backup of RPM", {.partition = KVAX_FOTA_PARTITION_RPM_BACKUP, .data = new_apps_}},
      {"the programs' backup", {.partition = KVAX_FOTA_PARTITION_BACKUP, .data = new_apps_}},
      {"the partition table", {.partition = KVAX_FOTA_PARTITION_MIBIB, .data = new_apps_}},
      {"the device key", {.partition = KVAX_FOTA_PARTITION_SEC, .data = new_apps_}},
      {"SBL", {.partition = KVAX_FOTA_PARTITION_SBL, .data = new_apps_}},
      {"MBA", {.partition = KVAX_FOTA_PARTITION_MBA, .data = new_apps_}},
      {"DEVCFG", {.partition = KVAX_FOTA_PARTITION_DEVCFG, .data = new_apps_}},
      {"the RAM window", {.partition = KVAX_FOTA_PARTITION_RAM, .data = new_apps_}},
  };
  // Apps written first, without asking for them: each case is refused for its own fault.
  Phase apps = phases().front();
  apps.apps = 0;
  for (const Case& bad : kCases) {
    SCOPED_TRACE(bad.what);
    store(make_package({apps, bad.phase}));
    KVAX_FOTA_HANDLE handle = nullptr;
    ASSERT_TRUE(kvax_fota_init(&handle, nullptr, nullptr));
    EXPECT_FALSE(kvax_fota_update_package_check_setup(handle, KVAX_FOTA_CHECK_SOURCE));
    uint8_t code = 0;
    EXPECT_TRUE(kvax_fota_result_code_get(handle, &code));
    EXPECT_EQ(code, KVAX_FOTA_RESULT_BAD_PHASE);
    EXPECT_FALSE(kvax_fota_start(handle));
    ASSERT_TRUE(kvax_fota_deinit(handle));
    EXPECT_EQ(kvax_fota_state_read(), kFotaStateIdle);
  }
  // A phase that is skipped is not looked at.
  Phase skipped{.partition = kPackage, .data = new_apps_, .update = 0};
  store(make_package({skipped}));
  EXPECT_EQ(kvax_fota_package_check(0), KVAX_FOTA_RESULT_SUCCESS);
  EXPECT_EQ(read_partition(kIco, 0, 3 * kBlockSize), ico_before);
  EXPECT_EQ(read_partition(kApps, 0, 16), Content(old_apps_.begin(), old_apps_.begin() + 16));

  // The slot's agent edits only a valid customisation section.
  const Content slot_phase = make_package({{.agent = AgentType::kCustomisation, .data = slot_}});
  store(slot_phase);
  EXPECT_EQ(kvax_fota_package_check(0), KVAX_FOTA_RESULT_SUCCESS);
  Content ico_block = read_partition(kIco, 0, kBlockSize);
  std::fill_n(ico_block.begin() + ico::kCustomisationOffset, ico::kCustomisationHeaderSize, 0);
  ASSERT_TRUE(kvax_fota_base_block_write(kIco, 0, ico_block.data()));
  EXPECT_EQ(kvax_fota_package_check(0), KVAX_FOTA_RESULT_BAD_PHASE);

  // A phase is judged by what the phases before it will have left: an erase of slots rebuilds
  // the section, and a delta cannot be verified against a partition that an earlier phase
  // rewrites.
  const Phase erase{
      .agent = AgentType::kSpecialCases, .partition = kIco, .cnv = 0, .first_erased = 1};
  store(make_package({erase, {.agent = AgentType::kCustomisation, .data = slot_}}));
  EXPECT_EQ(kvax_fota_package_check(0), KVAX_FOTA_RESULT_SUCCESS);
  register_agent(
      AgentType::kDelta, +[](ImageHeader&) { return 0; });
  const Phase delta{.agent = AgentType::kDelta, .data = delta_record(2)};
  store(make_package({delta}));
  EXPECT_EQ(kvax_fota_package_check(0), KVAX_FOTA_RESULT_SUCCESS);
  store(make_package({apps, delta}));
  EXPECT_EQ(kvax_fota_package_check(0), KVAX_FOTA_RESULT_BAD_PHASE);
  EXPECT_TRUE(support::traced("judged by what an earlier phase rewrites"));
  // Once a phase has asked for the updated apps, the boot loader starts them: a cut in a phase
  // that writes them again would leave it nothing whole to start.
  store(make_package({phases().front(), {.data = new_apps_}}));
  EXPECT_EQ(kvax_fota_package_check(0), KVAX_FOTA_RESULT_BAD_PHASE);
  EXPECT_TRUE(support::traced("writes the apps that the boot loader starts by then"));
}

// A package changed after its check is refused before its first phase.
TEST_F(Update, APackageChangedAfterItsCheckChangesNoTarget) {
  // Bytes stored after the check: the driver refuses the package before its first phase.
  store_and_start(make_package(phases()));
  Content swapped = make_package(phases());
  swapped[swapped.size() - 1] ^= 0x01;
  store(swapped);
  EXPECT_EQ(boot_until_done(), 2U) << "refused, cleared, rebooted";
  EXPECT_EQ(read_partition(kApps, 0, 16), Content(old_apps_.begin(), old_apps_.begin() + 16));
  EXPECT_EQ(kvax_fota_state_read(), kFotaStateIdle);
  EXPECT_TRUE(support::traced("UP Header CRC Error"));
}

// What only the agent finds (here a chunk that does not unpack) ends the update: the old
// firmware is put back and its next start tells of the failure. Only what a phase rewrote is
// copied back: a backup that went bad since the check never reaches what no phase touched.
TEST_F(Update, AFailingAgentEndsTheUpdateOnTheOldFirmware) {
  Content garbled = lzo_stream(new_qdsp_);
  std::fill(garbled.begin() + 24, garbled.begin() + 64, 0xEE);
  std::vector<Phase> package = phases();
  package[1].data = garbled;
  store_and_start(make_package(package));
  for (const uint32_t backup : {KVAX_FOTA_PARTITION_TZ_BACKUP, KVAX_FOTA_PARTITION_RPM_BACKUP}) {
    ASSERT_TRUE(kvax_fota_base_block_write(backup, 0, Content(kBlockSize, 0x5A).data()));
  }
  EXPECT_EQ(boot_until_done(), 3U) << "the raw phase's reboot, the failure's, then the report";
  EXPECT_TRUE(support::traced("Agent Compressor Error -8"));
  expect_rolled_back();
}

// What a phase did rewrite goes back, whichever of the backed-up partitions it is.
TEST_F(Update, ARollbackPutsBackWhatThePhasesRewrote) {
  std::vector<Phase> package = failing_phases(true);
  package.insert(package.begin() + 1, {.partition = kTz, .data = flash_image(pattern(2000, 8))});
  store_and_start(make_package(package));
  EXPECT_EQ(boot_until_done(), 3U) << "the raw phase's reboot, the failure's, then the report";
  EXPECT_TRUE(support::traced("Agent Compressor Error -8"));
  expect_rolled_back();
}

// The driver's traces name the result of the call that failed.
TEST(UpdateDriver, ItsTracesGiveTheResultOfTheCallThatFailed) {
  support::control("fault flash-read 1 1000");
  EXPECT_EQ(fota_main_run(), -3);
  EXPECT_TRUE(support::traced("FotaState Error 3"));
}

// Paths come from the package: none may leave the file system, and every length must hold.
TEST_F(Update, FileEntriesThatDoNotHoldAreRefused) {
  struct Case {
    const char* what;
    Content data;
  };
  Content no_nul = file_entries({{"/mod/", "c.txt", "x"}});
  no_nul[4 + 86 + 5] = '/';  // The directory's NUL.
  Content long_count = file_entries({{"/mod/", "c.txt", "x"}});
  put32(long_count, 4 + 74, 1000);
  const Case kCases[] = {
      {"a parent directory", file_entries({{"/mod/../../", "c.txt", "x"}})},
      {"a name with a slash", file_entries({{"/mod/", "../c.txt", "x"}})},
      {"a directory without its slash", file_entries({{"/mod", "c.txt", "x"}})},
      {"a directory without its NUL", no_nul},
      {"content beyond the data", long_count},
  };
  for (const Case& test : kCases) {
    SCOPED_TRACE(test.what);
    ImageHeader image{};
    store(make_package({{.agent = AgentType::kFileSystem, .data = test.data}}));
    image.data_offset = static_cast<uint32_t>(image_header_offset(1));
    image.data_size = static_cast<uint32_t>(test.data.size());
    EXPECT_LT(fota_agent_filesystem(image), 0);
    EXPECT_FALSE(fs::exists(platform::host::folder() / "efs/mod/c.txt"));
    EXPECT_FALSE(fs::exists(platform::host::folder() / "c.txt"));
  }
}

// What the update may change, saved once it has been started.
class Snapshot {
 public:
  Snapshot() {
    fs::remove_all(saved_);
    for (const char* part : kParts) {
      fs::create_directories(folder_ / part);
      fs::create_directories(saved_ / part);
      fs::copy(folder_ / part, saved_ / part, kOptions);
    }
  }
  void restore() const {
    for (const char* part : kParts) {
      fs::remove_all(folder_ / part);
      fs::copy(saved_ / part, folder_ / part, kOptions);
    }
  }

 private:
  static constexpr const char* kParts[] = {"flash", "efs"};
  static constexpr auto kOptions = fs::copy_options::recursive;
  const fs::path folder_ = platform::host::folder();
  const fs::path saved_ = folder_ / "saved";
};

// Seeded, so that a failing run repeats.
unsigned recovery_cut(unsigned cut) { return 1 + cut * 2654435761U % 61; }

// The cuts of the sweeps below are dealt out to this many tests, which ctest runs side by side.
constexpr unsigned kSweepParts = 8;

// Once state 0 is stored, a cut anywhere in any of the update's uncut boots, and another one while
// the next boot recovers, still ends as the update that no cut disturbed. Part p of a sweep cuts
// each boot at operations p + 1, p + 1 + kSweepParts, ... until one is not reached.
class Sweep : public Update {
 protected:
  template <typename Expect>
  void sweep(unsigned part, unsigned uncut_boots, Expect expect) {
    const Snapshot started;
    unsigned trials = 0;
    for (unsigned boot_index = 0; boot_index < uncut_boots; ++boot_index) {
      bool was_cut = true;
      for (unsigned cut = part + 1; was_cut && !HasFailure(); cut += kSweepParts, ++trials) {
        SCOPED_TRACE(testing::Message() << "boot " << boot_index << ", cut " << cut);
        started.restore();
        for (unsigned before = 0; before < boot_index; ++before) run_until_power_cut(0, boot);
        was_cut = run_until_power_cut(cut, boot) == PowerEvent::kCut;
        ASSERT_NE(boot_until_done(recovery_cut(cut)), 0U) << "halted";
        expect();
      }
    }
    // The parts together try over a hundred cuts.
    EXPECT_GT(trials * kSweepParts, 100U);
  }
};

class EveryPowerCut : public Sweep, public testing::WithParamInterface<unsigned> {};

TEST_P(EveryPowerCut, EndsInTheSameUpdate) {
  store_and_start(make_package(phases()));
  sweep(GetParam(), 4, [this] { expect_updated(); });
}

INSTANTIATE_TEST_SUITE_P(Interleaved, EveryPowerCut, testing::Range(0U, kSweepParts));

// The same for an update that fails after it rewrote "0:APPS": the rollback, cut anywhere, ends on
// the old firmware, and every power-on on the way finds a whole image to start, whether or not
// the failed update had asked the boot loader for the updated apps.
class EveryPowerCutOfARollback : public Sweep,
                                 public testing::WithParamInterface<std::tuple<unsigned, bool>> {};

TEST_P(EveryPowerCutOfARollback, EndsOnTheOldFirmware) {
  const auto [part, load_updated_apps] = GetParam();
  store_and_start(make_package(failing_phases(load_updated_apps)));
  sweep(part, 3, [this] { expect_rolled_back(); });
}

INSTANTIATE_TEST_SUITE_P(Interleaved, EveryPowerCutOfARollback,
                         testing::Combine(testing::Range(0U, kSweepParts), testing::Bool()));

}  // namespace
}  // namespace fota::update
