// TReport, TReporter, TXML, and the settings and the list that they use.
#include <algorithm>

#include "devkit/tcustomlist.h"
#include "devkit/testing/support.h"
#include "devkit/txml.h"

namespace devkit::testing {
namespace {

using ::testing::EndsWith;
using Report = KitTest;

TReport sink(int32_t debug_level, int32_t verbose_level) {
  TConfig config;
  config.DeviceName = "a name of twenty one";
  config.DebugLevel = debug_level;
  config.ReportVerboseLevel = verbose_level;
  return TReport(config);
}

TEST_F(Report, LevelsHoldBackAllButWarningsAndErrors) {
  const TReport report = sink(0, 1);
  EXPECT_EQ(report.Log(1, "T::f", "hidden"), 0);
  report.Debug(1, "T::f", "hidden");
  report.DumpTx(1, "hidden", 6);
  report.DumpRx(1, "hidden", 6);
  EXPECT_EQ(take_log(), "");

  report.Log(0, "T::f", "<", "text", ">");
  EXPECT_THAT(take_log(), EndsWith("] a name of twenty --  <text>\r\n"));
  report.Warning(9, "T::f", "careful");
  EXPECT_THAT(take_log(), EndsWith(" ** WARNING:  careful\r\n"));
  sink(0, 2).Error(9, "T::f", "broken");
  EXPECT_THAT(take_log(), EndsWith(" !- T::f - broken\r\n"));

  reporter_.reset();
  EXPECT_EQ(report.Error(0, "T::f", "lost"), 1);
}

TEST_F(Report, LinesAreEscapedAndStampedOnceSettingsExist) {
  reporter_->DumpRx("port", "A\r\n%~\x80}", 7);
  reporter_->Debug("port", "");
  EXPECT_EQ(reporter_->DumpTx("port", "", 0), 0);
  EXPECT_EQ(reporter_->DumpTx("port", "", -1), 1);
  EXPECT_EQ(take_log(), "port             <- A<CR><LF><25><7E><80>}\r\nport             ++\r\n");

  const TConfig config;
  EXPECT_EQ(config.WorkingPath, (std::filesystem::current_path() / "").string());
  reporter_->Log("", "now");
  EXPECT_EQ(take_log().find("] "), std::string_view("[12:34:56").size());
}

TEST_F(Report, LongTextsAreCut) {
  const std::string zeros(2000, '\0');
  EXPECT_EQ(EscapeForLog(bytes_of(zeros)).size(), 1020u);
  sink(1, 1).DumpTx(1, zeros.data(), 2000);
  const std::string line = take_log();
  EXPECT_EQ(line.size(), 1005u);
  EXPECT_THAT(line, EndsWith("\r\n"));
}

TEST_F(Report, ALostLineIsNotedWithTheNextOne) {
  TReporter reporter("later/log.txt", false);
  reporter.Log("", "lost");
  std::filesystem::create_directory("later");
  reporter.Log("", "kept");
  reporter.Log("", "plain");
  EXPECT_EQ(read_file("later/log.txt"),
            "                 -- kept\r\nThere was an exception in write on later/log.txt\r\n"
            "                 -- plain\r\n");
}

TEST_F(Report, WithoutAFileLinesGoToTheConsoleAndTheFirstExternalLog) {
  TReporter reporter("", false);
  EXPECT_EQ(reporter.SetExternalLog("first.txt"), 0);
  EXPECT_NE(reporter.SetExternalLog("second.txt"), 0);
  EXPECT_EQ(reporter.SetTestItem("no report"), 1);
  ::testing::internal::CaptureStdout();
  reporter.Log("", "both");
  EXPECT_THAT(::testing::internal::GetCapturedStdout(), HasSubstr("-- both"));
  EXPECT_THAT(read_file("first.txt"), EndsWith("-- both\r\n"));
}

TEST_F(Report, AMonitorThatRefusesIsDropped) {
  os::Socket deaf(os::Socket::Type::kStream);
  ASSERT_TRUE(deaf.bind({kLoopback}));
  EXPECT_EQ(reporter_->SetMonitor("127.0.0.1", std::to_string(deaf.local_port()), "", ""), 1);
  EXPECT_THAT(take_log(), HasSubstr("Can not init device: TSocket::TSocket - Can not connect"));
}

TEST_F(Report, IncidentsKeepTheFirstLetterOfATag) {
  TReporter("log.txt", true).Error("", "T::f - broken");
  EXPECT_THAT(read_file("output.xml"), HasSubstr("<Message>T::f - broken</Message>"));
}

TEST_F(Report, XmlReportIsWrittenOnce) {
  { TXML clean("clean.xml"); }
  const std::string clean = read_file("clean.xml");
  EXPECT_EQ(std::count(clean.begin(), clean.end(), '\n'), 7);
  EXPECT_THAT(clean, HasSubstr("<ResultElement TestItem=\"Varlo test\">"));

  {
    TXML xml("early.xml");
    xml.AddError("counts as the first", false);
    xml.AddError("does not count", false);
    EXPECT_EQ(xml.Write(), 0);
    EXPECT_EQ(xml.AddWarning("too late"), 1);
  }
  EXPECT_THAT(read_file("early.xml"), HasSubstr("<ErrorCount>1<"));
  EXPECT_THAT(read_file("early.xml"), HasSubstr("does not count"));

  TXML homeless("nowhere/output.xml");
  homeless.AddWarning("freed all the same");
  EXPECT_EQ(homeless.Write(), 1);
}

TEST(CustomList, KeepsItsLinksThroughRemovals) {
  int a, b, c;
  TCustomList list;
  EXPECT_EQ(list.Remove(0), 1);
  for (int* entry : {&a, &b, &c}) list.Add(entry);
  EXPECT_EQ(list.Get(2), &c);
  EXPECT_EQ(list.Get(3), nullptr);
  EXPECT_EQ(list.Get(-1), nullptr);

  EXPECT_EQ(list.Remove(1), 0);
  EXPECT_EQ(list.NodeAt(1)->Prev, list.NodeAt(0));
  EXPECT_EQ(list.Remove(0), 0);
  EXPECT_EQ(list.NodeAt(0)->Prev, nullptr);
  EXPECT_EQ(list.Get(0), &c);
  EXPECT_EQ(list.Remove(0), 0);

  list.Add(&b);
  EXPECT_EQ(list.Count(), 1);
  EXPECT_EQ(list.Get(0), &b);
}

}  // namespace
}  // namespace devkit::testing
