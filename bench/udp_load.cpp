// UDP load generator and meter for the relay benchmark. Python cannot send, receive and time
// datagrams fast enough to measure a relay that handles tens of thousands per second.
//
//   udp_load MODE [--fd N | --bind HOST:PORT] [--peer HOST:PORT] [--count N] [--size BYTES]
//            [--rate PER_SECOND] [--duration SECONDS] [--idle MS] [--timeout MS]
//
// Modes (each bounded in count and time; one JSON line on stdout at the end):
//   echo   send every datagram back to its sender until --duration has passed
//   sink   count datagrams until --count unique ones came, --idle ms passed without one after the
//          first, or --duration ran out; reports loss and duplicates by sequence number
//   blast  send --count datagrams of --size bytes to --peer, paced at --rate (0: as fast as
//          possible)
//   ping   send --count datagrams one at a time, each waiting up to --timeout ms for its echo;
//          reports round-trip percentiles (extra copies of a reply are counted and skipped)
//
// Payloads start with a 4-byte big-endian sequence number and an 8-byte send time (monotonic
// ns), the rest zero. --fd uses an already bound socket handed over by the caller (the relay's
// UDP service must keep one socket for the whole run). "ready PORT" is printed on stdout once
// the socket is bound (and, for sink and echo, emptied of anything stale).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace {

constexpr std::size_t kMaxDatagram = 65536;
constexpr std::size_t kHeader = 12;

std::int64_t now_ns() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

[[noreturn]] void die(const std::string& text) {
  std::fprintf(stderr, "udp_load: %s\n", text.c_str());
  std::exit(2);
}

struct Options {
  std::string mode;
  int fd = -1;
  std::optional<sockaddr_in> bind_address;
  std::optional<sockaddr_in> peer;
  std::uint64_t count = 1000;
  std::size_t size = 100;
  double rate = 0;
  double duration = 10;
  int idle_ms = 1000;
  int timeout_ms = 1000;
};

sockaddr_in parse_address(const std::string& text) {
  const auto colon = text.rfind(':');
  if (colon == std::string::npos) die("address without port: " + text);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(std::stoi(text.substr(colon + 1))));
  if (inet_pton(AF_INET, text.substr(0, colon).c_str(), &address.sin_addr) != 1)
    die("not an IPv4 address: " + text);
  return address;
}

Options parse(int argc, char** argv) {
  if (argc < 2) die("usage: udp_load echo|sink|blast|ping [options]");
  Options o;
  o.mode = argv[1];
  for (int i = 2; i < argc; ++i) {
    const std::string key = argv[i];
    if (i + 1 >= argc) die("missing value for " + key);
    const std::string value = argv[++i];
    if (key == "--fd") o.fd = std::stoi(value);
    else if (key == "--bind") o.bind_address = parse_address(value);
    else if (key == "--peer") o.peer = parse_address(value);
    else if (key == "--count") o.count = std::stoull(value);
    else if (key == "--size") o.size = std::stoul(value);
    else if (key == "--rate") o.rate = std::stod(value);
    else if (key == "--duration") o.duration = std::stod(value);
    else if (key == "--idle") o.idle_ms = std::stoi(value);
    else if (key == "--timeout") o.timeout_ms = std::stoi(value);
    else die("unknown option " + key);
  }
  if (o.size < kHeader || o.size > kMaxDatagram) die("size must lie between 12 and 65536");
  return o;
}

int open_socket(const Options& o) {
  if (o.fd >= 0) return o.fd;
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) die(std::string("socket: ") + std::strerror(errno));
  // Large buffers so that the meter, not the kernel queue, is what a burst measures.
  const int buffer = 8 << 20;
  (void)setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &buffer, sizeof buffer);
  (void)setsockopt(fd, SOL_SOCKET, SO_SNDBUFFORCE, &buffer, sizeof buffer);
  if (o.bind_address) {
    if (bind(fd, reinterpret_cast<const sockaddr*>(&*o.bind_address), sizeof(sockaddr_in)) != 0)
      die(std::string("bind: ") + std::strerror(errno));
  }
  return fd;
}

void put_header(std::vector<std::byte>& payload, std::uint32_t sequence, std::int64_t sent_ns) {
  const std::uint32_t be = htonl(sequence);
  std::memcpy(payload.data(), &be, 4);
  std::memcpy(payload.data() + 4, &sent_ns, 8);
}

