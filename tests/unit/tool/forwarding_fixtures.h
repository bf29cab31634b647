#pragma once
// Real loopback sockets, a forked child for log lines and fatal stops, and a data channel that
// records what is sent on it (for the two threads that only send on or close a channel).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <regex>
#include <string>
#include <vector>

#include "bin/corvane/forwarding/channel_context.h"
#include "bin/corvane/forwarding/queues.h"
#include "rtc/data_channel.h"
#include "support/log.h"
#include "support/fatal.h"
#include "support/udp_socket.h"

namespace corvane::testing {

using namespace std::chrono_literals;

inline std::uint16_t local_port(const UdpSocket& socket) {
  sockaddr_in address{};
  socklen_t length = sizeof address;
  getsockname(socket.native_handle(), reinterpret_cast<sockaddr*>(&address), &length);
  return ntohs(address.sin_port);
}

// A port nobody listens on (for a moment): bound, read, released.
inline std::uint16_t unused_port() {
  auto socket = UdpSocket::bind("127.0.0.1:0");
  return local_port(socket.value());
}

inline std::vector<std::byte> bytes(std::size_t size, unsigned char seed) {
  std::vector<std::byte> data(size);
  for (std::size_t i = 0; i < size; ++i) data[i] = std::byte(static_cast<unsigned char>(seed + i));
  return data;
}

// The local UDP service and the tool's socket connected to each other on loopback.
struct Loopback {
  UdpSocket service;
  UdpSocket tool;

  explicit Loopback(std::chrono::milliseconds tool_timeout = 1000ms) {
    service = UdpSocket::bind("127.0.0.1:0").value();
    tool = UdpSocket::bind("0.0.0.0:0").value();
    EXPECT_TRUE(tool.connect("127.0.0.1:" + std::to_string(local_port(service))).ok());
    EXPECT_TRUE(service.connect("127.0.0.1:" + std::to_string(local_port(tool))).ok());
    EXPECT_TRUE(tool.set_receive_timeout(tool_timeout).ok());
    EXPECT_TRUE(service.set_receive_timeout(2000ms).ok());
  }

  void send_to_tool(const std::vector<std::byte>& data) {
    EXPECT_TRUE(service.send(data).ok());
  }

  // The next datagram the service receives, or nullopt after its time-out.
  std::optional<std::vector<std::byte>> service_receive() {
    std::vector<std::byte> buffer(65536);
    const UdpReceive received = service.receive(buffer);
    if (!received.ok()) return std::nullopt;
    buffer.resize(received.size);
    return buffer;
  }
};

// The channels a UDP forwarding thread is given, with the socket pair it works on; the rigs of
// the reader and writer tests keep the other ends to watch what the thread does.
struct UdpThreadEnds {
  Loopback loopback;
  std::pair<StopChannel::Sender, StopChannel::Receiver> stop = StopChannel::create();
  std::pair<ExitNotifier::Sender, ExitNotifier::Receiver> exit = ExitNotifier::create();
  std::pair<SendQueue::Sender, SendQueue::Receiver> queue = SendQueue::create();

  explicit UdpThreadEnds(std::chrono::milliseconds tool_timeout = 1000ms) : loopback(tool_timeout) {}

  SignalEnds signals() {
    return {.stop_receiver = stop.second, .stop_sender = stop.first, .exit_sender = exit.first};
  }
};

// A channel's context as the announce makes it, with the settings a test varies.
inline std::shared_ptr<const ChannelContext> channel_context(
    std::optional<std::uint64_t> timeout_count_max, PinnedCores pinned_cores = std::nullopt,
    std::shared_ptr<rtc::DataChannel> own_channel = nullptr) {
  return std::make_shared<const ChannelContext>(
      ChannelContext{.label = "chat",
                     .id = 1,
                     .pinned_cores = pinned_cores,
                     .timeout_count_max = timeout_count_max,
                     .own_channel = std::move(own_channel)});
}

struct ChildRun {
  int exit_code = -1;
  std::string log;     // standard error
  std::string output;  // standard output
};

// Runs `body` in a forked child with info logging on; its return value is the exit code.
inline ChildRun run_forked(const std::function<int()>& body, std::chrono::seconds limit = 60s) {
  int err_pipe[2], out_pipe[2];
  if (pipe(err_pipe) != 0 || pipe(out_pipe) != 0) return {};
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(err_pipe[1], STDERR_FILENO);
    dup2(out_pipe[1], STDOUT_FILENO);
    close(err_pipe[0]);
    close(out_pipe[0]);
    close(err_pipe[1]);
    close(out_pipe[1]);
    setenv("CORVANE_LOG", "info", 1);
    setenv("CORVANE_LOG_STYLE", "never", 1);
    log::init_logging();
    const int code = body();
    std::fflush(nullptr);
    _exit(code);
  }
  close(err_pipe[1]);
  close(out_pipe[1]);
  ChildRun run;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  pollfd fds[2] = {{err_pipe[0], POLLIN, 0}, {out_pipe[0], POLLIN, 0}};
  int open_fds = 2;
  while (open_fds > 0 && std::chrono::steady_clock::now() < deadline) {
    if (poll(fds, 2, 100) <= 0) continue;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP))) continue;
      char chunk[4096];
      const ssize_t n = read(fds[i].fd, chunk, sizeof chunk);
      if (n <= 0) {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open_fds;
      } else {
        (i == 0 ? run.log : run.output).append(chunk, static_cast<std::size_t>(n));
      }
    }
  }
  for (auto& fd : fds)
    if (fd.fd >= 0) close(fd.fd);
  if (open_fds > 0) kill(pid, SIGKILL);
  int status = 0;
  waitpid(pid, &status, 0);
  run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

