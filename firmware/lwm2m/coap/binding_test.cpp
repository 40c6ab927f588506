// The transport between a scripted core and datagrams that are spelled out byte by byte.
#include "lwm2m/coap/binding.h"

#include "kvax/os/testing.h"
#include "lwm2m/coap/engine.h"
#include "lwm2m/coap/memory_socket.h"
#include "lwm2m/coap/message.h"
#include "lwm2m/dtls/test_support.h"
#include "support/module_test.h"

namespace lwm2m::testing {
namespace {

using namespace std::string_literals;
using ::testing::ElementsAre;
using ::testing::EndsWith;
using ::testing::IsEmpty;
using ::testing::SizeIs;

const Address kServer = numeric_address("192.0.2.1", 5683);
const Address kOtherServer = numeric_address("192.0.2.2", 5683);
// The same host as kServer, so only the port and the flag tell the two apart.
const Address kSecureServer = numeric_address("192.0.2.1", 5684, true);

// The first bytes of confirmable requests with the id "ID" and the token "T", and of the answer.
const std::string kGet = "\x41\1IDT", kPost = "\x41\2IDT", kPut = "\x41\3IDT";
// 0x61 is version 1, an ACK and a token of one byte; 0x45 is code 2.05. The answer travels in the
// ACK and repeats the id and the token of the request.
const std::string kContent = "\x61\x45IDT";
// EXCHANGE_LIFETIME of RFC 7252: for so long an id of a confirmable message may not be used again.
constexpr int64_t kExchangeLifetimeMs = 247'000;

// Plays everything around the binding: it is the agent and the listener, holds the socket in
// memory and has the far end of a DTLS session. A test sets `code` and `payload` for the core's
// next answers and reads what the core saw from `requests`, `replies` and `resets`.
struct Coap : kvax::testing::LeakCheckedTest, Agent, TransportListener {
  void SetUp() override { ASSERT_TRUE(binding.start("0.0.0.0", 56830, *this)); }
  // Both ends must give up their memory before the base class looks for leaks.
  void TearDown() override {
    binding.stop();
    EXPECT_FALSE(socket.is_open);
    DtlsSession_FreeAll(secure_server.sessions);
    LeakCheckedTest::TearDown();
  }

  bool is_context_active() override { return context_active; }
  size_t next_sms_message(util::MutableBytes buffer) override {
    // The message is handed out once; later calls find an empty text.
    return util::ByteWriter(buffer).text(std::exchange(sms, "")).size();
  }

  Response handle_request(const Request& request) override {
    // Type, path with query, content format and payload, as in "1 /1?p=1&q=2 0 " for a Write
    // without a payload.
    requests.push_back(util::format<700>("%d %.*s%.*s %d %.*s", static_cast<int>(request.type),
                                         int(request.path.size()), request.path.data(),
                                         int(request.query.size()), request.query.data(),
                                         number(request.content_type), int(request.payload.size()),
                                         util::as_text(request.payload).data())
                           .c_str());
    requester = request.peer;
    Response response{code, ContentType::kText};
    response.payload.set_text(payload);
    return response;
  }
  void handle_reply(const Reply& reply) override {
    // Tag, code and path, as in "0 204 /rd/0".
    replies.push_back(std::to_string(reply.tag) + " " + std::to_string(number(reply.code)) + " " +
                      std::string(reply.path));
  }
  bool handle_reset(const Address&, uint16_t mid) override {
    resets.push_back(mid);
    return true;
  }
  std::optional<KnownPeer> find_peer(const Address& sender) override {
    for (const Address& server : {kServer, kOtherServer, kSecureServer}) {
      // Whether the peer is secure comes from this table and not from the sender's address, so a
      // plain datagram from the secure port can be told apart.
      if (server.same_endpoint(sender)) return KnownPeer{server.secure, secure_server.find_psk({})};
    }
    return std::nullopt;
  }
  std::optional<Address> server_address(int32_t instance) override {
    // Only instance 1 has an address, which decides which SMS can be answered.
    return instance == 1 ? std::optional(kOtherServer) : std::nullopt;
  }

