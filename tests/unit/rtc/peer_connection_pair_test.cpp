// Two peer connections back to back in one process, joined by an in-memory ICE link: channel
// open and close, stream ids, the remote-channel bound, silence and consent (on simulated time),
// blocked senders.
// Interop with real peers is the end-to-end suite's job.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include "rtc/description.h"
#include "rtc/peer_connection_impl.h"
#include "support/runtime.h"
#include "unit/rtc/simulated_clock.h"

namespace corvane::rtc {
namespace {

using namespace std::chrono_literals;

// The link between the two ends. What one end sends reaches the other as a task of its own on
// the worker, the way a datagram from the network would, dated by the ends' clock. Either
// direction can be cut, and noise (datagrams that are no DTLS record) can stand in for the
// remote's traffic.
struct Link {
  explicit Link(Runtime& runtime) : runtime(runtime) {}
  Runtime& runtime;
  Now now = Clock::now;             // set before anything is carried
  IceTransport::Callbacks ends[2];  // worker only
  bool present[2] = {false, false};
  bool remote_known[2] = {false, false};
  std::atomic<bool> cut[2] = {false, false};  // drops what side i sends
  // Drops DTLS records of application data both ways: the handshake completes, SCTP never does.
  std::atomic<bool> drop_application_data{false};
  std::atomic<int> sent[2] = {0, 0};          // datagrams side i got onto the link
  std::atomic<int> in_flight{0};              // carried, not yet handed over
  Clock::time_point last_delivered[2];        // to side i; worker only

  void carry(int from, std::span<const std::byte> datagram, const std::shared_ptr<Link>& self) {
    if (cut[from]) return;
    constexpr std::byte kApplicationData{23};
    if (drop_application_data && !datagram.empty() && datagram[0] == kApplicationData) return;
    ++sent[from];
    ++in_flight;
    runtime.post([self, to = 1 - from, copy = std::vector<std::byte>(datagram.begin(), datagram.end())] {
      if (self->present[to]) deliver(*self, to, copy);
      --self->in_flight;
    });
  }
  static void deliver(Link& link, int to, std::span<const std::byte> datagram) {
    link.last_delivered[to] = link.now();
    link.ends[to].on_datagram(datagram, link.last_delivered[to]);
  }
};

class LinkEnd final : public IceTransport {
 public:
  LinkEnd(std::shared_ptr<Link> link, int side, Callbacks callbacks)
      : link_(std::move(link)), side_(side), ufrag_("end" + std::to_string(side)), pwd_(24, 'p') {
    link_->ends[side_] = std::move(callbacks);
    link_->present[side_] = true;
  }
  ~LinkEnd() override { link_->present[side_] = false; }

  const std::string& local_ufrag() const override { return ufrag_; }
  const std::string& local_pwd() const override { return pwd_; }
  Result<void> gather() override {
    link_->runtime.post([link = link_, side = side_] {
      if (link->present[side]) link->ends[side].on_gathering_done();
    });
    return {};
  }
  // Connected once both ends know each other, as checks in both directions would make it.
  Result<void> set_remote(const std::string&, const std::string&, const std::vector<std::string>&) override {
    link_->remote_known[side_] = true;
    if (!link_->remote_known[1 - side_]) return {};
    link_->runtime.post([link = link_] {
      for (int side : {0, 1})
        if (link->present[side]) link->ends[side].on_state(State::Connected);
    });
    return {};
  }
  std::vector<std::string> local_candidates() const override { return {}; }
  bool send(std::span<const std::byte> datagram) override {
    link_->carry(side_, datagram, link_);
    return true;
  }

 private:
  std::shared_ptr<Link> link_;
  int side_;
  std::string ufrag_, pwd_;
};

// What the user callbacks saw, in order; waited on from the test thread.
class Events {
 public:
  void add(std::string event) {
    std::lock_guard lock(mutex_);
    events_.push_back(std::move(event));
    changed_.notify_all();
  }
  bool wait_for(const std::string& event, std::chrono::milliseconds limit = 10s) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return std::ranges::count(events_, event) > 0; });
  }
  int count(const std::string& event) {
    std::lock_guard lock(mutex_);
    return static_cast<int>(std::ranges::count(events_, event));
  }
  // The events so far that begin with `prefix`, in order.
  std::vector<std::string> starting_with(const std::string& prefix) {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const auto& event : events_)
      if (event.starts_with(prefix)) out.push_back(event);
    return out;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> events_;
};

std::string text_of(std::span<const std::byte> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}
std::vector<std::byte> bytes_of(std::string_view text) {
  auto* p = reinterpret_cast<const std::byte*>(text.data());
  return {p, p + text.size()};
}

