/*
 * Runs the DTLS transport against itself and against a plain OpenSSL client, with no sockets. Each
 * End collects what its transport sends in an outbox, and the fixture passes datagrams across
 * until both sides fall quiet. A transport is created with the peer digests it accepts and started
 * with a time. Its first flight leaves only after transport_ready(); from then on handle_datagram,
 * tick, send and close drive it, and results come back through the callbacks. The tests cover
 * handshake, data and close, digest choice and mismatch, loss and retransmission, the handshake
 * time limit, stray datagrams, and a ClientHello split across records.
 */
#include "rtc/dtls_transport.h"

#include <gtest/gtest.h>

#include <deque>
#include <thread>

namespace corvane::rtc {
namespace {

// Copies the characters as bytes, with no terminator.
std::vector<std::byte> text(std::string_view s) {
  auto* p = reinterpret_cast<const std::byte*>(s.data());
  return {p, p + s.size()};
}

// One end of an in-memory DTLS pair: what it sends lands in the other end's inbox.
struct End {
  Certificate certificate = Certificate::generate().value();
  std::unique_ptr<DtlsTransport> dtls;
  std::deque<std::vector<std::byte>> outbox;
  std::vector<std::vector<std::byte>> received;
  std::vector<DtlsTransport::Clock::time_point> received_at;
  bool connected = false;
  bool closed = false;
  std::string failure;
  bool drop_output = false;

  // The callbacks capture this, so an End must not move once made. A failed ASSERT only returns
  // from make, so dtls stays empty if creation fails.
  void make(DtlsTransport::Role role, std::vector<Fingerprint> remote) {
    DtlsTransport::Callbacks callbacks;
    callbacks.send_datagram = [this](std::span<const std::byte> d) {
      if (!drop_output) outbox.emplace_back(d.begin(), d.end());
    };
    callbacks.on_connected = [this] { connected = true; };
    callbacks.on_data = [this](std::span<const std::byte> d, DtlsTransport::Clock::time_point at) {
      received.emplace_back(d.begin(), d.end());
      received_at.push_back(at);
    };
    callbacks.on_close_notify = [this] { closed = true; };
    callbacks.on_failed = [this](std::string reason) { failure = std::move(reason); };
    auto created = DtlsTransport::create(certificate, role, std::move(remote), std::move(callbacks));
    ASSERT_TRUE(created) << created.error().message;
    dtls = std::move(created.value());
  }
  // The digest of this end's own certificate, which the other end lists among the ones it accepts.
  Fingerprint fingerprint(const char* algorithm = "sha-256") const {
    return {algorithm, certificate_digest(certificate.x509(), algorithm).value()};
  }
};

struct DtlsPair : ::testing::Test {
  End client, server;
  // Arrival time given to every datagram pump() delivers.
  DtlsTransport::Clock::time_point arrival = DtlsTransport::Clock::now();

