#include "pondrix/apps/app_list.h"

#include <string>

#include "kvax/fs/file.h"
#include "pondrix/apps/app_manager.h"
#include "support/module_test.h"

namespace {

using namespace pondrix;

void write_list(std::string_view text) {
  ASSERT_TRUE(kvax::fs::make_directories("/mod"));
  ASSERT_TRUE(kvax::fs::write_file(kAppListPath, text));
}

void add_program_file(const char* name) {
  ASSERT_TRUE(kvax::fs::make_directories("/mod"));
  ASSERT_TRUE(kvax::fs::write_file(app_path(name)->c_str(), std::string_view("code")));
}

std::string list_file() {
  const auto content = kvax::fs::read_file(kAppListPath);
  return content ? std::string(util::as_text(*content)) : "(none)";
}

TEST(AppList, WithoutTheFileOrItsM2mKeysProgramsStartAfterTenSeconds) {
  EXPECT_FALSE(read_app_ini());
  EXPECT_EQ(m2m_run(), 1);
  EXPECT_EQ(m2m_delay(), 10);
  write_list("[exe]\nname=a.bin\n");
  EXPECT_TRUE(read_app_ini());
  EXPECT_EQ(m2m_run(), 1);
  EXPECT_EQ(m2m_delay(), 10);
  write_list("[m2m]\nrun=0\ndelay=\n");
  EXPECT_TRUE(read_app_ini());
  EXPECT_EQ(m2m_run(), 0);
  EXPECT_EQ(m2m_delay(), 10) << "an empty value changes nothing";
}

TEST(AppList, ValuesAreReadByTheirForm) {
  write_list(
      "[exe]\nname=dec.bin\naddress=4096\ndelay=7\nrun=1\n"
      "[exe]\nname=hex.bin\naddress=0x1000\ndelay=x\nrun=\n"
      "[exe]\nname=bare.bin\naddress=1000a\ndelay=-3\nrun=300\n"
      "[exe]\nname=bad.bin\naddress=zz\ndelay=2\n"
      "[exe]\nname=short.bin\naddress=0x\nargs=one two\n"
      "this line is no key\n[broken\n");
  ASSERT_TRUE(read_app_ini());
  const struct {
    const char* name;
    uint32_t address;
    int32_t delay;
    int8_t run;
  } kExpected[] = {
      {"hex.bin", 0x1000, 0, 0}, {"bare.bin", 0x1000a, 0, 44}, {"short.bin", 0, 0, 0},
      {"bad.bin", 0, 2, 0},      {"dec.bin", 4096, 7, 1},
  };
  ASSERT_EQ(app_list_size(), std::size(kExpected));
  for (size_t index = 0; index < std::size(kExpected); ++index) {
    const AppPtr app = app_at(index);
    const auto& expected = kExpected[index];
    EXPECT_EQ(app->name.view(), expected.name) << index;
    EXPECT_EQ(app->address, expected.address) << expected.name;
    EXPECT_EQ(app->delay, expected.delay) << expected.name;
    EXPECT_EQ(app->run, expected.run) << expected.name;
  }
  EXPECT_EQ(app_named("short.bin")->args.view(), "one two");
}

TEST(AppList, ALaterSectionOfTheSameNameUpdatesTheEntryAndAReadMerges) {
  write_list(
      "[exe]\nname=a.bin\ndelay=1\n[exe]\nname=b.bin\ndelay=2\n[exe]\nname=a.bin\ndelay=3\n");
  ASSERT_TRUE(read_app_ini());
  ASSERT_EQ(app_list_size(), 2u);
  EXPECT_EQ(app_at(0)->name.view(), "b.bin");
  EXPECT_EQ(app_at(1)->delay, 3);

  const AppPtr kept = app_named("a.bin");
  write_list("[exe]\nname=c.bin\ndelay=0\n");
  ASSERT_TRUE(read_app_ini());
  EXPECT_EQ(app_list_size(), 3u) << "entries that left the file stay";
  EXPECT_EQ(app_at(0)->name.view(), "c.bin");
  EXPECT_EQ(app_named("a.bin"), kept) << "an entry keeps its identity through a sort";
}

TEST(AppList, ALongLineIsReadAsTwo) {
  const std::string name(144, 'n');
  write_list("[exe]\nname=" + name + "delay=9\n");
  ASSERT_TRUE(read_app_ini());
  ASSERT_EQ(app_list_size(), 1u);
  EXPECT_EQ(app_at(0)->name.size(), 149u - 5);
  EXPECT_EQ(app_at(0)->delay, 9);
}

TEST(AppList, TheFileIsWrittenWholeInStartOrder) {
  add_program_file("late.bin");
  add_program_file("early.bin");
  EXPECT_TRUE(ini_app_add("late.bin", 0x40000000, "x=1", 9, 1));
  EXPECT_TRUE(ini_app_add("early.bin", 0, {}, 2, -1));
  EXPECT_EQ(list_file(),
            "\r\n[m2m]\r\nrun=1\r\ndelay=10\r\n"
            "\r\n[exe]\r\nname=early.bin\r\naddress=0x0\r\nargs=\r\ndelay=2\r\nrun=-1\r\n"
            "\r\n[exe]\r\nname=late.bin\r\naddress=0x40000000\r\nargs=x=1\r\ndelay=9\r\nrun=1\r\n");
  EXPECT_FALSE(kvax::fs::exists("/mod/appcfg.ini.new"));
}

TEST(AppList, AnEntryWithoutItsFileIsDroppedAndTheLastOneTakesTheFile) {
  add_program_file("a.bin");
  EXPECT_TRUE(ini_app_add("a.bin", 0, {}, 0, 1));
  EXPECT_TRUE(ini_app_add("missing.bin", 0, {}, 0, 1));
  EXPECT_EQ(app_list_index_of("missing.bin"), kNotInList);
  EXPECT_EQ(list_file().find("missing"), std::string::npos);
  EXPECT_TRUE(ini_app_del("a.bin"));
  EXPECT_FALSE(kvax::fs::exists(kAppListPath));
  EXPECT_EQ(app_list_index_of("a.bin"), kNoList);
  EXPECT_FALSE(ini_app_del("a.bin"));
}

// A program removed behind the list's back leaves it on the next prune; the file is not rewritten.
TEST(AppList, APruneDropsTheEntriesWhoseProgramIsGone) {
  add_program_file("a.bin");
  add_program_file("b.bin");
  ASSERT_TRUE(ini_app_add("a.bin", 0, {}, 1, 1));
  ASSERT_TRUE(ini_app_add("b.bin", 0, {}, 2, 1));
  ASSERT_EQ(kvax_fs_remove(app_path("a.bin")->c_str()), 0);
  const std::string written = list_file();
  delete_inexistent_app_file();
  ASSERT_EQ(app_list_size(), 1u);
  EXPECT_EQ(app_at(0)->name.view(), "b.bin");
  EXPECT_EQ(list_file(), written);
}

// The list is a file that programs may write; a name on it reaches no file outside the folder.
TEST(AppList, ANameLeadsOnlyBelowTheProgramFolder) {
  for (const char* name : {"a.bin", "tools/a.bin", "..a.bin", "a..bin"}) {
    EXPECT_TRUE(app_path(name).has_value()) << name;
  }
  for (const char* name : {"", "../SDA/TSD/1", "tools/../../SDA", "./a.bin", "..", "/SDA/TSD/1",
                           "tools//a.bin", "tools/", "a/./b"}) {
    EXPECT_FALSE(app_path(name).has_value()) << name;
  }
  ASSERT_TRUE(kvax::fs::make_directories("/SDA/TSD"));
  ASSERT_TRUE(kvax::fs::write_file("/SDA/TSD/1", std::string_view("item")));
  add_program_file("b.bin");
  write_list("[exe]\nname=../SDA/TSD/1\nrun=1\n[exe]\nname=b.bin\nrun=1\n");
  ASSERT_TRUE(read_app_ini());
  delete_inexistent_app_file();
  ASSERT_EQ(app_list_size(), 1u);
  EXPECT_EQ(app_at(0)->name.view(), "b.bin");
}

TEST(AppList, AProgramCountsAsStartedOnlyWhileItRuns) {
  add_program_file("a.bin");
  ASSERT_TRUE(ini_app_add("a.bin", 0, {}, 0, 1));
  EXPECT_FALSE(is_single_app_already_started(0));
  app_at(0)->is_running = 1;
  EXPECT_TRUE(is_single_app_already_started(0));
  EXPECT_FALSE(is_single_app_already_started(1)) << "no entry";
}

TEST(AppList, M2mFieldsAndEntryFieldsAreChecked) {
  EXPECT_FALSE(ini_app_mod_m2m_fields(61, 4));
  EXPECT_FALSE(ini_app_mod_m2m_fields(5, 2));
  EXPECT_FALSE(kvax::fs::exists(kAppListPath));
  ASSERT_TRUE(kvax::fs::make_directories("/mod"));
  EXPECT_TRUE(ini_app_mod_m2m_fields(60, 4));
  EXPECT_EQ(list_file(), "\r\n[m2m]\r\nrun=4\r\ndelay=60\r\n");
  EXPECT_FALSE(ini_app_mod_exe_field("none.bin", AppField::kDelay, {}, 3));
}

// A power cut at any step of a rewrite leaves the old list or the new one, never a part.
TEST(AppList, ARewriteSurvivesAPowerCutWhole) {
  add_program_file("a.bin");
  add_program_file("b.bin");
  ASSERT_TRUE(ini_app_add("a.bin", 0, {}, 0, 1));
  const std::string before = list_file();
  for (unsigned operation = 1; operation < 12; ++operation) {
    support::run_until_power_cut(operation, [] { ini_app_add("b.bin", 0, {}, 5, 1); });
    const std::string after = list_file();
    EXPECT_TRUE(after == before || after.find("name=b.bin") != std::string::npos) << after;
    if (after != before) {
      ASSERT_TRUE(read_app_ini());
      EXPECT_EQ(app_list_index_of("b.bin"), 1) << operation;
      break;
    }
  }
}

}  // namespace