// Records "<name> open", "<name> close" and "<name> got <payload>".
void watch(const std::shared_ptr<DataChannel>& channel, Events& events, const std::string& name) {
  channel->on_open([&events, name] { events.add(name + " open"); });
  channel->on_close([&events, name] { events.add(name + " close"); });
  channel->on_message([&events, name](std::span<const std::byte> m, bool) { events.add(name + " got " + text_of(m)); });
}

std::string offer_from(const Certificate& certificate, const std::string& ufrag, std::string_view setup) {
  return "v=0\r\no=- 1 2 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\na=group:BUNDLE 0\r\n"
         "m=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\nc=IN IP4 0.0.0.0\r\n"
         "a=ice-ufrag:" + ufrag + "\r\na=ice-pwd:" + std::string(24, 'p') + "\r\n" +
         "a=fingerprint:sha-256 " + format_fingerprint_hex(certificate.sha256_fingerprint()) + "\r\n" +
         "a=setup:" + std::string(setup) + "\r\na=mid:0\r\na=sctp-port:5000\r\na=max-message-size:262144\r\n";
}

// `ours` answers an offer with actpass, so it is the DTLS client, as the tool is with a browser;
// `theirs` stands in for the browser: the DTLS server.
struct PeerPair : ::testing::Test {
  // The ends, the link, libusrsctp and OpenSSL read the real clock, unless a test calls
  // simulate_time() first. Declared first, so that it outlives whatever the worker still runs.
  std::optional<SimulatedClock> clock;
  std::unique_ptr<Runtime> runtime = Runtime::build({"rtc pair", kThreadStackSize, {}}).value();
  std::shared_ptr<Link> link = std::make_shared<Link>(*runtime);
  Now now = Clock::now;
  Certificate our_certificate = Certificate::generate().value();
  Certificate their_certificate = Certificate::generate().value();
  PeerConnectionImpl::Options our_options;
  std::shared_ptr<PeerConnectionImpl> ours, theirs;
  Events events;
  std::vector<std::shared_ptr<DataChannel>> announced;  // ours, as announced (see announce())

  std::shared_ptr<PeerConnectionImpl> make(int side, const Certificate& certificate,
                                           PeerConnectionImpl::Options options) {
    options.now = now;
    options.make_ice = [link = link, side](IceTransport::Callbacks callbacks) -> Result<std::unique_ptr<IceTransport>> {
      return std::unique_ptr<IceTransport>(std::make_unique<LinkEnd>(link, side, std::move(callbacks)));
    };
    auto pc = std::make_shared<PeerConnectionImpl>(*runtime, certificate, std::move(options));
    EXPECT_TRUE(pc->start());
    pc->on_state_change([this, side](PeerConnectionState state) {
      events.add((side == 0 ? "ours " : "theirs ") + std::string(to_string(state)));
    });
    return pc;
  }
  void simulate_time() {
    ASSERT_FALSE(ours || theirs) << "before the ends are made";
    clock.emplace();
    now = [this] { return clock->now(); };
    link->now = now;
  }
  // Creates a channel and watches it as "<side> <label>" in one worker task, so that no event
  // can come before its callbacks are in place.
  std::shared_ptr<DataChannel> channel_on(PeerConnectionImpl& pc, const std::string& label,
                                          DataChannelInit init = {}) {
    return runtime->invoke([&] {
      auto channel = pc.create_data_channel(label, init).value();
      watch(channel, events, (&pc == ours.get() ? "ours " : "theirs ") + label);
      return channel;
    });
  }
  void make_ours() { ours = make(0, our_certificate, our_options); }
  // Applies both descriptions (making either end first if need be, `ours` with our_options).
  void connect() {
    if (!ours) make_ours();
    if (!theirs) theirs = make(1, their_certificate, {});
    ASSERT_TRUE(ours->set_remote_description({SdpType::Offer, offer_from(their_certificate, "end1", "actpass")}));
    ASSERT_TRUE(theirs->set_remote_description({SdpType::Offer, offer_from(our_certificate, "end0", "active")}));
    for (auto& pc : {ours, theirs}) ASSERT_TRUE(pc->set_local_description(pc->create_answer().value()));
    ASSERT_TRUE(events.wait_for("ours connected"));
    ASSERT_TRUE(events.wait_for("theirs connected"));
  }
  // A channel `theirs` opens toward us, and our side of it as announced, both watched.
  struct Opened {
    std::shared_ptr<DataChannel> theirs, ours;
  };
  Opened open_from_theirs(const std::string& label) {
    auto channel = channel_on(*theirs, label);
    EXPECT_TRUE(events.wait_for("ours announced " + label));
    EXPECT_TRUE(events.wait_for("theirs " + label + " open"));
    return {channel, announced.empty() ? nullptr : announced.back()};
  }
  // Channels announced to `ours` are watched as "ours <label>" and kept in `announced`.
  void announce() {
    ours->on_data_channel([this](std::shared_ptr<DataChannel> channel) {
      watch(channel, events, "ours " + channel->label());
      announced.push_back(channel);
      events.add("ours announced " + channel->label());
    });
  }
  // Simulated time: moves it on by `span` in steps of `step` at most, running both ends' timers
  // after each step (and `each_step` before them), and lets what they send meanwhile arrive.
  void run_for(Clock::duration span, Clock::duration step, const std::function<void()>& each_step = {}) {
    for (Clock::duration left = span; left > Clock::duration::zero(); left -= std::min(step, left)) {
      clock->advance(std::min(step, left));
      runtime->invoke([&] {
        if (each_step) each_step();
        ours->handle_tick();
        theirs->handle_tick();
      });
      while (link->in_flight > 0) runtime->invoke([] {});
    }
  }
  // When `ours` last got a datagram over the link.
  Clock::time_point last_heard() {
    return runtime->invoke([&] { return link->last_delivered[0]; });
  }
  void TearDown() override {
    ours.reset();
    theirs.reset();
  }
};

