// A command of the program's own. AT#NOTE="text" adds the text, without its quotes, as a line of
// /notes.txt, AT#NOTE? tells how many lines there are, and AT#NOTE=? shows the form.
// AT#M2MREAD="/notes.txt" shows the lines.
#include <stdio.h>
#include <string.h>

#include "kvax/atp.h"
#include "kvax/fs.h"
#include "kvax/program.h"

static const char kNotes[] = "/notes.txt";
static KVAX_ATP_HANDLE parser;

static int count_notes(void) {
  KVAX_FS_FILE* file = kvax_fs_fopen(kNotes, "r");
  if (!file) return 0;
  int lines = 0;
  char line[128];
  while (kvax_fs_fgets(line, sizeof line, file)) ++lines;
  kvax_fs_fclose(file);
  return lines;
}

static int add_note(const char* text) {
  KVAX_FS_FILE* file = kvax_fs_fopen(kNotes, "a");
  if (!file) return 0;
  const int written = kvax_fs_fputs(text, file) >= 0 && kvax_fs_fputc('\n', file) == '\n';
  return kvax_fs_fclose(file) == 0 && written;
}

// The parser hands parameters over as they were typed: a text in quotes keeps them. A note and
// its newline must fit the line that count_notes() reads.
static int add_typed_note(const char* typed) {
  char note[127];
  size_t length = strlen(typed);
  if (length >= 2 && typed[0] == '"' && typed[length - 1] == '"') {
    ++typed;
    length -= 2;
  }
  if (length >= sizeof note) return 0;
  memcpy(note, typed, length);
  note[length] = '\0';
  return add_note(note);
}

// Runs for each AT#NOTE; the command ends with kvax_atp_release().
static void on_note(void* handle, uint32_t event, uint32_t size, void* record, void* user) {
  (void)handle, (void)size, (void)user;
  const KVAX_ATP_CMD_EVENT* command = record;
  atp_cmd_info* info;
  if (event != KVAX_ATP_EVENT_CMD ||
      kvax_atp_get_cmd_info(parser, command->instance, &info) != KVAX_SUCCESS) {
    return;
  }
  int8_t result = KVAX_ATP_RESULT_ERROR;
  char line[32];
  if (info->type == KVAX_ATP_CMD_SET && info->itemNum == 1 && add_typed_note(info->item[0])) {
    result = KVAX_ATP_RESULT_OK;
  } else if (info->type == KVAX_ATP_CMD_READ) {
    snprintf(line, sizeof line, "#NOTE: %d", count_notes());
    kvax_atp_msgout(parser, command->instance, line);
    result = KVAX_ATP_RESULT_OK;
  } else if (info->type == KVAX_ATP_CMD_TEST) {
    kvax_atp_msgout(parser, command->instance, "#NOTE: \"text\"");
    result = KVAX_ATP_RESULT_OK;
  }
  kvax_atp_release(parser, command->instance, result, 0, NULL);
}

void kvax_main(void) {
  if (!add_note("started") || kvax_atp_init(&parser, NULL, NULL) != KVAX_SUCCESS ||
      kvax_atp_register(parser, "#NOTE", KVAX_ATP_NO_PIN | KVAX_ATP_NO_SIM, on_note, NULL) !=
          KVAX_SUCCESS) {
    KVAX_LOG("#NOTE is not available");
    return;
  }
  KVAX_LOG("#NOTE is ready");
}