std::uint32_t sequence_of(const std::byte* data) {
  std::uint32_t be = 0;
  std::memcpy(&be, data, 4);
  return ntohl(be);
}

std::int64_t sent_time_of(const std::byte* data) {
  std::int64_t t = 0;
  std::memcpy(&t, data + 4, 8);
  return t;
}

// Waits up to `ms` for the socket to become readable.
bool readable(int fd, int ms) {
  pollfd p{fd, POLLIN, 0};
  return poll(&p, 1, std::max(ms, 0)) > 0;
}

void drain(int fd) {
  std::byte buffer[kMaxDatagram];
  while (recv(fd, buffer, sizeof buffer, MSG_DONTWAIT) >= 0) {
  }
}

int run_echo(const Options& o, int fd) {
  std::vector<std::byte> buffer(kMaxDatagram);
  const std::int64_t end = now_ns() + static_cast<std::int64_t>(o.duration * 1e9);
  std::uint64_t echoed = 0;
  while (now_ns() < end) {
    if (!readable(fd, 100)) continue;
    sockaddr_in from{};
    socklen_t length = sizeof from;
    const ssize_t n = recvfrom(fd, buffer.data(), buffer.size(), MSG_DONTWAIT,
                               reinterpret_cast<sockaddr*>(&from), &length);
    if (n < 0) continue;
    if (sendto(fd, buffer.data(), static_cast<std::size_t>(n), 0, reinterpret_cast<sockaddr*>(&from),
               length) == n)
      ++echoed;
  }
  std::printf("{\"echoed\": %llu}\n", static_cast<unsigned long long>(echoed));
  return 0;
}

int run_sink(const Options& o, int fd) {
  std::vector<std::byte> buffer(kMaxDatagram);
  std::vector<std::uint8_t> seen(o.count, 0);
  std::uint64_t datagrams = 0, bytes = 0, unique = 0, duplicates = 0, foreign = 0;
  std::int64_t first = 0, last = 0;
  const std::int64_t start = now_ns();
  const std::int64_t end = start + static_cast<std::int64_t>(o.duration * 1e9);
  while (unique < o.count) {
    const std::int64_t now = now_ns();
    if (now >= end) break;
    std::int64_t wait_ns = end - now;
    if (datagrams > 0) wait_ns = std::min<std::int64_t>(wait_ns, last + o.idle_ms * 1'000'000LL - now);
    if (wait_ns <= 0) break;
    if (!readable(fd, static_cast<int>(wait_ns / 1'000'000) + 1)) continue;
    // Take everything that is queued before looking at the clock again.
    while (true) {
      const ssize_t n = recv(fd, buffer.data(), buffer.size(), MSG_DONTWAIT);
      if (n < 0) break;
      last = now_ns();
      if (datagrams++ == 0) first = last;
      bytes += static_cast<std::uint64_t>(n);
      if (static_cast<std::size_t>(n) < 4) {
        ++foreign;
        continue;
      }
      const std::uint32_t sequence = sequence_of(buffer.data());
      if (sequence >= o.count) {
        ++foreign;
      } else if (seen[sequence]) {
        ++duplicates;
      } else {
        seen[sequence] = 1;
        ++unique;
      }
    }
  }
  const double span = datagrams > 1 ? static_cast<double>(last - first) / 1e9 : 0.0;
  std::printf(
      "{\"datagrams\": %llu, \"bytes\": %llu, \"unique\": %llu, \"duplicates\": %llu, "
      "\"foreign\": %llu, \"expected\": %llu, \"span_s\": %.6f}\n",
      static_cast<unsigned long long>(datagrams), static_cast<unsigned long long>(bytes),
      static_cast<unsigned long long>(unique), static_cast<unsigned long long>(duplicates),
      static_cast<unsigned long long>(foreign), static_cast<unsigned long long>(o.count), span);
  return 0;
}