  // Takes the oldest datagram and notes where it went. An empty text means that nothing was sent.
  std::string take_sent() {
    if (socket.sent.empty()) return "";
    const Datagram datagram = socket.sent.front();
    socket.sent.pop_front();
    receiver = datagram.peer;
    return std::string(util::as_text(datagram.bytes));
  }
  void arrive(const std::string& datagram, const Address& sender = kServer) {
    socket.incoming.push_back({sender, {datagram.begin(), datagram.end()}});
    binding.process();
  }
  // The requests of the tests share an id, so each comes after the last has been forgotten.
  std::string ask(const std::string& datagram, const Address& sender = kServer) {
    kvax::sleep_ms(kExchangeLifetimeMs);
    arrive(datagram, sender);
    return take_sent();
  }
  void talk_to_secure_server() {
    // Each delivery can make the client send again, so this carries a handshake through all its
    // flights and ends when the client has nothing more to say.
    while (!socket.sent.empty()) {
      secure_server.receive(take_sent());
      for (const auto& datagram : secure_server.take_sent()) arrive(datagram, kSecureServer);
    }
  }
  static std::string ack_of(const std::string& request) {
    // An ACK with code 2.04 and no token. Bytes 2 and 3 are the id, by which alone the request is
    // found.
    return "\x60\x44" + request.substr(2, 2);
  }

