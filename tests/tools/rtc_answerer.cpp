// Test driver for the WebRTC stack, using only its public API: reads an offer (base64 of
// {"type":"offer","sdp":...}) as one line from stdin, prints the answer the same way, then
// prints events as JSON lines and echoes every message it receives on the same channel.
//
//   rtc_answerer [--pin ADDRESS:PORT] [--ice-server URL [--user U --pass P]]... [--no-echo]
//                [--count-only | --summary]
//
// Every message is tallied per channel; without --count-only or --summary each one is also
// reported as an event. --summary checks burst payloads as well (sequence numbers, zero bodies).
// Commands on later stdin lines: "close-data", "flood LABEL COUNT SIZE", "slow LABEL MICROSECONDS",
// "stats" (one event per channel, then "stats_done"). It ends when standard input reaches its end.
#include <openssl/evp.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <iostream>
#include <map>
#include <sstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "event_output.h"
#include "message_tally.h"
#include "rtc/peer_connection.h"
#include "support/log.h"
#include "support/runtime.h"

using namespace corvane;
using nlohmann::json;

namespace {

// A function-local static, built on first use and destroyed after main returns, so its destructor
// still writes whatever is queued or held when the program ends.
tools::EventOutput& output() {
  static tools::EventOutput lines;
  return lines;
}

// Every event is one JSON object dumped on one line; until the answer is printed, these lines are
// held back by EventOutput.
void emit(const json& event) { output().emit(event.dump()); }

// EVP_EncodeBlock writes four characters per three input bytes, rounded up, plus a terminating
// NUL, hence the extra byte; its return value excludes the NUL. Example: 5 bytes give room for 9,
// and n = 8.
std::string base64_encode(const std::string& text) {
  std::string out(4 * ((text.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

// Only whole four-character groups are accepted, so a line whose padding was stripped is refused.
std::optional<std::string> base64_decode(const std::string& text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::string out(text.size() / 4 * 3 + 1, '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  if (n < 0) return std::nullopt;
  // EVP_DecodeBlock counts three bytes per group even for the padded last one, so each trailing
  // '=' is taken off: "YQ==" gives n = 3, minus 2, which is one byte.
  std::size_t padding = 0;
  if (!text.empty() && text.back() == '=') ++padding;
  if (text.size() > 1 && text[text.size() - 2] == '=') ++padding;
  out.resize(static_cast<std::size_t>(n) - padding);
  return out;
}

// Echoes happen off the worker: send() must not run there.
class Echoer {
 public:
  Echoer() : thread_([this] { run(); }) {}
  ~Echoer() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    ready_.notify_all();
    thread_.join();
  }
  void push(std::shared_ptr<rtc::DataChannel> channel, std::shared_ptr<tools::MessageTally> tally,
            std::vector<std::byte> message) {
    {
      std::lock_guard lock(mutex_);
      queue_.push_back({std::move(channel), std::move(tally), std::move(message)});
    }
    ready_.notify_one();
  }

 private:
  void run() {
    std::unique_lock lock(mutex_);
    for (;;) {
      ready_.wait(lock, [&] { return stop_ || !queue_.empty(); });
      // Once stop_ is set the thread returns at once, and echoes still queued are not sent.
      if (stop_) return;
      // Each echo holds shared owners of its channel and tally, so both stay alive until send()
      // returns.
      auto [channel, tally, message] = std::move(queue_.front());
      queue_.pop_front();
      // The lock is released around send() so that push(), called from the stack's worker, never
      // waits on a send.
      lock.unlock();
      auto sent = channel->send(message);
      if (sent)
        tally->add_echo();
      else
        emit({{"event", "send_error"}, {"label", channel->label()}, {"error", sent.error().message}});
      lock.lock();
    }
  }
  std::mutex mutex_;
  std::condition_variable ready_;
  struct Echo {
    std::shared_ptr<rtc::DataChannel> channel;
    std::shared_ptr<tools::MessageTally> tally;
    std::vector<std::byte> message;
  };
  std::deque<Echo> queue_;
  bool stop_ = false;
  std::thread thread_;
};

std::mutex channels_mutex;
// Weak references: this map does not keep a remote channel alive, and commands lock an entry
// before using it.
std::map<std::string, std::weak_ptr<rtc::DataChannel>> remote_channels;

// Entries are keyed by label; a later channel with the same label replaces the earlier entries.
std::map<std::string, std::shared_ptr<tools::MessageTally>> tallies;  // under channels_mutex
// "slow LABEL MICROSECONDS": that channel's message callback then takes this long, on the stack's
// worker, as a slow application's would.
std::map<std::string, std::shared_ptr<std::atomic<int>>> delays;  // under channels_mutex

// Sends `count` messages of `size` bytes (a 4-byte big-endian sequence number first) as fast as
// send() returns, from a thread of its own; reports how many went and the longest single wait.
void flood(std::shared_ptr<rtc::DataChannel> channel, std::size_t count, std::size_t size) {
  // The thread is detached and holds its own copy of the channel pointer, so the channel stays
  // alive until the flood ends; the result arrives only as the flood_done event.
  std::thread([channel, count, size] {
    // At least four bytes, so the sequence number always fits, though only the first `size` bytes
    // are sent.
    std::vector<std::byte> message(std::max<std::size_t>(size, 4));
    std::size_t sent = 0;
    double longest_ms = 0;
    std::string error;
    auto started = std::chrono::steady_clock::now();
    for (; sent < count; ++sent) {
      // The low 32 bits of the count so far, big-endian: message 258 starts 00 00 01 02, which is
      // what MessageTally reads back.
      for (int i = 0; i < 4; ++i) message[i] = std::byte((sent >> (24 - 8 * i)) & 0xff);
      auto before = std::chrono::steady_clock::now();
      auto result = channel->send(std::span<const std::byte>(message.data(), size));
      longest_ms = std::max(longest_ms,
                            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - before).count());
      // The first failed send ends the flood, and `sent` then counts only the messages accepted
      // before it.
      if (!result) {
        error = result.error().message;
        break;
      }
    }
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    emit({{"event", "flood_done"}, {"label", channel->label()}, {"sent", sent}, {"error", error},
          {"longest_wait_ms", longest_ms}, {"seconds", seconds}});
  }).detach();
}

int usage() {
  std::cerr << "usage: rtc_answerer [--pin ADDRESS:PORT] [--ice-server URL [--user U] [--pass P]]... "
               "[--no-echo] [--count-only | --summary]\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  log::init_logging();
  rtc::PeerConnectionConfiguration configuration;
  bool echo = true;
  bool count_only = false;
  bool summary = false;
  std::vector<std::string> args(argv + 1, argv + argc);
  for (std::size_t i = 0; i < args.size(); ++i) {
    // Takes the next argument as the option's value and advances i past it; at the end of the list
    // it yields nothing, and the caller prints usage.
    auto value = [&]() -> std::optional<std::string> {
      if (i + 1 >= args.size()) return std::nullopt;
      return args[++i];
    };
    if (args[i] == "--pin") {
      auto v = value();
      if (!v) return usage();
      // The last colon splits host and port, so an IPv6 host keeps its own colons: "[::1]:5000"
      // gives host "::1" once the brackets are stripped, and port 5000.
      auto colon = v->rfind(':');
      if (colon == std::string::npos) return usage();
      std::string host = v->substr(0, colon);
      if (host.size() > 1 && host.front() == '[') host = host.substr(1, host.size() - 2);
      configuration.host_candidate_address = host;
      configuration.host_candidate_port = static_cast<std::uint16_t>(std::stoi(v->substr(colon + 1)));
    } else if (args[i] == "--ice-server") {
      auto v = value();
      if (!v) return usage();
      configuration.ice_servers.push_back({{*v}, "", ""});
    } else if (args[i] == "--user" || args[i] == "--pass") {
      auto v = value();
      // --user and --pass fill in the most recent --ice-server, so they must follow one. value()
      // has already moved i onto the value, so args[i - 1] is the option itself.
      if (!v || configuration.ice_servers.empty()) return usage();
      (args[i - 1] == "--user" ? configuration.ice_servers.back().username
                               : configuration.ice_servers.back().credential) = *v;
    } else if (args[i] == "--no-echo") {
      echo = false;
    } else if (args[i] == "--count-only") {
      count_only = true;
    } else if (args[i] == "--summary") {
      summary = true;
    } else {
      return usage();
    }
  }

  auto runtime = Runtime::build({"runtime: main", kThreadStackSize, {}});
  if (!runtime) {
    std::cerr << "runtime: " << runtime.error().message << "\n";
    return 1;
  }
  // The echo thread starts before the peer connection exists and is stopped explicitly at the end
  // of input, while the connection is still in scope.
  auto echoer = std::make_unique<Echoer>();
  {
    auto created = rtc::PeerConnection::create(configuration, *runtime.value());
    if (!created) {
      emit({{"event", "error"}, {"step", "create"}, {"error", created.error().message}});
      return 1;
    }
    auto pc = created.value();
    pc->on_state_change([](rtc::PeerConnectionState state) {
      emit({{"event", "state"}, {"state", std::string(rtc::to_string(state))}});
    });
    Echoer* echo_to = echo ? echoer.get() : nullptr;
    // --count-only and --summary both suppress the per-message event; only --summary also turns on
    // burst checking in each channel's tally.
    bool each_message = !count_only && !summary;
    pc->on_data_channel([echo_to, each_message, summary](std::shared_ptr<rtc::DataChannel> channel) {
      emit({{"event", "channel"}, {"label", channel->label()}, {"id", channel->id()},
            {"protocol", channel->protocol()}, {"ordered", channel->ordered()}});
      // Each remote channel gets its own tally and delay, shared between the maps the commands
      // read and this channel's callbacks.
      auto tally = std::make_shared<tools::MessageTally>(summary);
      auto delay = std::make_shared<std::atomic<int>>(0);
      {
        std::lock_guard lock(channels_mutex);
        remote_channels[channel->label()] = channel;
        tallies[channel->label()] = tally;
        delays[channel->label()] = delay;
      }
      // The callbacks capture only a weak reference, so they do not themselves keep the channel
      // alive.
      std::weak_ptr<rtc::DataChannel> weak = channel;
      channel->on_close([label = channel->label()] { emit({{"event", "close"}, {"label", label}}); });
      channel->on_open([label = channel->label(), id = channel->id()] {
        emit({{"event", "open"}, {"label", label}, {"id", id}});
      });
      channel->on_message([weak, echo_to, each_message, tally, delay, label = channel->label()](
                              std::span<const std::byte> m, bool text) {
        // The tally is updated first, before any delay, so stats counts a message even while a
        // slow callback is still asleep.
        tally->add(m);
        // Relaxed order is enough here: the delay is a lone value, read once per message and set
        // by a "slow" command from the input thread.
        if (int us = delay->load(std::memory_order_relaxed)) std::this_thread::sleep_for(std::chrono::microseconds(us));
        if (each_message) emit({{"event", "message"}, {"label", label}, {"size", m.size()}, {"text", text}});
        // The echo thread sends after this callback returns, so it gets its own copy of the bytes;
        // a channel that is already gone is skipped.
        if (auto c = weak.lock(); c && echo_to) echo_to->push(c, tally, {m.begin(), m.end()});
      });
    });

    rtc::DataChannelInit init;
    init.ordered = false;
    init.protocol = "raw";
    auto own = pc->create_data_channel("data", init);
    if (!own) {
      emit({{"event", "error"}, {"step", "channel"}, {"error", own.error().message}});
      return 1;
    }
    own.value()->on_open([] { emit({{"event", "open"}, {"label", "data"}, {"own", true}}); });
    own.value()->on_close([] { emit({{"event", "close"}, {"label", "data"}, {"own", true}}); });

    std::string line;
    if (!std::getline(std::cin, line)) return 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    auto decoded = base64_decode(line);
    if (!decoded) {
      emit({{"event", "error"}, {"step", "decode"}, {"error", "bad base64"}});
      return 1;
    }
    json offer_json = json::parse(*decoded, nullptr, false);
    if (offer_json.is_discarded() || !offer_json.contains("sdp")) {
      emit({{"event", "error"}, {"step", "decode"}, {"error", "bad JSON"}});
      return 1;
    }
    rtc::SessionDescription offer{rtc::SdpType::Offer, offer_json["sdp"].get<std::string>()};
    auto applied = pc->set_remote_description(offer);
    if (!applied) {
      emit({{"event", "error"}, {"step", "remote"}, {"error", applied.error().message}});
      return 1;
    }
    auto answer = pc->create_answer();
    if (!answer) {
      emit({{"event", "error"}, {"step", "answer"}, {"error", answer.error().message}});
      return 1;
    }
    // The gathering future is taken before the local description is set and awaited after it, so
    // the answer printed below carries all gathered candidates rather than trickling them.
    auto gathered = pc->gathering_complete();
    auto local = pc->set_local_description(answer.value());
    if (!local) {
      emit({{"event", "error"}, {"step", "local"}, {"error", local.error().message}});
      return 1;
    }
    gathered.wait();
    auto description = pc->local_description();
    if (!description) {
      emit({{"event", "error"}, {"step", "local_description"}, {"error", "none"}});
      return 1;
    }
    json answer_json = {{"type", "answer"}, {"sdp", description->sdp}};
    // From here on, held events go out right after the answer, so the test reads the answer as the
    // first line.
    output().emit_answer(base64_encode(answer_json.dump()));
    // Commands: "close-data", "flood LABEL COUNT SIZE", "slow LABEL MICROSECONDS", "stats".
    while (std::getline(std::cin, line)) {
      std::istringstream words(line);
      std::string command, label;
      // Only the first word picks the command; unknown commands and empty lines are ignored.
      words >> command;
      if (command == "stats") {
        std::lock_guard lock(channels_mutex);
        // The channel lock is held while every tally is summarized, so no channel is added midway
        // and stats_done follows the last stats event.
        for (const auto& [name, tally] : tallies) {
          json event = tally->summary();
          event["event"] = "stats";
          event["label"] = name;
          emit(event);
        }
        emit({{"event", "stats_done"}});
      } else if (command == "slow") {
        int us = 0;
        words >> label >> us;
        std::lock_guard lock(channels_mutex);
        if (auto it = delays.find(label); it != delays.end()) it->second->store(us);
        else emit({{"event", "error"}, {"step", "slow"}, {"error", "no channel " + label}});
      } else if (command == "close-data") {
        (void)own.value()->close();
      } else if (command == "flood") {
        std::size_t count = 0, size = 0;
        words >> label >> count >> size;
        std::shared_ptr<rtc::DataChannel> channel;
        {
          std::lock_guard lock(channels_mutex);
          // lock() yields null if the channel has already been destroyed, which is reported like
          // an unknown label.
          if (auto it = remote_channels.find(label); it != remote_channels.end()) channel = it->second.lock();
        }
        if (channel) flood(channel, count, size);
        else emit({{"event", "error"}, {"step", "flood"}, {"error", "no channel " + label}});
      }
    }
    echoer.reset();
  }
  return 0;
}