int run_blast(const Options& o, int fd) {
  if (!o.peer) die("blast needs --peer");
  std::vector<std::byte> payload(o.size, std::byte{0});
  const std::int64_t start = now_ns();
  const std::int64_t end = start + static_cast<std::int64_t>(o.duration * 1e9);
  std::uint64_t sent = 0, errors = 0;
  while (sent < o.count) {
    const std::int64_t now = now_ns();
    if (now >= end) break;
    if (o.rate > 0) {
      const auto due = static_cast<std::uint64_t>(static_cast<double>(now - start) * o.rate / 1e9) + 1;
      if (sent >= due) {
        const timespec pause{0, 20'000};
        nanosleep(&pause, nullptr);
        continue;
      }
    }
    put_header(payload, static_cast<std::uint32_t>(sent), now);
    if (sendto(fd, payload.data(), payload.size(), 0, reinterpret_cast<const sockaddr*>(&*o.peer),
               sizeof(sockaddr_in)) < 0) {
      // A refused port (an earlier ICMP error) or a full buffer: note it and go on.
      ++errors;
      if (errors > o.count) break;
      continue;
    }
    ++sent;
  }
  const double elapsed = static_cast<double>(now_ns() - start) / 1e9;
  std::printf("{\"sent\": %llu, \"errors\": %llu, \"elapsed_s\": %.6f}\n",
              static_cast<unsigned long long>(sent), static_cast<unsigned long long>(errors), elapsed);
  return 0;
}

double percentile(std::vector<double>& sorted, double p) {
  if (sorted.empty()) return 0;
  const auto index = static_cast<std::size_t>(p / 100.0 * static_cast<double>(sorted.size() - 1) + 0.5);
  return sorted[std::min(index, sorted.size() - 1)];
}

int run_ping(const Options& o, int fd) {
  if (!o.peer) die("ping needs --peer");
  drain(fd);
  std::vector<std::byte> payload(o.size, std::byte{0});
  std::vector<std::byte> buffer(kMaxDatagram);
  std::vector<double> rtts_us;
  rtts_us.reserve(o.count);
  std::uint64_t lost = 0, extra = 0;
  const std::int64_t end = now_ns() + static_cast<std::int64_t>(o.duration * 1e9);
  for (std::uint32_t sequence = 0; sequence < o.count && now_ns() < end; ++sequence) {
    const std::int64_t sent_at = now_ns();
    put_header(payload, sequence, sent_at);
    if (sendto(fd, payload.data(), payload.size(), 0, reinterpret_cast<const sockaddr*>(&*o.peer),
               sizeof(sockaddr_in)) < 0) {
      ++lost;
      continue;
    }
    const std::int64_t deadline = sent_at + o.timeout_ms * 1'000'000LL;
    bool answered = false;
    while (!answered) {
      const std::int64_t left = deadline - now_ns();
      if (left <= 0 || !readable(fd, static_cast<int>(left / 1'000'000) + 1)) break;
      const ssize_t n = recv(fd, buffer.data(), buffer.size(), MSG_DONTWAIT);
      const std::int64_t at = now_ns();
      if (n < static_cast<ssize_t>(kHeader)) continue;
      if (sequence_of(buffer.data()) == sequence && sent_time_of(buffer.data()) == sent_at) {
        rtts_us.push_back(static_cast<double>(at - sent_at) / 1e3);
        answered = true;
      } else {
        ++extra;  // a second copy of an earlier reply
      }
    }
    if (!answered) ++lost;
  }
  std::sort(rtts_us.begin(), rtts_us.end());
  double sum = 0;
  for (double r : rtts_us) sum += r;
  std::printf(
      "{\"samples\": %zu, \"lost\": %llu, \"extra\": %llu, \"p50_us\": %.1f, \"p90_us\": %.1f, "
      "\"p99_us\": %.1f, \"max_us\": %.1f, \"mean_us\": %.1f}\n",
      rtts_us.size(), static_cast<unsigned long long>(lost), static_cast<unsigned long long>(extra),
      percentile(rtts_us, 50), percentile(rtts_us, 90), percentile(rtts_us, 99),
      rtts_us.empty() ? 0.0 : rtts_us.back(), rtts_us.empty() ? 0.0 : sum / static_cast<double>(rtts_us.size()));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const Options o = parse(argc, argv);
  const int fd = open_socket(o);
  if (o.mode == "sink" || o.mode == "echo") drain(fd);  // nothing stale may count
  sockaddr_in bound{};
  socklen_t length = sizeof bound;
  getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length);
  std::printf("ready %u\n", ntohs(bound.sin_port));
  std::fflush(stdout);
  int status = 0;
  if (o.mode == "echo") status = run_echo(o, fd);
  else if (o.mode == "sink") status = run_sink(o, fd);
  else if (o.mode == "blast") status = run_blast(o, fd);
  else if (o.mode == "ping") status = run_ping(o, fd);
  else die("unknown mode " + o.mode);
  std::fflush(stdout);
  return status;
}