  // The binding keeps a reference to the socket, so the socket is declared before it.
  MemorySocket socket;
  CoapBinding binding{*this, socket};
  DtlsEnd secure_server;
  bool context_active = true;
  std::string sms;
  Code code = Code::kContent;
  std::string payload;
  std::vector<std::string> requests, replies;
  std::vector<uint16_t> resets;
  Address requester, receiver;
};

TEST_F(Coap, HandsRequestsToTheCoreAndItsAnswersBack) {
  // An option begins with a byte of two halves: the step from the last option's number, and the
  // length. B1 is thus option 11, Uri-Path, with one byte, and 62 2D 16 after it is option 17,
  // Accept, with 11542. The literals are split because a hexadecimal escape would swallow a digit
  // that follows it.
  const struct {
    std::string request;
    Code code;
    // `seen` is the entry expected in `requests`. An Observe that succeeds brings the option back
    // with a sequence number, 61 01, and one that fails does not. The payload "/1/2" of a Created
    // becomes two Location-Path options.
    std::string payload, seen, answer;
  } kCases[] = {
      {kGet + "\xB1"
              "3\1"
              "0\x62\x2D\x16",
       Code::kContent, "v", "0 /3/0 11542 ", kContent + "\xC0\xFFv"},
      {kGet + "\x60\x51"
              "3",
       Code::kContent, "v", "4 /3 0 ", kContent + "\x61\1\x60\xFFv"},
      {kGet + "\x60\x51"
              "3",
       Code::kNotFound, "", "4 /3 0 ", "\x61\x84IDT"},
      {kGet + "\x61\1\x51"
              "3",
       Code::kContent, "", "5 /3 0 ", kContent},
      {kPut + "\x72\x16\x33\x41"
              "1\x43p=1\3q=2",
       Code::kChanged, "", "1 /1?p=1&q=2 0 ", "\x61\x44IDT"},
      {kPut + "\xB1"
              "1\x11\x2A\xF5raw",
       Code::kChanged, "", "1 /1 42 raw", "\x61\x44IDT"},
      {kPost + "\xB1"
               "1",
       Code::kCreated, "/1/2", "2 /1 0 ",
       "\x61\x41IDT\x81"
       "1\1"
       "2"},
      {"\x41\4IDT\xE1\1\1x", Code::kDeleted, "", "3 / -1 ", "\x61\x42IDT"},
      {kGet, Code::kNoResponse, "", "0 / 0 ", ""},
  };
  for (const auto& row : kCases) {
    code = row.code;
    payload = row.payload;
    EXPECT_EQ(ask(row.request), row.answer) << row.seen;
    // Emptied in each round, so a row is compared with its own request alone.
    EXPECT_THAT(std::exchange(requests, {}), ElementsAre(row.seen));
  }
  code = Code::kContent;
  // 0x51 is a non-confirmable GET. It gets no ACK, so its answer is a message of the same kind.
  const std::string first = ask("\x51\1IDT"), second = ask("\x51\1IDT");
  EXPECT_EQ(first.substr(0, 2), "\x51\x45");
  EXPECT_NE(first, second) << "each NON has an id of its own";
}

TEST_F(Coap, RefusesWhatItCannotTakeWithoutAskingTheCore) {
  const std::string malformed = "\x60\x80ID\xFFMessage is truncated or malformed";
  // With the token, and with the largest payload that is taken in Size1.
  const std::string too_large = "\x61\x8DIDT\xD2\x2F\2\0\xFFRequestTooLarge"s;
  // A message that fails in parsing is answered without its token, 0x60, and one refused after
  // that with it, 0x61. Without a whole id there is no answer at all. D2 2F 02 00 is option 13 +
  // 47 = 60, Size1, with 512, so 513 bytes are too many; the row after it has only 400 but 1293
  // bytes of options, as the whole message counts too.
  const std::pair<std::string, std::string> kCases[] = {
      {"\x40\0ID"s, "\x70\0ID"s},
      {"\x40\1I", ""},
      {"\x80\1ID",
       "\x60\x80ID\xFF"
       "CoAP version must be 1"},
      {"\x49\1ID123456789", "\x60\x80ID\xFFToken Length must not be more than 8"},
      {"\x48\1ID123", malformed},
      {kGet + "\xB5"
              "abc",
       malformed},
      {kGet + "\xBE\1", malformed},
      {kGet + "\xBF", malformed},
      {kGet + "\xD0", malformed},
      {kGet + "\x90", "\x60\x82ID\xFFUnsupported critical option"},
      {kGet + "\xD0\x16", "\x60\xA5ID\xFFThis is a constrained server"},
      {kPut + "\xD1\x0E\x08\xFFpart", "\x61\xA1IDT\xFFNoBlock1Support"},
      {kPut + "\xFF" + std::string(513, 'x'), too_large},
      {kPut + "\x2E\4\0"s + std::string(1293, 'o') + "\xFF" + std::string(400, 'x'), too_large},
      {kGet + "\x61\2", "\x61\x80IDT"},
      {kGet + "\xBD\x32" + std::string(63, '1'), "\x61\x80IDT"},
      {kGet + "\xDD\2\x72" + std::string(127, 'q'), "\x61\x80IDT"},
      {"\x41\x45IDT\x61\5", "\x70\0ID"s},
      {"\x51\x45IDT\x61\5", ""},
      {"\x41\5IDT\xB1"
       "3",
       "\x61\x85IDT"},
  };
  // The number printed on a failure is the index of the row.
  for (const auto& row : kCases) EXPECT_EQ(ask(row.first), row.second) << &row - kCases;
  {
    // With the heap taken, the request is refused with 5.03 from what needs no allocation. The hog
    // lets go at the end of this block.
    const kvax::testing::HeapHog hog;
    EXPECT_EQ(ask(kGet), "\x61\xA3IDT\xFFNoFreeTraBuffer");
  }
  context_active = false;
  EXPECT_EQ(ask(kGet), "");
  // Covers all of the rows above, since nothing has emptied the list.
  EXPECT_THAT(requests, IsEmpty());
}

TEST_F(Coap, CutsLongResponsesIntoBlocks) {
  // The letters repeat every 23 bytes, which does not divide a block size, so a block cut at a
  // wrong place differs from the right one.
  for (int i = 0; i < 1500; ++i) payload += static_cast<char>('a' + i % 23);
  const auto block = [&](char option, size_t offset, size_t size) {
    // C0 is the content format and B1 is option 23, Block2. Its byte holds the number in the upper
    // half, then the bit for "more", then the size as 2^(n+4). 0x0D is block 0 of 512 bytes with
    // more to come.
    return kContent + "\xC0\xB1" + option + "\xFF" + payload.substr(offset, size);
  };
  // D1 0A is the same Block2, as 13 + 10 = 23.
  const auto get_block = [&](char option) { return ask(kGet + "\xD1\x0A" + option); };
  EXPECT_EQ(ask(kGet), block(0x0D, 0, 512));
  EXPECT_EQ(get_block(0x25), block(0x25, 1024, 512));
  // 0x16 asks for block 1 of 1024 bytes, which starts at 1024. In blocks of 512 that is number 2,
  // so the answer says 0x25.
  EXPECT_EQ(get_block(0x16), block(0x25, 1024, 512)) << "blocks of 1024 are renumbered";

  // Exactly one block's worth goes out whole and without the option.
  payload.resize(512);
  EXPECT_EQ(ask(kGet), kContent + "\xC0\xFF" + payload);
  payload.resize(150);
  // 0x12 is block 1 of 64 bytes. Of 150 bytes, block 2 holds the last 22, and block 3 would start
  // at 192, past the end.
  EXPECT_EQ(get_block(0x12), block(0x1A, 64, 64));
  EXPECT_EQ(get_block(0x22), block(0x22, 128, 64));
  EXPECT_EQ(get_block(0x32),
            "\x61\x82IDT\xC0\xFF"
            "BlockOutOfScope");
  // An error is given as it is, whatever block was asked for.
  code = Code::kNotFound;
  EXPECT_EQ(get_block(0x02), "\x61\x84IDT");
  code = Code::kContent;
  // Size 7 is reserved in the standard.
  EXPECT_EQ(get_block(0x17),
            "\x61\x80IDT\xC0\xFF"
            "ReservedBlockSize");
}

TEST_F(Coap, SendsLongRequestsAndNotificationsWhole) {
  const std::string name(127, 'n'), links(kMaxOutgoingPayload, 'l');
  binding.post({.uri = "coap://192.0.2.1/rd?ep=" + name + "&b=U",
                .content_type = ContentType::kLinkFormat,
                .payload = util::as_bytes(links)});
  const std::string request = take_sent();
  EXPECT_EQ(request.substr(0, 2), "\x44\2");
  // Past the header and the random token, four bytes each. 11 28 is the content format 40, and 3D
  // 75 is a query of 13 + 117 = 130 bytes: "ep=" and the name.
  EXPECT_EQ(request.substr(8),
            "\xB2rd\x11\x28\x3D\x75"
            "ep=" +
                name + "\3b=U\xFF" + links);

  const auto mid = binding.notify(
      {kServer, util::as_bytes("T"), 0x10203, ContentType::kText, util::as_bytes(links)});
  const std::string notification = take_sent();
  EXPECT_EQ(notification.substr(0, 2), "\x51\x45");
  // 63 01 02 03 is Observe with the sequence number 0x10203 in three bytes.
  EXPECT_EQ(notification.substr(4), "T\x63\1\2\3\x60\xFF" + links);
  // A Reset carries nothing but the id, so the id that notify() returned has to be the one on the
  // wire.
  arrive("\x70\0"s + notification.substr(2, 2));
  EXPECT_THAT(resets, ElementsAre(mid));
}

TEST_F(Coap, GivesEachReplyOnceToTheRequestThatWentToItsSender) {
  std::vector<std::string> sent;
  for (uint32_t tag = 0; tag < 6; ++tag) {
    binding.remove({.uri = "coap://192.0.2.1/rd/" + std::to_string(tag) + "?q", .tag = tag});
    sent.push_back(take_sent());
  }
  // The right id from another server answers nothing and leaves the request waiting.
  arrive(ack_of(sent[0]), kOtherServer);
  EXPECT_THAT(replies, IsEmpty());
  arrive(ack_of(sent[0]));
  // The first ACK has used the request up, so the copy finds none.
  arrive(ack_of(sent[0]));
  // After 119 seconds a request still takes its reply, and after 120 it is forgotten. The
  // Location-Path rd, ab of the late reply replaces the request's own path.
  kvax::sleep_ms(119'000);
  binding.process();
  arrive(ack_of(sent[5]) + "\x82rd\2ab");
  kvax::sleep_ms(1000);
  binding.process();
  arrive(ack_of(sent[1]));
  EXPECT_THAT(replies, ElementsAre("0 204 /rd/0", "5 204 /rd/ab"));
  EXPECT_THAT(socket.sent, IsEmpty()) << "a request is sent once";
}

// A server that repeats a message because the answer was slow or lost gets the same answer, and
// the core sees the request once.
TEST_F(Coap, AnswersARepeatedRequestAsBeforeAndServesItOnce) {
  code = Code::kChanged;
  const std::string execute = kPost +
                              "\xB1"
                              "1\1"
                              "1\1"
                              "8";
  const std::string answer = ask(execute);
  EXPECT_EQ(answer, "\x61\x44IDT");
  // From here the core would answer otherwise, so an old answer must come from memory. A request
  // with the new id "JK" shows the new code.
  code = Code::kBadRequest;
  EXPECT_EQ((arrive(execute.substr(0, 2) + "JKT" + execute.substr(5)), take_sent()), "\x61\x80JKT");
  kvax::sleep_ms(kExchangeLifetimeMs - 1000);
  EXPECT_EQ((arrive(execute), take_sent()), answer);
  // Anyone can send from the server's address, so a flood of copies or of junk in one step gets
  // a few answers.
  for (int copy = 0; copy < 10; ++copy) {
    socket.incoming.push_back({kServer, {execute.begin(), execute.end()}});
    // The first byte claims version 2, which would be answered with an error each time.
    socket.incoming.push_back({kServer, {0x81, 1, 'J', 'K'}});
  }
  binding.process();
  EXPECT_THAT(socket.sent, SizeIs(CoapEngine::kMaxOwnAnswersPerStep));
  socket.sent.clear();
  EXPECT_EQ((arrive(execute, kOtherServer), take_sent()), "\x61\x80IDT") << "another exchange";
  EXPECT_EQ((arrive("\x51\2IDT\xB1"
                    "3"),
             take_sent())
                .substr(4),
            "T")
      << "a NON is another exchange";
  EXPECT_EQ((arrive("\x51\2IDT\xB1"
                    "3"),
             take_sent()),
            "")
      << "and is served once";
  // The Execute, the one with id "JK", the one from the other server and the NON; none of the
  // copies.
  EXPECT_THAT(requests, SizeIs(4));

  code = Code::kNoResponse;
  // A request that the core leaves unanswered is remembered too: its copy is neither answered nor
  // served.
  EXPECT_EQ(ask("\x41\2NRT"), "");
  EXPECT_EQ((arrive("\x41\2NRT"), take_sent()), "");
  EXPECT_THAT(requests, SizeIs(5));
  kvax::sleep_ms(kExchangeLifetimeMs);
  code = Code::kChanged;
  EXPECT_EQ((arrive(execute), take_sent()), "\x61\x44IDT");
  EXPECT_THAT(requests, SizeIs(6)) << "forgotten after the exchange's lifetime";
}

// Every message of a server's burst is held for its lifetime, not only the last few; a room full of
// what must not run twice refuses more until it can be sure again.
TEST_F(Coap, RemembersEveryExecuteOfItsLifetimeAndRefusesOneThatItCouldNotRemember) {
  code = Code::kChanged;
  // The number is part of the id, so each is an exchange of its own.
  const auto execute = [](int i) {
    return "\x41\2" + std::string{'E', static_cast<char>(i)} + "T\xB1" + "8";
  };
  const auto read = [](int i) {
    return "\x41\1" + std::string{'R', static_cast<char>(i)} + "T\xB1" + "3";
  };
  arrive(execute(0));
  // More Reads than a short memory would hold come between the Execute and its copy.
  for (int i = 0; i < 40; ++i) arrive(read(i));
  socket.sent.clear();
  arrive(execute(0));
  EXPECT_EQ(take_sent(), "\x61\x44" + execute(0).substr(2, 3));
  EXPECT_THAT(requests, SizeIs(41));

  constexpr int kRoom = static_cast<int>(CoapEngine::kRememberedExchanges);
  // With the first one, these make as many Executes as there is room for, and the Reads have to
  // give way to them.
  for (int i = 1; i < kRoom; ++i) arrive(execute(i));
  EXPECT_THAT(requests, SizeIs(40 + kRoom));
  socket.sent.clear();
  // 247 - 7 = 240 seconds are left until the first Execute may be forgotten, and the Max-Age is
  // 0xF0 = 240.
  kvax::sleep_ms(7'000);
  arrive(execute(99));
  EXPECT_EQ(take_sent().substr(0, 8), "\x61\xA3" + execute(99).substr(2, 3) + "\xD1\x01\xF0")
      << "5.03 with a Max-Age";
  EXPECT_THAT(requests, SizeIs(40 + kRoom)) << "refused unserved";
  arrive(read(50));
  EXPECT_THAT(requests, SizeIs(41 + kRoom)) << "a Read may run again";
  kvax::sleep_ms(kExchangeLifetimeMs);
  arrive(execute(99));
  EXPECT_THAT(requests, SizeIs(42 + kRoom));
}

// A server may take a request with an empty ACK and answer it later in a message of its own.
TEST_F(Coap, TakesSeparateResponsesByTheirTokenAndAcknowledgesThem) {
  binding.post({.uri = "coap://192.0.2.1/rd?ep=x", .tag = 7});
  const std::string request = take_sent();
  const std::string mid = request.substr(2, 2), token = request.substr(4, 4);
  // The slices above hold only for a token of this length, so the test stops here otherwise.
  ASSERT_EQ(request[0], '\x44') << "a token of four bytes";
  arrive("\x64\x41"s + mid + "xxxx");
  EXPECT_THAT(replies, IsEmpty()) << "the token of another request";
  // The request must go on waiting after this, as its reply is still to come.
  arrive("\x60\0"s + mid);
  EXPECT_THAT(replies, IsEmpty()) << "an empty ACK is no reply";

  arrive("\x44\x41SR" + std::string(4, 'x') + "\x82rd\2id", kServer);
  EXPECT_EQ(take_sent(), "\x70\0SR"s) << "another token: refused";
  arrive("\x44\x41SR" + token + "\x82rd\2id", kOtherServer);
  EXPECT_EQ(take_sent(), "\x70\0SR"s) << "the request went to another server";
  EXPECT_THAT(replies, IsEmpty());

  const std::string separate = "\x44\x41SR" + token + "\x82rd\2id";
  // The request has waited for more than an exchange's lifetime by now and still takes its reply.
  EXPECT_EQ(ask(separate), "\x60\0SR"s);
  EXPECT_EQ((arrive(separate), take_sent()), "\x60\0SR"s) << "a repeat is acknowledged again";
  EXPECT_THAT(replies, ElementsAre("7 201 /rd/id"));

  binding.remove({.uri = "coap://192.0.2.1/rd/id", .tag = 8});
  const std::string removal = take_sent();
  // 0x54 is a NON with a token of four bytes, and 0x42 is 2.02. It brings no Location-Path, so the
  // reply has the path of the request.
  arrive("\x54\x42NS" + removal.substr(4, 4));
  EXPECT_EQ(take_sent(), "") << "a NON needs no ACK";
  EXPECT_THAT(replies, ElementsAre("7 201 /rd/id", "8 202 /rd/id"));
}

TEST_F(Coap, KeepsOneOfEachRequestThatCannotLeaveYet) {
  socket.refuse_to_send = true;
  binding.post({.uri = "coap://192.0.2.1/rd", .tag = 1});
  binding.post({.uri = "coap://192.0.2.2/rd", .tag = 2});
  // The same request as the first, still unsent: no second message is made, and the waiting one
  // takes over tag 3.
  binding.post({.uri = "coap://192.0.2.1/rd", .tag = 3});
  socket.refuse_to_send = false;
  binding.process();
  ASSERT_THAT(socket.sent, SizeIs(2));
  arrive(ack_of(take_sent()));
  EXPECT_THAT(replies, ElementsAre("3 204 /rd"));
}

// What cannot leave during an outage is held as long as what left would be, a few at most, and
// none of it goes out on the session of a new registration.
TEST_F(Coap, HoldsAFewUnsentMessagesForTheirLifetimeAndNoneOfAnOldSession) {
  const auto notify = [&](uint32_t sequence) {
    binding.notify({kServer, util::as_bytes("T"), sequence, ContentType::kText, {}});
  };
  socket.refuse_to_send = true;
  for (uint32_t sequence = 1; sequence <= 40; ++sequence) notify(sequence);
  socket.refuse_to_send = false;
  binding.process();
  ASSERT_THAT(socket.sent, SizeIs(CoapTransactions::kMaxUnsent));
  // Past the header and the token comes Observe with 0x28 = 40. When there are too many, the
  // oldest give way.
  EXPECT_EQ(util::as_text(socket.sent.back().bytes).substr(5), "\x61\x28\x60") << "the latest";
  socket.sent.clear();

  socket.refuse_to_send = true;
  notify(41);
  // Long enough for notification 41 to become stale while 42 is fresh.
  kvax::sleep_ms(120'000);
  notify(42);
  // Another server's session is closed, which must leave the messages to kServer alone.
  binding.close_secure_session("coap://192.0.2.2");
  socket.refuse_to_send = false;
  binding.process();
  ASSERT_THAT(socket.sent, SizeIs(1)) << "the older one is stale";
  socket.sent.clear();

  socket.refuse_to_send = true;
  notify(43);
  // Now it is the receiver's own, so notification 43 is dropped although it is fresh.
  binding.close_secure_session("coap://192.0.2.1");
  socket.refuse_to_send = false;
  binding.process();
  EXPECT_THAT(socket.sent, IsEmpty());
}

// A reply belongs to the DTLS session that its request went out in (RFC 7252, 9.1.2): in a new
// session the ids and the token of the old session's requests answer nothing.
TEST_F(Coap, TakesNoReplyInANewSessionToARequestOfTheOldOne) {
  const auto post = [&](const std::string& path, uint32_t tag) {
    binding.post(
        {.uri = "coaps://192.0.2.1/" + path, .psk = secure_server.find_psk({}), .tag = tag});
    talk_to_secure_server();
    // The request as the server read it after decryption, from which the replies below take the
    // ids and tokens.
    return secure_server.delivered.back();
  };
  const std::string update = post("rd/a", 1), separate = post("rd/b", 2);
  binding.close_secure_session("coaps://192.0.2.1");
  const std::string registration = post("rd", 3);
  // A handshake leaves two lines in the trace, so four mean that the third request did not go out
  // in the old session.
  ASSERT_EQ(support::trace_count("Handshake complete"), 4u) << "a second session";

  const auto reply = [&](const std::string& message) {
    secure_server.send(message);
    for (const auto& datagram : secure_server.take_sent()) arrive(datagram, kSecureServer);
  };
  // Three ways to answer an old request: by its id, by id and token together, and by the token
  // alone in a separate response. All travel in the new session, and none may match.
  reply(ack_of(update));
  reply("\x64\x44" + update.substr(2, 6));
  reply("\x44\x44SR" + separate.substr(4, 4));
  EXPECT_THAT(replies, IsEmpty());
  reply(ack_of(registration));
  EXPECT_THAT(replies, ElementsAre("3 204 /rd"));
}

TEST_F(Coap, ResolvesUris) {
  socket.hosts = {{"four", "192.0.2.9"}, {"six", "2001:db8::9"}};
  // Without a port in the URI it is 5684 for coaps and 5683 for coap.
  EXPECT_EQ(binding.resolve("coaps://[::1]"), numeric_address("::1", 5684, true));
  EXPECT_EQ(binding.resolve("coap://four/rd?a=/"), numeric_address("192.0.2.9", 5683));
  EXPECT_EQ(binding.resolve("coaps://six:1?x"), numeric_address("2001:db8::9", 1, true));
  const int lookups = socket.lookups;
  // The second lookup of a name is answered from the cache.
  EXPECT_TRUE(binding.resolve("coap://four"));
  EXPECT_EQ(socket.lookups, lookups);
  // Among these are ports out of range, a name in brackets, a bracket left open and a host that
  // nobody knows.
  for (const char* uri : {"", "c", "http://four", "coap://", "coap://:1", "coap://four:0",
                          "coap://four:65537", "coap://[four]", "coap://[::1", "coap://none"}) {
    EXPECT_EQ(binding.resolve(uri), std::nullopt) << uri;
  }
}

TEST_F(Coap, IgnoresStrangersAndNeverTakesASecureServerForPlain) {
  for (uint16_t port = 1; port <= 6; ++port) {
    const Address stranger = numeric_address("192.0.2.1", port);
    // A valid request, a ping and junk: a stranger gets no error and no Reset either. The host is
    // the server's, so the port counts as part of who the sender is.
    EXPECT_EQ(ask(kGet, stranger) + ask("\x40\0ID"s, stranger) + ask("junk", stranger), "");
    EXPECT_TRUE(binding.resolve("coap://192.0.2.7:" + std::to_string(port)));  // Fills the cache.
  }
  // An unencrypted request from the secure server's address is dropped.
  EXPECT_EQ(ask(kGet, kSecureServer), "");
  EXPECT_THAT(requests, IsEmpty());
}

TEST_F(Coap, SendsARequestAfterTheHandshakeAndServesEachRecordOfADatagram) {
  // Set before find_psk() is called, so the request carries this key and both ends agree on it.
  secure_server.key = "the request's own";
  const ClientRequest request{.uri = "coaps://192.0.2.1/rd", .psk = secure_server.find_psk({})};
  binding.post(request);
  talk_to_secure_server();
  ASSERT_THAT(secure_server.delivered, ElementsAre(EndsWith("rd")));

  secure_server.send(ack_of(secure_server.delivered[0]));
  secure_server.send(kGet);
  const auto records = secure_server.take_sent();
  // Two records in one datagram, a reply and a request, and both must be handled.
  arrive(records[0] + records[1], kSecureServer);
  binding.process();
  talk_to_secure_server();
  EXPECT_THAT(replies, ElementsAre("0 204 /rd"));
  EXPECT_EQ(secure_server.delivered.back(), kContent);
  EXPECT_EQ(requester, kSecureServer);

  // A notification brings no key, so the new session has to ask the core for it.
  binding.close_secure_session(request.uri);
  const std::string value(kMaxOutgoingPayload, 'v');
  // find_peer() supplies the key for this one.
  binding.notify({kSecureServer, {}, 2, ContentType::kText, util::as_bytes(value)});
  talk_to_secure_server();
  EXPECT_THAT(secure_server.delivered.back(), EndsWith(value));
  EXPECT_EQ(support::trace_count("Handshake complete"), 4u);
}

TEST_F(Coap, AnswersAnSmsOverUdp) {
  code = Code::kChanged;
  // An Execute on /3/0/4. Its path names no instance that server_address() knows, so it is not
  // served.
  sms = kPost +
        "\xB1"
        "3\1"
        "0\1"
        "4";
  binding.process();
  EXPECT_THAT(requests, IsEmpty()) << "there is nobody to answer to";

  // /1/1/8 names server instance 1, and the answer goes to that server's address.
  sms = kPost +
        "\xB1"
        "1\1"
        "1\1"
        "8";
  // The SMS is served in this step in place of the GET, so the answer taken here is that of the
  // Execute.
  EXPECT_EQ(ask(kGet), "\x61\x44IDT");
  EXPECT_EQ(receiver, kOtherServer);
  EXPECT_THAT(requests, ElementsAre("2 /1/1/8 0 ")) << "the datagram waits for the next step";
}

TEST_F(Coap, KeepsPayloadsForTheSecurityObjectOutOfTheLog) {
  // /0, then /00/1, which still names object 0, and the root, whose payload could hold that object
  // too.
  for (const std::string& path : {"\xB1"
                                  "0"s,
                                  "\xB2"
                                  "00\1"
                                  "1"s,
                                  ""s})
    ask(kPut + path + "\xFFhidden");
  ask(kPut +
      "\xB1"
      "3\xFFshown");
  EXPECT_FALSE(support::traced("hidden"));
  EXPECT_TRUE(support::traced("shown"));
}

TEST(CoapMessage, CodesOptionLengthsAtTheirBoundaries) {
  // The half byte holds a length up to 12. From 13 on, one more byte holds the length less 13, and
  // from 269 on two bytes hold it less 269: 600 - 269 = 331 = 0x014B.
  const std::pair<size_t, std::string> kCases[] = {
      {12, "\x3C"}, {13, "\x3D\0"s}, {268, "\x3D\xFF"}, {269, "\x3E\0\0"s}, {600, "\x3E\1\x4B"}};
  for (const auto& [length, header] : kCases) {
    const std::string host(length, 'h');
    CoapMessage message{.code = CoapCode::kGet, .mid = 0x4944, .uri_host = host};
    // The limit is only an upper bound, so the buffer is cut to what was really written.
    std::vector<uint8_t> bytes(CoapMessage_SizeLimit(message));
    bytes.resize(CoapMessage_Serialize(message, bytes));
    EXPECT_EQ(util::as_text(bytes), "\x40\1ID" + header + host);
    // Parse gives a value only for an error. It fills the same message, so the host compared next
    // has been read back from the bytes.
    EXPECT_FALSE(CoapMessage_Parse(message, bytes));
    EXPECT_EQ(message.uri_host, host);
  }
}

}  // namespace
}  // namespace lwm2m::testing