TEST_F(PeerPair, ChannelsOpenBothWaysWithStreamIdsByDtlsRole) {
  // A channel made before the offer waits for the association; one made later opens at once.
  make_ours();
  auto first = channel_on(*ours, "first");
  connect();
  ASSERT_TRUE(events.wait_for("ours first open"));
  DataChannelInit unordered;
  unordered.ordered = false;
  auto second = channel_on(*ours, "second", unordered);
  ASSERT_TRUE(events.wait_for("ours second open"));
  EXPECT_EQ(first->id(), 0);  // the DTLS client takes even ids
  EXPECT_EQ(second->id(), 2);

  // Channels announced before anyone listens are held and handed over on registration.
  auto theirs_channel = channel_on(*theirs, "from them");
  ASSERT_TRUE(events.wait_for("theirs from them open"));
  announce();
  ASSERT_TRUE(events.wait_for("ours announced from them"));
  EXPECT_EQ(theirs_channel->id() % 2, 1) << "the DTLS server takes odd ids";
  theirs->on_data_channel([this](std::shared_ptr<DataChannel> channel) {
    watch(channel, events, "theirs " + channel->label());
  });

  ASSERT_TRUE(first->send(bytes_of("one")));
  ASSERT_TRUE(second->send(bytes_of("two")));
  ASSERT_TRUE(theirs_channel->send(bytes_of("three")));
  ASSERT_TRUE(theirs_channel->send({}));  // an empty message goes as one zero byte, arrives empty
  EXPECT_TRUE(events.wait_for("theirs first got one"));
  EXPECT_TRUE(events.wait_for("theirs second got two"));
  EXPECT_TRUE(events.wait_for("ours from them got three"));
  EXPECT_TRUE(events.wait_for("ours from them got "));
}

// Small messages sent as one batch share a packet and reach the handler together: every one,
// once, in order per channel; also a batch after one already handed over, and batches with
// another channel's message between them.
TEST_F(PeerPair, MessagesSharingAPacketArriveEachOnceInOrder) {
  make_ours();
  announce();
  connect();
  auto a = open_from_theirs("a").theirs;
  auto b = open_from_theirs("b").theirs;

  auto send_batch = [](const std::shared_ptr<DataChannel>& channel, int first, int count) {
    std::vector<std::vector<std::byte>> payloads;
    for (int i = first; i < first + count; ++i) payloads.push_back(bytes_of(std::to_string(i)));
    std::vector<std::span<const std::byte>> spans(payloads.begin(), payloads.end());
    ASSERT_TRUE(channel->send_batch(spans));
  };
  send_batch(a, 0, 10);
  ASSERT_TRUE(events.wait_for("ours a got 9"));
  send_batch(a, 10, 10);
  send_batch(b, 100, 1);
  send_batch(a, 20, 10);
  ASSERT_TRUE(events.wait_for("ours a got 29"));
  ASSERT_TRUE(events.wait_for("ours b got 100"));

  std::vector<std::string> expected;
  for (int i = 0; i < 30; ++i) expected.push_back("ours a got " + std::to_string(i));
  EXPECT_EQ(events.starting_with("ours a got "), expected);
  EXPECT_EQ(events.starting_with("ours b got "), std::vector<std::string>{"ours b got 100"});
}

