// One TLS 1.2 session from a program, with the server's certificate checked (see tls_line.h).
#include "checks.h"
#include "tls_line.h"

static void run_checks(void) { tls_talk(); }