  // Each side gets the digests it will accept from the other, and both start at the same arrival
  // time.
  void start(std::vector<Fingerprint> client_expects, std::vector<Fingerprint> server_expects) {
    client.make(DtlsTransport::Role::Client, std::move(client_expects));
    server.make(DtlsTransport::Role::Server, std::move(server_expects));
    client.dtls->start(arrival);
    server.dtls->start(arrival);
  }
  void ready() {
    client.dtls->transport_ready();
    server.dtls->transport_ready();
  }
  // Delivers datagrams both ways until both outboxes stay empty.
  void pump() {
    // Runs at most 100 rounds. Each round drains the client's outbox into the server, then the
    // server's into the client; replies made while draining wait for the next round. The loop ends
    // once both outboxes are empty.
    for (int round = 0; round < 100 && (!client.outbox.empty() || !server.outbox.empty()); ++round) {
      while (!client.outbox.empty()) {
        auto d = std::move(client.outbox.front());
        client.outbox.pop_front();
        server.dtls->handle_datagram(d, arrival);
      }
      while (!server.outbox.empty()) {
        auto d = std::move(server.outbox.front());
        server.outbox.pop_front();
        client.dtls->handle_datagram(d, arrival);
      }
    }
  }
};

TEST_F(DtlsPair, HandshakeCarriesDataAndCloseNotify) {
  start({server.fingerprint()}, {client.fingerprint()});
  EXPECT_TRUE(client.outbox.empty()) << "nothing leaves before the transport is ready";
  ready();
  EXPECT_FALSE(client.outbox.empty()) << "the held ClientHello goes out once ready";
  pump();
  ASSERT_TRUE(client.connected && server.connected) << client.failure << server.failure;

  ASSERT_TRUE(client.dtls->send(text("to server")));
  ASSERT_TRUE(server.dtls->send(text("to client")));
  // With the arrival time moved 7 seconds back, the timestamp checked below can only come from the
  // argument to handle_datagram, not from reading the clock.
  arrival -= std::chrono::seconds(7);
  pump();
  ASSERT_EQ(server.received.size(), 1u);
  EXPECT_EQ(server.received[0], text("to server"));
  ASSERT_EQ(client.received.size(), 1u);
  EXPECT_EQ(client.received[0], text("to client"));
  EXPECT_EQ(client.received_at[0], arrival) << "data is dated by the datagram that carried it";

  // The close notify reaches the server on the next pump, and after it the server's own send fails
  // as well.
  client.dtls->close();
  pump();
  EXPECT_TRUE(server.closed);
  EXPECT_FALSE(server.dtls->send(text("late"))) << "closed, nothing more goes out";
}

TEST_F(DtlsPair, AcceptsAnyOfTheOfferedDigests) {
  // The client's list holds a 3-byte sha-256 entry that matches nothing, plus a correct sha-512
  // one; one match is enough. The server checks with sha-384.
  start({{"sha-256", {1, 2, 3}}, server.fingerprint("sha-512")}, {client.fingerprint("sha-384")});
  ready();
  pump();
  EXPECT_TRUE(client.connected && server.connected) << client.failure << server.failure;
}

TEST_F(DtlsPair, FingerprintMismatchFailsTheHandshake) {
  auto wrong = server.fingerprint();
  // Flipping the lowest bit of the first byte makes the expected digest wrong by one bit, so the
  // client must fail and then refuse to send.
  wrong.value[0] ^= 1;
  start({wrong}, {client.fingerprint()});
  ready();
  pump();
  EXPECT_FALSE(client.connected);
  EXPECT_NE(client.failure.find("fingerprint"), std::string::npos) << client.failure;
  EXPECT_FALSE(client.dtls->send(text("secret")));
}

TEST_F(DtlsPair, LostFirstFlightIsRetransmittedOnTheTick) {
  start({server.fingerprint()}, {client.fingerprint()});
  ready();
  client.outbox.clear();  // the ClientHello is lost
  pump();
  EXPECT_FALSE(client.connected);
  // The retransmission timer starts at one second.
  for (int i = 0; i < 300 && !client.connected; ++i) {
    // Up to 300 steps of 10 ms, about 3 s. Ticking with the real clock lets the one-second timer
    // expire, and pump delivers whatever the tick resent.
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    client.dtls->tick(DtlsTransport::Clock::now());
    server.dtls->tick(DtlsTransport::Clock::now());
    pump();
  }
  EXPECT_TRUE(client.connected && server.connected) << client.failure << server.failure;
}

TEST_F(DtlsPair, HandshakeEndsWhenItsTimeLimitHasPassed) {
  start({server.fingerprint()}, {client.fingerprint()});
  ready();  // nothing reaches the server: the handshake cannot finish
  // Nothing is pumped, so only the time limit can end the handshake. 30 s after the start time is
  // still allowed; 1 ms later the failure is reported with this exact text.
  client.dtls->tick(arrival + std::chrono::seconds(30));
  EXPECT_EQ(client.failure, "") << "30 s is still within the limit";
  client.dtls->tick(arrival + std::chrono::milliseconds(30001));
  EXPECT_EQ(client.failure, "DTLS handshake timed out");
}

TEST_F(DtlsPair, IgnoresWhatIsNoDtlsRecord) {
  start({server.fingerprint()}, {client.fingerprint()});
  ready();
  // STUN (first byte 0-3) and RTP (128-191) share the port: never DTLS input.
  server.dtls->handle_datagram(text("\x01\x01garbage"), arrival);
  server.dtls->handle_datagram(std::vector<std::byte>(40, std::byte{0x80}), arrival);
  pump();
  EXPECT_TRUE(client.connected && server.connected) << client.failure << server.failure;
}

}  // namespace
}  // namespace corvane::rtc

