/*
 * Starts a Python WebSocket server script as a child process and reads its reports for the tests
 * of one binary. The constructor wires pipes to the child's standard input and output, spawns the
 * script, and blocks on the first report, a JSON line that carries the ports and the CA file.
 * After that, next_report returns one JSON line at a time, keeping any partial or extra lines in a
 * buffer between calls. The destructor closes both pipe ends and then waits for the child, so it
 * blocks until that process ends. query_escape percent-encodes a value for a URL query.
 */
#pragma once
// Runs ws_test_server.py (a real WebSocket endpoint on loopback) for the tests of one binary and
// reads its reports. See the script for what each path does.
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <string_view>

extern char** environ;

namespace corvane::testing {

class WsTestServer {
 public:
  WsTestServer() {
    int to_child[2];
    int from_child[2];
    if (::pipe(to_child) != 0 || ::pipe(from_child) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // In the child, fd 0 becomes the read end of one pipe and fd 1 the write end of the other.
    // Closing the parent's ends there means the child holds no writer of its own input pipe.
    posix_spawn_file_actions_adddup2(&actions, to_child[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, from_child[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, to_child[1]);
    posix_spawn_file_actions_addclose(&actions, from_child[0]);
    std::string script = std::string(CORVANE_SOURCE_DIR) + "/tests/unit/support/ws_test_server.py";
    // posix_spawn takes a non-const argv, so the path lives in a writable array and not in a
    // string literal.
    char python[] = "/usr/bin/python3";
    char* argv[] = {python, script.data(), nullptr};
    if (posix_spawn(&pid_, python, &actions, nullptr, argv, environ) != 0)
      throw std::runtime_error("cannot start the WebSocket test server");
    // The parent drops the child's pipe ends; otherwise its own write end would keep the output
    // pipe open, and read() would never return 0 after the child exits.
    posix_spawn_file_actions_destroy(&actions);
    ::close(to_child[0]);
    ::close(from_child[1]);
    stdin_ = to_child[1];
    stdout_ = from_child[0];
    // The first line must be the port report; json::at throws if any of the four keys is missing.
    auto ports = next_report(std::chrono::seconds(30));
    ws_port = ports.at("ws");
    wss_port = ports.at("wss");
    wss_wrong_name_port = ports.at("wss_wrong_name");
    ca_file = ports.at("ca");
  }

  // Closing the descriptors before waitpid is the order that lets the child see its input end.
  ~WsTestServer() {
    ::close(stdin_);
    ::close(stdout_);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }

  // A copy would close the same descriptors and wait for the same pid a second time.
  WsTestServer(const WsTestServer&) = delete;
  WsTestServer& operator=(const WsTestServer&) = delete;

  // "ws://127.0.0.1:P" + path, or the same for wss on the given port.
  std::string ws_url(std::string_view path) const {
    return "ws://127.0.0.1:" + std::to_string(ws_port) + std::string(path);
  }
  // The host defaults to "localhost", which wss_url pairs with wss_port only.
  std::string wss_url(std::string_view path, std::string_view host = "localhost") const {
    return "wss://" + std::string(host) + ":" + std::to_string(wss_port) + std::string(path);
  }

  // The next line the server wrote: one per finished connection.
  nlohmann::json next_report(std::chrono::seconds timeout = std::chrono::seconds(40)) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      // Lines already buffered are returned before any new read, so two lines that arrived in one
      // read are handed out by two calls.
      if (auto end = buffer_.find('\n'); end != std::string::npos) {
        auto line = buffer_.substr(0, end);
        buffer_.erase(0, end + 1);
        return nlohmann::json::parse(line);
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) throw std::runtime_error("no report from the WebSocket test server");
      pollfd fd{stdout_, POLLIN, 0};
      // A poll timeout or interruption simply loops; on timeout the next pass finds no time left
      // and throws.
      if (::poll(&fd, 1, static_cast<int>(left.count())) <= 0) continue;
      char chunk[4096];
      ssize_t n = ::read(stdout_, chunk, sizeof chunk);
      // read() returning 0 means every write end is closed, that is, the child is gone.
      if (n <= 0) throw std::runtime_error("the WebSocket test server ended");
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
  }

  int ws_port = 0;
  int wss_port = 0;
  int wss_wrong_name_port = 0;
  std::string ca_file;

 private:
  pid_t pid_ = -1;
  int stdin_ = -1;
  int stdout_ = -1;
  std::string buffer_;
};

// Percent-encodes a query value (base64 and JSON texts hold "+", "/", "=" and quotes).
inline std::string query_escape(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    // These are the RFC 3986 unreserved characters; iterating over unsigned char keeps isalnum
    // defined for bytes of 0x80 and above.
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      // The high nibble comes first: '+' (0x2B) becomes "%2B", and '/' becomes "%2F".
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

}  // namespace corvane::testing
