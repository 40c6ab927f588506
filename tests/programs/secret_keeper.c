// Keeps a secret of its own in secure storage through restarts and updates of the firmware. The
// first start makes the secret from random bytes, stores it and talks TLS to the host (see
// tls_line.h); every later start reads it back. Each start traces the secret's SHA-256 digest,
// which tells the test whether it is the same secret without ever showing it.
#include <stdio.h>

#include "checks.h"
#include "kvax/crypto.h"
#include "kvax/secure_ms.h"
#include "tls_line.h"

enum { SECRET_FILE = 2, SECRET_ITEM = 7, SECRET_BYTES = 32, DIGEST_BYTES = 32 };

// 1 when the item exists and gave back a whole secret.
static int read_secret(uint8_t* secret) {
  KVAX_SECURE_MS_HANDLE item = NULL;
  if (kvax_secure_ms_open(&item, SECRET_FILE, SECRET_ITEM, 0) != 1) {
    CHECK(kvax_secure_ms_errno(NULL) == KVAX_SECURE_MS_ERRNO_NO_ITEM);
    return 0;
  }
  uint32_t length = 0;
  CHECK(kvax_secure_ms_read(item, SECRET_BYTES, secret, &length) == 1 && length == SECRET_BYTES);
  CHECK(kvax_secure_ms_close(item) == 1);
  return 1;
}

static void make_and_store_secret(uint8_t* secret) {
  CHECK(kvax_crypto_prng_get_data(secret, SECRET_BYTES) == SECRET_BYTES);
  KVAX_SECURE_MS_HANDLE item = NULL;
  CHECK(kvax_secure_ms_open(&item, SECRET_FILE, SECRET_ITEM,
                            KVAX_SECURE_MS_WRITE | KVAX_SECURE_MS_CREATE) == 1);
  CHECK(kvax_secure_ms_write(item, secret, SECRET_BYTES) == 1);
  CHECK(kvax_secure_ms_close(item) == 1);
}

static void trace_digest(const char* what, const uint8_t* secret) {
  uint8_t digest[DIGEST_BYTES];
  char text[2 * DIGEST_BYTES + 1] = {0};
  CHECK(kvax_crypto_md(KVAX_CRYPTO_ALGO_SHA256, secret, SECRET_BYTES, digest) == digest);
  for (int i = 0; i < DIGEST_BYTES; ++i) snprintf(text + 2 * i, 3, "%02x", digest[i]);
  KVAX_LOG("SECRET %s %s", what, text);
}

static void run_checks(void) {
  uint8_t secret[SECRET_BYTES] = {0};
  if (read_secret(secret)) {
    trace_digest("READ", secret);
    return;
  }
  make_and_store_secret(secret);
  trace_digest("STORED", secret);
  tls_talk();
}