namespace corvane::rtc {
namespace {

// A plain OpenSSL DTLS client with a small MTU, so that its ClientHello spans several records,
// as large ones from new browsers do (post-quantum key shares).
struct FragmentingClient {
  Certificate certificate = Certificate::generate().value();
  SSL_CTX* ctx = SSL_CTX_new(DTLS_client_method());
  SSL* ssl = nullptr;
  BIO* in = BIO_new(BIO_s_mem());
  BIO* out = BIO_new(BIO_s_mem());

  // The verify callback accepts any server certificate, so only the server's check is under test.
  // The input BIO returns -1 when empty, which OpenSSL treats as "retry later" rather than end of
  // stream. SSL_OP_NO_QUERY_MTU keeps the 256-byte MTU set below from being replaced.
  FragmentingClient() {
    SSL_CTX_use_certificate(ctx, certificate.x509());
    SSL_CTX_use_PrivateKey(ctx, certificate.key());
    SSL_CTX_set_tlsext_use_srtp(ctx, "SRTP_AES128_CM_SHA1_80");
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, [](int, X509_STORE_CTX*) { return 1; });
    ssl = SSL_new(ctx);
    BIO_set_mem_eof_return(in, -1);
    SSL_set_bio(ssl, in, out);
    SSL_set_options(ssl, SSL_OP_NO_QUERY_MTU);
    SSL_set_mtu(ssl, 256);
    DTLS_set_link_mtu(ssl, 256);
    // A long host name makes the ClientHello larger than one record.
    SSL_set_tlsext_host_name(ssl, std::string(250, 'a').c_str());
    SSL_set_connect_state(ssl);
  }
  // SSL_set_bio handed both BIOs to ssl, so SSL_free releases them along with it.
  ~FragmentingClient() {
    SSL_free(ssl);
    SSL_CTX_free(ctx);
  }
  // What the client wrote, cut into records (13-byte header, length in bytes 11-12).
  std::vector<std::vector<std::byte>> take_records() {
    // The record length is big-endian in bytes 11 and 12: 0x00 0xF0 there gives a 240-byte body
    // and a 253-byte record. A trailing piece shorter than a header is not returned, and the
    // output BIO is emptied either way.
    std::vector<std::vector<std::byte>> records;
    char* data = nullptr;
    long size = BIO_get_mem_data(out, &data);
    std::size_t at = 0;
    while (at + 13 <= static_cast<std::size_t>(size)) {
      std::size_t length = (static_cast<unsigned char>(data[at + 11]) << 8) | static_cast<unsigned char>(data[at + 12]);
      auto* begin = reinterpret_cast<const std::byte*>(data + at);
      records.emplace_back(begin, begin + 13 + length);
      at += 13 + length;
    }
    (void)BIO_reset(out);
    return records;
  }
};

TEST(DtlsServer, ReassemblesAClientHelloSpanningSeveralRecords) {
  FragmentingClient client;
  End server;
  server.make(DtlsTransport::Role::Server,
              {{"sha-256", certificate_digest(client.certificate.x509(), "sha-256").value()}});
  server.dtls->start(DtlsTransport::Clock::now());
  server.dtls->transport_ready();

  // The first call can only write the ClientHello and wait for a reply, so it returns 0 or less.
  ASSERT_LE(SSL_do_handshake(client.ssl), 0);
  auto first_flight = client.take_records();
  ASSERT_GT(first_flight.size(), 1u) << "the ClientHello should span several records; first is "
                                     << (first_flight.empty() ? 0 : first_flight[0].size()) << " bytes";
  // Each round feeds the client's newest records to the server, one per datagram. It then writes
  // the server's replies into the client's input BIO and lets the client continue, for up to 20
  // rounds.
  for (int round = 0; round < 20 && !server.connected; ++round) {
    for (auto& record : round == 0 ? first_flight : client.take_records())
      server.dtls->handle_datagram(record, DtlsTransport::Clock::now());  // one record per datagram
    while (!server.outbox.empty()) {
      auto& d = server.outbox.front();
      BIO_write(client.in, d.data(), static_cast<int>(d.size()));
      server.outbox.pop_front();
    }
    SSL_do_handshake(client.ssl);
  }
  // Records the client wrote in the last round have not reached the server yet, so they are
  // delivered here too.
  for (auto& record : client.take_records())
    server.dtls->handle_datagram(record, DtlsTransport::Clock::now());
  EXPECT_TRUE(server.connected) << server.failure;
  // 1 means the client has finished its handshake as well, having read the server's last flight.
  EXPECT_EQ(SSL_do_handshake(client.ssl), 1);
}

}  // namespace
}  // namespace corvane::rtc