TEST_F(PeerPair, ClosingEitherEndClosesBothAndFreesTheStream) {
  connect();
  announce();
  theirs->on_data_channel([this](std::shared_ptr<DataChannel> channel) {
    watch(channel, events, "theirs " + channel->label());
  });
  auto mine = channel_on(*ours, "mine");
  ASSERT_TRUE(events.wait_for("ours mine open"));
  auto opened = open_from_theirs("yours");

  ASSERT_TRUE(mine->close());
  EXPECT_TRUE(events.wait_for("ours mine close"));
  EXPECT_TRUE(events.wait_for("theirs mine close")) << "our reset closes their side";
  EXPECT_FALSE(mine->send(bytes_of("late")));

  ASSERT_TRUE(opened.theirs->close());
  EXPECT_TRUE(events.wait_for("theirs yours close"));
  EXPECT_TRUE(events.wait_for("ours yours close")) << "their reset closes ours in turn";

  // Both streams are free again: a new channel on each side opens and carries data.
  auto again = channel_on(*ours, "again");
  ASSERT_TRUE(events.wait_for("ours again open"));
  ASSERT_TRUE(again->send(bytes_of("x")));
  EXPECT_TRUE(events.wait_for("theirs again got x"));
  EXPECT_EQ(events.count("ours mine close"), 1);
}

TEST_F(PeerPair, RemoteChannelsPastTheBoundAreRefusedWhileServedOnesGoOn) {
  our_options.max_remote_channels = 2;
  connect();
  announce();
  auto first = open_from_theirs("r1");
  open_from_theirs("r2");

  auto refused = channel_on(*theirs, "r3");
  EXPECT_TRUE(events.wait_for("theirs r3 close")) << "its stream is reset";
  EXPECT_EQ(events.count("theirs r3 open"), 0);
  EXPECT_EQ(events.count("ours announced r3"), 0);

  ASSERT_TRUE(first.theirs->send(bytes_of("still served")));
  EXPECT_TRUE(events.wait_for("ours r1 got still served"));
  EXPECT_EQ(ours->state(), PeerConnectionState::Connected);

  // A closed channel counts until its user lets go of it: whatever serves it may still run.
  ASSERT_TRUE(first.theirs->close());
  ASSERT_TRUE(events.wait_for("ours r1 close"));
  channel_on(*theirs, "r4");
  EXPECT_TRUE(events.wait_for("theirs r4 close")) << "r1 is still held";
  EXPECT_EQ(events.count("ours announced r4"), 0);

  // Once released there is room again.
  first = {};
  std::erase_if(announced, [](const auto& channel) { return channel->label() == "r1"; });
  open_from_theirs("r5");
}

TEST_F(PeerPair, SilenceDisconnectsAndWakesABlockedSender) {
  our_options.silence_limit = 1500ms;  // past the first question (ask_after)
  connect();
  announce();
  auto opened = open_from_theirs("data");
  ASSERT_NE(opened.ours, nullptr);

  // Nothing comes back any more: our sends fill the SCTP send buffer and block, until the
  // silence ends the connection and wakes the sender.
  link->cut[0] = true;
  link->cut[1] = true;
  std::atomic<bool> failed{false};
  std::thread sender([&] {
    std::vector<std::byte> message(60000, std::byte{1});
    for (int i = 0; i < 1000 && !failed; ++i) failed = !opened.ours->send(message).ok();
  });
  EXPECT_TRUE(events.wait_for("ours disconnected"));
  EXPECT_TRUE(events.wait_for("ours data close"));
  sender.join();
  EXPECT_TRUE(failed) << "the blocked sender returns with an error";
}

