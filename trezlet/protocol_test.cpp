// Loading, the service object, the dispatcher, the context table and the log.
#include <sys/syscall.h>
#include <unistd.h>

#include <thread>

#include "support/trezlet/fixture.h"

namespace trezlet::testing {
namespace {

using namespace platform::secure;
using Protocol = Trezlet;

TEST_F(Protocol, OnlyASecureApplicationLoadsAndEachHasItsOwnState) {
  EXPECT_EQ(Application::load(text("not an image"), kDeviceKey), nullptr);
  EXPECT_EQ(Application::load_file("/nonexistent", kDeviceKey), nullptr);
  EXPECT_EQ(application->name(), "trezlet");
  EXPECT_EQ(create(AES_INIT_ID), 1u);
  EXPECT_EQ(Client().create(AES_INIT_ID), 1u);
  EXPECT_EQ(create(AES_INIT_ID), 2u);
  restart();
  EXPECT_EQ(create(AES_INIT_ID), 1u);
}

TEST_F(Protocol, ServiceObjectsAreCountedAndShareTheContexts) {
  const ContextId id = create(HMAC_INIT_ID);
  const size_t blocks = application->heap_blocks();
  const auto open = [&](uint32_t uid) {
    ObjectArg args[2] = {{.buffer = {&uid, sizeof uid}}};
    const Object opener = application->opener();
    const int32_t result = opener.invoke(opener.context, 0, args, 0x1001);
    service = args[1].object;
    return result;
  };
  EXPECT_EQ(open(0x1001), 2);
  EXPECT_EQ(service.invoke, nullptr);
  application->fail_allocation(2);  // the first is for a log line
  EXPECT_EQ(open(kServiceUid), -97);
  ASSERT_EQ(open(kServiceUid), 0);
  EXPECT_EQ(call(GET_ALGO_ID, {id}, 4).output(), u32(9));

  EXPECT_EQ(service.invoke(service.context, 0xFFFE, nullptr, 0), 0);
  EXPECT_EQ(service.invoke(service.context, 0xFFFF, nullptr, 0), 0);
  EXPECT_EQ(application->heap_blocks(), blocks + 1);
  EXPECT_EQ(service.invoke(service.context, 0x1FFFF, nullptr, 0), 0);
  EXPECT_EQ(application->heap_blocks(), blocks);
}

TEST_F(Protocol, WrongInvocationsNeverReachTheDispatcher) {
  const auto invoke = [&](uint32_t op, uint32_t counts, uint32_t method, size_t method_size = 4) {
    Data command = request(AES_INIT_ID, {}), response(16);
    ObjectArg args[] = {{.buffer = {&method, method_size}},
                        {.buffer = {command.data(), command.size()}},
                        {.buffer = {response.data(), response.size()}}};
    return service.invoke(service.context, op, args, counts);
  };
  EXPECT_EQ(invoke(0, 0x12, 2), 2);
  EXPECT_EQ(invoke(0, 0x12, 1, 3), 2);
  EXPECT_EQ(invoke(0, 0x21, 1), 2);
  EXPECT_EQ(invoke(0, 0x111, 1), 2);
  EXPECT_EQ(invoke(1, 0x12, 1), 2);
  EXPECT_EQ(invoke(2, 0x12, 1), 2);
  EXPECT_EQ(invoke(1, 1, 1), 0);
  EXPECT_THAT(drain_log(), HasSubstr("{add_nums} Command/Response pointer is NULL!"));
  EXPECT_EQ(create(AES_INIT_ID), 1u);

  EXPECT_TRUE(call(MD_ID, {kSha256, 65520, Data(65520)}, 32).ok());
  EXPECT_EQ(call(MD_ID, {kSha256, 65521, Data(65521)}, 32).returned, kObjectTooLarge);
  EXPECT_EQ(call(PRNG_ID, {1}, 65536).returned, kObjectTooLarge);
}

TEST_F(Protocol, DispatcherWritesOnlyWhatItKnows) {
  const Data blank(12, kUntouched), word(4, kUntouched);
  const struct {
    Data request, before, after;
    int returned;
  } cases[] = {
      {u32(49), part(blank, 1), part(blank, 1), 0},
      {Data(3), blank, word + u32(-6) + word, 0},
      {u32(73), blank, blank, 10},
      {u32(0xFFFFFFFF), blank, blank, 10},
      {u32(1), blank, u32(1) + u32(-1) + word, 0},
      {u32(13), blank, u32(13) + word + word, 0},
      {u32(24), blank, u32(24) + word + word, 0},
      {u32(25), blank, u32(25) + word + word, 0},
      {u32(49), blank, u32(49) + u32(-7) + u32(-1), 0},
  };
  for (const auto& each : cases) {
    const Response response = exchange(each.request, each.before);
    EXPECT_EQ(response.bytes, each.after);
    EXPECT_EQ(response.returned, each.returned);
  }
  const std::string log = drain_log();
  EXPECT_THAT(log, HasSubstr("{kvax_crypto_tz_aes_init_func} Cmd/rsp buffer lens "
                             "insufficient - 4, c, ERROR OUT\n"));
  EXPECT_THAT(log, HasSubstr("Unsupported command: 1. Ids 0 and 1 are reserved.\n"));
}

TEST_F(Protocol, LengthsThatRunPastEitherBufferAreRefusedBeforeAnythingIsWritten) {
  constexpr size_t kHuge = 0xFFFFFFFF;
  const Data some(16);
  const struct {
    Data request;
    size_t room;
  } cases[] = {
      {request(MD_UPDATE_ID, {1, 17, some}), 0},
      {request(MD_ID, {kSha512, 16, some}), 63},
      {request(HMAC_SETUP_ID, {1, kSha1, kHuge, some}), 0},
      {request(HMAC_ID, {kSha1, kHuge, 2, some}), 32},
      {request(HMAC_ID, {kSha384, 8, 8, some}), 47},
      {request(CMAC_FINAL_ID, {1}), 15},
      {request(CMAC_ID, {0, 16, 1, some}), 32},
      {request(RSA_VERIFY_ID, {1, kNoHash, kHuge, 2, some}), 0},
      {request(RSA_EXTERNAL_KEY_IMPORT_ID, {1, 0, 4, 4, 4, 4, kHuge - 15, some}), 0},
      {request(RSA_PUBLIC_KEY_EXPORT_ID, {1, kHuge, 138}), 282},
      {request(RSA_KEYBLOB_EXPORT_ID, {1, 1}), 1140},
      {request(RSA_KEYBLOB_IMPORT_ID, {1, 0, some}), 0},
      {request(ECC_DP_INIT_ID, {1, 2, 2, 2, 2, 2, 3, 4, some}), 0},
      {request(ECC_DP_IMPORT_ID, {1, 0}), 0},
      {request(ECDSA_SIGN_ID, {1, 65, 16, some}), 64},
      {request(ECDSA_VERIFY_ID, {1, u8(1), 8, 8, some}), 0},
      {request(ECC_KEYBLOB_EXPORT_ID, {1, u16(1)}), 225},
      {request(AES_CBC_ENCDEC_ID, {1, 0, 32, 0, some, some}), 48},
      {request(AES_CBC_ENCDEC_ID, {1, 0, 16, 0, some, some}), 31},
      {request(AES_ECB_ENCDEC_ID, {1, 0, 1, 0, some, spare_}), 32},
      {request(DES_3_3_EXTERNAL_KEY_IMPORT_ID, {1, 16, some}), 0},
      {request(AES_KEYBLOB_IMPORT_ID, {1, 0, some}), 0},
      {request(AES_KEYBLOB_EXPORT_ID, {1, 32}), 35},
      {request(PRNG_ID, {kHuge - 2}), 16},
      {request(KEY_EXPORT_ID, {32, 16, some}), 20},
      {request(GET_LOG_ID, {}), 2051},
      {request(SECURE_MS_ID, {17, some}), 4},
  };
  for (const auto& each : cases) {
    EXPECT_EQ(exchange(each.request, Data(12 + each.room, kUntouched)).bytes,
              part(each.request, 0, 4) + u32(-7) + u32(-1) + Data(each.room, kUntouched))
        << "command " << int{each.request[0]};
  }
}

TEST_F(Protocol, NoCommandTakesAnotherFamilysContextOrAnUnknownOne) {
  const struct {
    size_t init, last, algorithm;
  } families[] = {{2, 7, 0},    {8, 14, 9},   {15, 21, 10}, {22, 35, 11},
                  {36, 48, 12}, {49, 56, 13}, {57, 66, 14}};
  for (const auto& family : families) create(TzCmdId(family.init), {0, 0});
  for (ContextId id = 1; id <= std::size(families) + 1; ++id) {
    for (const auto& family : families) {
      if (&family == families + id - 1) continue;
      for (size_t command = family.init + 1; command <= family.last; ++command) {
        if (command == 5 || command == 12 || command == 19) continue;  // they take no context
        const Data sent = request(TzCmdId(command), {id, 16, 16, 16, Data(600)});
        EXPECT_FALSE(exchange(sent, Data(12) + u32(16) + Data(600)).ok()) << command << " " << id;
      }
    }
  }
  for (ContextId id = 1; id <= std::size(families); ++id) {
    EXPECT_EQ(call(GET_ALGO_ID, {id}, 4).output(), u32(families[id - 1].algorithm));
    EXPECT_TRUE(call(TzCmdId(families[id - 1].last), {id}).ok());
  }
}

TEST_F(Protocol, NewIdsFollowTheHighestInUse) {
  for (ContextId id : {1, 2, 3}) EXPECT_EQ(create(AES_INIT_ID), id);
  ASSERT_TRUE(call(AES_FREE_ID, {3}).ok());
  EXPECT_EQ(create(AES_INIT_ID), 3u);
  ASSERT_TRUE(call(AES_FREE_ID, {2}).ok());
  EXPECT_EQ(create(AES_INIT_ID), 4u);
  EXPECT_EQ(call(GET_ALGO_ID, {2}, 4).output(), u32(0));
}

TEST_F(Protocol, RandomBytesComeUpTo512AtATime) {
  const Data first = call(PRNG_ID, {512}, 516).output();
  EXPECT_EQ(part(first, 0, 4), u32(512));
  EXPECT_NE(part(first, 500), call(PRNG_ID, {512}, 516).output(512));
  EXPECT_EQ(call(PRNG_ID, {513}, 517).bytes, join({67, 0, 0, 0, Data(513, kUntouched)}));
}

TEST_F(Protocol, LogIsBoundedEmptiedByReadingAndFreeOfKeys) {
  const std::string key = "0123456789abcdef";
  const ContextId id = aes_context(text(key));
  for (int i = 0; i < 100; ++i) cipher(AES_CBC_ENCDEC_ID, id, false, text(key + "!"));
  const std::string log = drain_log();
  EXPECT_THAT(log.size(), ::testing::AnyOf(2046, 2047));
  EXPECT_THAT(log, HasSubstr("cmd_id = 53 ( => AES_EXTERNAL_KEY_IMPORT_ID )\n"));
  EXPECT_THAT(log, Not(AnyOf(HasSubstr(key), HasSubstr(to_hex(text(key))))));
  EXPECT_EQ(drain_log(), "[TZA] Function: {add_nums}  cmd_id = 71 ( => GET_LOG_ID )\n");
}

TEST(SecureHeap, WipesWhatItGetsBack) {
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  Data remains(200, 0x5A);
  void* block = qsee_malloc(remains.size());
  std::copy(remains.begin(), remains.end(), static_cast<uint8_t*>(block));
  qsee_free(block);

  // The kernel reads the freed block for us, where the sanitizers do not object.
  EXPECT_EQ(syscall(SYS_write, ends[1], block, remains.size()), 200);
  close(ends[1]);
  EXPECT_EQ(read(ends[0], remains.data(), remains.size()), 200);
  close(ends[0]);
  EXPECT_EQ(remains, Data(200));
}

TEST_F(Protocol, AnyAllocationMayFailWithoutALeakOrAWrongAnswer) {
  const Data key = counting(32), blob = wrap(key);
  // A curve of 19 points, from a textbook.
  const Data domain = join({2, 1, 1, 1, 1, 2, 4, text("11225113"), 1});
  const std::vector<std::vector<Data>> sessions = {
      {u32(2), request(MD_SETUP_ID, {1, kMd5}), request(MD_FINAL_ID, {1}), u32(7) + u32(1)},
      {u32(8), request(HMAC_SETUP_ID, {1, kMd5, 32, key}), u32(11) + u32(1), u32(14) + u32(1)},
      {u32(15), request(CMAC_SETUP_ID, {1, 0, 32, key}), u32(18) + u32(1), u32(21) + u32(1)},
      {u32(49), request(AES_KEYBLOB_IMPORT_ID, {1, 32, blob}), join({55, 1, 32}), join({56, 1})},
      {join({57, 0}), join({63, 1, 8, key}), join({65, 1, 16}), join({66, 1})},
      {join({22, 0, 0}), join({30, 1, 0, 2, 0, 0, 1, 0, text("F13")}), join({33, 1, 1}),
       join({35, 1})},
      {join({36, 0}), join({37, 1, domain}), join({43, 1, u16(1), u8(3)}), join({48, 1})},
  };
  const Data room = Data(12) + u32(1136) + Data(1136);
  const size_t blocks = application->heap_blocks();
  for (const auto& session : sessions) {
    std::vector<Data> expected;
    for (const Data& sent : session) {
      expected.push_back(exchange(sent, room).output());
      ASSERT_FALSE(expected.back().empty()) << "command " << int{sent[0]};
    }
    for (size_t n = 1, spared = false; !spared; ++n) {
      application->fail_allocation(n);
      for (size_t i = 0; i < session.size(); ++i) {
        const Response response = exchange(session[i], room);
        if (!response.ok()) break;
        EXPECT_EQ(response.output(), expected[i]);
      }
      spared = application->fail_allocation(0);
      exchange(session.back(), room);
      ASSERT_EQ(application->heap_blocks(), blocks) << int{session[0][0]} << " at " << n;
    }
  }
}

TEST_F(Protocol, InvocationsFromSeveralThreadsDoNotMix) {
  const auto work = [this](uint8_t seed, const Data& expected) {
    for (int i = 0; i < 300; ++i) ASSERT_EQ(digest(kSha256, counting(2000, seed)), expected);
  };
  const Data first = digest(kSha256, counting(2000, 1)),
             second = digest(kSha256, counting(2000, 2));
  const std::jthread other(work, 1, first);
  work(2, second);
}

}  // namespace
}  // namespace trezlet::testing
