// usage: logged_run MONITOR_PORT
// A run with every log destination in use, for logged_run_test.py to judge.
#include "devkit/tchannel.h"
#include "devkit/treporter.h"

int main(int argc, char** argv) {
  using namespace devkit;
  if (argc != 2) return 2;
  TReporter reporter("log.txt", /*xml_enabled=*/true);
  GlobalReporter = &reporter;

  TConfig config;
  config.ChnlType = ChannelType::kCmux;
  config.DeviceName = "modem";
  config.ExternalLogFileName = "external.txt";
  config.MonitorServerAddress = "127.0.0.1";
  config.MonitorServerPort = argv[1];
  config.TestItem = "R&D \"<1>\" \xE9";
  TChannel channel(config);

  channel.LnWrite("AT", 2);
  channel.Warning(0, "main", "A&B<C> &amp; '\"");
  for (int step = 0; step < 200; ++step) channel.Log(0, "main", "step ", std::to_string(step));
  channel.Error(0, "main", "long ", std::string(2000, '&'));
  return 0;
}