// A flood goes out while everything is lost both ways for 3.5 s, so our retransmission timer
// backs off past the silence limit. Then the path is whole again, and the far end, which asks
// nothing of its own, stays silent until asked: only our questions keep the connection, and
// the flood goes on within the capped time-out. usrsctp's own heartbeats come at random times
// and back the time-out off or answer for us by chance, so one outage may hide a fault that
// shows in most: the test takes three in a row.
TEST_F(PeerPair, AnOutageShorterThanTheSilenceLimitKeepsTheConnectionAndEveryMessage) {
  simulate_time();
  PeerConnectionImpl::Options never_asks;
  never_asks.ask_after = never_asks.silence_limit = 1h;
  theirs = make(1, their_certificate, never_asks);
  make_ours();
  announce();
  connect();
  auto opened = open_from_theirs("data");
  ASSERT_NE(opened.ours, nullptr);
  run_for(1s, 10ms);

  constexpr int kMessages = 400;  // each outage
  for (int outage = 0; outage < 3; ++outage) {
    SCOPED_TRACE(testing::Message() << "outage " << outage);
    link->cut[0] = link->cut[1] = true;
    for (int i = outage * kMessages; i < (outage + 1) * kMessages; ++i) {
      auto message = bytes_of(std::to_string(i));
      message.resize(1200, std::byte{'.'});
      ASSERT_TRUE(opened.ours->send(message));
    }
    run_for(3500ms, 10ms);
    link->cut[0] = link->cut[1] = false;
    // The data moves again once the backed-off retransmission timer runs out, however long ago
    // the far end was heard.
    run_for(SctpTransport::kMaxRetransmissionTimeout + 500ms, 10ms);

    ASSERT_EQ(ours->state(), PeerConnectionState::Connected);
    ASSERT_EQ(events.count("ours disconnected"), 0);
    auto got = events.starting_with("theirs data got ");
    ASSERT_EQ(got.size(), std::size_t((outage + 1) * kMessages));
    for (int i = 0; i < (outage + 1) * kMessages; ++i)
      ASSERT_TRUE(got[i].starts_with("theirs data got " + std::to_string(i) + ".")) << got[i];
  }
}

// A remote that vanishes is asked, and called gone once it has been silent for the limit: not
// a tick before, at the first tick after.
TEST_F(PeerPair, AVanishedPeerIsAskedThenCalledGoneAtTheSilenceLimit) {
  simulate_time();
  connect();
  run_for(1s, 10ms);
  link->cut[1] = true;
  const auto heard = last_heard();
  const int sent_before = link->sent[0];
  run_for(heard + our_options.silence_limit - clock->now(), 10ms);
  EXPECT_EQ(ours->state(), PeerConnectionState::Connected);
  EXPECT_GE(link->sent[0] - sent_before, 8) << "asked every half second from the first second on";
  run_for(10ms, 10ms);
  EXPECT_EQ(ours->state(), PeerConnectionState::Disconnected);
  EXPECT_TRUE(events.wait_for("ours disconnected"));
}

// Until the association is up there is nothing to ask with: silence alone does not end the
// connection, the association's own set-up limit does.
TEST_F(PeerPair, WithoutAnAssociationOnlyTheSetUpLimitEndsTheConnection) {
  simulate_time();
  our_options.association_setup_limit = 10s;  // short of the consent lifetime
  link->drop_application_data = true;
  connect();
  run_for(our_options.association_setup_limit, 10ms);
  EXPECT_EQ(ours->state(), PeerConnectionState::Connected);
  run_for(10ms, 10ms);
  EXPECT_EQ(ours->state(), PeerConnectionState::Failed);
  EXPECT_TRUE(events.wait_for("ours failed"));
  EXPECT_EQ(events.count("ours disconnected"), 0);
}

TEST_F(PeerPair, ConsentLapsesWithoutAuthenticatedTrafficAndNothingMoreGoesOut) {
  simulate_time();
  connect();
  auto mine = channel_on(*ours, "mine");
  ASSERT_TRUE(events.wait_for("ours mine open"));
  run_for(1s, 10ms);  // delayed acknowledgements and the like are out of the way
  const auto quiet = last_heard();

  run_for(3s, 10ms);
  const auto heartbeat = last_heard();
  ASSERT_GT(heartbeat, quiet) << "a heartbeat went both ways";

  // Their DTLS traffic stops reaching us, but other datagrams (no DTLS records) still come:
  // the path looks alive, yet nothing proves the remote still wants our traffic. A message of
  // ours stays unacknowledged, so SCTP keeps retransmitting it.
  link->cut[1] = true;
  ASSERT_TRUE(mine->send(bytes_of("unanswered")));
  auto noise = [&] {
    std::vector<std::byte> stun(20, std::byte{0});
    Link::deliver(*link, 0, stun);
  };
  const auto lifetime = our_options.consent_lifetime;
  run_for(heartbeat + lifetime - clock->now(), 10ms, noise);
  EXPECT_EQ(ours->state(), PeerConnectionState::Connected) << "the heartbeat renewed consent";
  run_for(1ms, 1ms, noise);
  EXPECT_EQ(ours->state(), PeerConnectionState::Failed) << "for its lifetime, not a millisecond longer";
  EXPECT_TRUE(events.wait_for("ours failed"));
  EXPECT_EQ(events.count("ours disconnected"), 0) << "the noise kept the path from falling silent";

  int sent = link->sent[0];
  run_for(lifetime, 10ms, noise);  // retransmissions due all along
  EXPECT_EQ(link->sent[0], sent) << "nothing leaves once consent is gone";
}

}  // namespace
}  // namespace corvane::rtc