// The lines of a log without their line feeds; a last line without one counts too.
inline std::vector<std::string> log_lines(const std::string& log) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < log.size()) {
    std::size_t end = log.find('\n', start);
    if (end == std::string::npos) end = log.size();
    lines.push_back(log.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// The message parts of the log lines, in order ("[stamp LEVEL target] message").
inline std::vector<std::string> log_messages(const std::string& log) {
  std::vector<std::string> messages;
  for (const std::string& line : log_lines(log)) {
    const std::size_t close = line.find("] ");
    messages.push_back(close == std::string::npos ? line : line.substr(close + 2));
  }
  return messages;
}

// "LEVEL message" for each log line, e.g. "WARN OtherSocket: Unable to write data.".
inline std::vector<std::string> log_entries(const std::string& log) {
  std::vector<std::string> entries;
  for (const std::string& line : log_lines(log)) {
    const std::size_t level_start = line.find(' ');
    const std::size_t close = line.find("] ");
    if (line.starts_with("[") && level_start != std::string::npos && close != std::string::npos) {
      const std::size_t level_end = line.find(' ', level_start + 1);
      entries.push_back(line.substr(level_start + 1, level_end - level_start - 1) + " " +
                        line.substr(close + 2));
    } else {
      entries.push_back(line);
    }
  }
  return entries;
}

// The entries with the counting lines of a run of drops ("WARN Dropped N more <what>.") merged
// into the first of them: how a run's drops fell across seconds does not change the total.
inline std::vector<std::string> merge_drop_counts(const std::vector<std::string>& entries) {
  const std::regex counting("^WARN Dropped ([0-9]+) more (.*)\\.$");
  std::vector<std::string> merged;
  std::map<std::string, std::pair<std::size_t, unsigned long long>> runs;  // what -> place, total
  for (const auto& entry : entries) {
    std::smatch match;
    if (!std::regex_match(entry, match, counting)) {
      merged.push_back(entry);
      continue;
    }
    auto [run, fresh] = runs.try_emplace(match[2].str(), merged.size(), 0);
    if (fresh) merged.emplace_back();
    run->second.second += std::stoull(match[1].str());
    merged[run->second.first] =
        "WARN Dropped " + std::to_string(run->second.second) + " more " + run->first + ".";
  }
  return merged;
}

// Records sends and closes; each send takes the next scripted result (success when none left).
class RecordingDataChannel : public rtc::DataChannel {
 public:
  explicit RecordingDataChannel(std::string label) : label_(std::move(label)) {}

  void script_sends(std::deque<Result<void>> results) {
    std::lock_guard lock(mutex_);
    scripted_ = std::move(results);
  }
  std::vector<std::vector<std::byte>> sent() const {
    std::lock_guard lock(mutex_);
    return sent_;
  }
  int closes() const {
    std::lock_guard lock(mutex_);
    return closes_;
  }

  std::string label() const override { return label_; }
  std::string protocol() const override { return {}; }
  std::uint16_t id() const override { return 1; }
  bool ordered() const override { return true; }
  bool is_open() const override { return true; }
  void on_open(std::function<void()>) override {}
  void on_close(std::function<void()>) override {}
  void on_message(std::function<void(std::span<const std::byte>, bool)>) override {}

  Result<void> send(std::span<const std::byte> message) override {
    std::lock_guard lock(mutex_);
    sent_.emplace_back(message.begin(), message.end());
    if (scripted_.empty()) return {};
    Result<void> result = std::move(scripted_.front());
    scripted_.pop_front();
    return result;
  }
  Result<void> close() override {
    std::lock_guard lock(mutex_);
    ++closes_;
    return Error{"already closed"};  // a failed close must not matter to the tool
  }

 private:
  std::string label_;
  mutable std::mutex mutex_;
  std::deque<Result<void>> scripted_;
  std::vector<std::vector<std::byte>> sent_;
  int closes_ = 0;
};

}  // namespace corvane::testing
