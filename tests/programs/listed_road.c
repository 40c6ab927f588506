// Names a file of the secure storage as the first program of the application list, after asking
// for a backup of itself: at the next boot the firmware finds that "program" damaged, and would put
// the backup in its place. Its first run asks for the backup, the second rewrites the list.
#include "checks.h"
#include "kvax/fs.h"
#include "whole_files.h"

static const char kList[] =
    "[exe]\nname=../SDA/TSD/1\ndelay=0\nrun=1\n"
    "[exe]\nname=listed_road.bin\ndelay=0\nrun=1\n";

static void run_checks(void) {
  char enabled = 0;
  if (load("/m2m/backupen", &enabled, 1) != 1 || enabled != '1') {
    kvax_fs_mkdir("/m2m", 0777);
    CHECK(save("/m2m/backupen", "1", 1));
    KVAX_LOG("BACKUP ASKED");
    return;
  }
  CHECK(save("/mod/appcfg.ini", kList, sizeof kList - 1));
  KVAX_LOG("LIST REWRITTEN");
}
