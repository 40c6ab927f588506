#include "atp/parser/profiles.h"

#include "atp/parser/testing.h"
#include "kvax/fs/file.h"

namespace {

namespace fs = kvax::fs;
using namespace std::string_literals;

const std::string kRoot = "nv/item_files/varlo/";
constexpr uint8_t kOwn = KVAX_ATP_PARAM_PER_INSTANCE;

std::string file(const std::string& name) {
  uint8_t buffer[300];
  const auto content = fs::read_file((kRoot + name).c_str(), buffer);
  return content ? std::string(util::as_text(*content)) : "missing";
}

void put(const std::string& name, const std::string& content) {
  fs::make_directories(kRoot + name.substr(0, name.rfind('/')));
  ASSERT_TRUE(fs::write_file((kRoot + name).c_str(), content));
}

KVAX_RESULT_E define(const char* name, uint8_t flags, const std::string& value) {
  return kvax_atp_profile_param_register(nullptr, name, flags, value.data(),
                                         static_cast<uint16_t>(value.size()));
}

KVAX_RESULT_E set(const char* name, uint16_t instance, char value) {
  return kvax_atp_profile_param_set(nullptr, instance, name, &value, 1);
}

// A one-byte parameter's value on each instance.
std::string values(const char* name) {
  std::string all(KVAX_ATP_INSTANCE_COUNT, '?');
  for (size_t i = 0; i < all.size(); ++i) kvax_atp_profile_param_get(nullptr, i, name, &all[i], 1);
  return all;
}

TEST(Profiles, RegisteringWritesTheFilesAndKeepsWhatIsStored) {
  ASSERT_TRUE(kvax_init_profiles());
  ASSERT_EQ(define("Eset", kOwn, "\1"), KVAX_SUCCESS);
  for (const char* name : {"Eset_00", "Eset_41", "current/Eset_4"}) {
    EXPECT_EQ(file("profile/"s + name), "\x81\1\1");
  }

  define("p", kOwn, "d");
  set("p", 1, 'x');
  EXPECT_EQ(kvax_atp_profile_param_store(nullptr, 1, "p", 1), KVAX_SUCCESS);
  set("p", 1, 'y');
  define("p", kOwn, "d");
  EXPECT_EQ(file("profile/p_11") + file("profile/current/p_1"), "\1dx\1dy");
  define("p", kOwn, "e");
  EXPECT_EQ(file("profile/p_00") + values("p"), "\1eeeyeee");
  define("p", kOwn, "ab");
  EXPECT_EQ(file("profile/p_11") + values("p"), "\1abab?????");

  define("common", 0, "d");
  set("common", 3, 'x');
  EXPECT_EQ(kvax_atp_profile_param_restore(nullptr, 1, nullptr), KVAX_SUCCESS);
  EXPECT_EQ(values("common"), "xdxxx");
}

TEST(Profiles, RefusesWhatItCouldNotStore) {
  kvax_init_profiles();
  for (const char* name : {"../escape", "", "seventeen_letters"}) {
    EXPECT_EQ(define(name, kOwn, "d"), KVAX_BAD_ARGUMENT) << name;
  }
  EXPECT_EQ(define("p", kOwn, std::string(129, 'd')), KVAX_BAD_ARGUMENT);
  EXPECT_EQ(set("unknown", 0, 'x'), KVAX_FAILURE);
  define("p", kOwn, "d");
  EXPECT_EQ(set("p", 5, 'x'), KVAX_BAD_ARGUMENT);
  support::control("fault disk-full");
  EXPECT_EQ(set("p", 0, 'x'), KVAX_FAILURE);
  EXPECT_EQ(kvax_atp_profile_set_active_profile(nullptr, 0, 1), KVAX_FAILURE);
  EXPECT_EQ(file("profile/current/p_0"), "\1dd");
}

TEST(Profiles, TheStartLoadsEachInstancesActiveProfile) {
  for (const char* instance : {"0", "1", "2", "3"}) {
    for (const char* profile : {"0", "1"}) {
      put("profile/my_base_"s + instance + profile, "\x81"s + "d" + profile);
      put("profile/other_"s + instance + profile, "\1d"s + profile);
    }
  }
  put("profile/other_40", "\1ddxx");
  put("profile/my_base_40", "\x81zx");
  for (const char* name : {"odd_51", "odd_02", "odd_0", "odd_00.new", "current/odd_0"}) {
    put("profile/"s + name, "\1dx");
  }
  put("profile/odd_10", "\1");
  kvax_atp_profile_set_active_profile(nullptr, 1, 1);
  kvax_atp_profile_set_active_profile(nullptr, 2, 1 | KVAX_ATP_PARAM_BASE);
  kvax_atp_profile_set_active_profile(nullptr, 3, 7);

  ASSERT_TRUE(kvax_init_profiles());
  EXPECT_EQ(values("my_base"), "0110d");
  EXPECT_EQ(values("other"), "01d0d");
  EXPECT_EQ(values("odd"), "?????");
  EXPECT_EQ(file("profile/current/odd_0"), "missing");
  uint8_t active = 0;
  kvax_atp_profile_get_active_profile(nullptr, 2, &active);
  EXPECT_EQ(active, 1);
}

TEST(Profiles, TheModemsCommandsTellBaseParametersFromOthers) {
  atp::testing::start_parser();
  atp::testing::Host host(1);
  define("base", kOwn | KVAX_ATP_PARAM_BASE, "d");
  define("other", kOwn, "d");
  // The values on instance 1 after a command, then those of its stored profile 1.
  const std::pair<const char*, const char*> kSteps[] = {
      {"AT&W1", "xx xx"},  {"ATZ1", "xd xx"}, {"AT#Z=1", "xx xx"},
      {"AT#Z=0", "dd xx"}, {"AT&F", "dx dx"}, {"AT&F1", "dd dd"},
  };
  for (const auto& [line, expected] : kSteps) {
    for (const char* name : {"base", "other"}) set(name, 1, line == "ATZ1"s ? 'y' : 'x');
    EXPECT_EQ(host.ask(line), "\r\nOK\r\n");
    EXPECT_EQ((std::string{values("base")[1], values("other")[1], ' ', file("profile/base_11")[2],
                           file("profile/other_11")[2]}),
              expected)
        << line;
  }
  EXPECT_EQ(atp::apply_profile(true, 5, 0, true), 0);
}

TEST(Profiles, APowerCutLeavesTheOldValueOrTheNew) {
  put("profile/p_00", "\1do");
  const auto change = [] {
    kvax_init_profiles();
    set("p", 0, 'n');
    kvax_atp_profile_param_store(nullptr, 0, nullptr, 0);
  };
  for (unsigned operation = 1; support::run_until_power_cut(operation, change); ++operation) {
    ASSERT_THAT(file("profile/p_00"), testing::AnyOf("\1do", "\1dn")) << operation;
  }
  kvax_init_profiles();
  EXPECT_EQ(values("p"), "ndddd");
}

}  // namespace
