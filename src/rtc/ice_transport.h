#pragma once
// The ICE layer as the peer connection sees it: local credentials and candidates, the remote's,
// datagrams both ways, and a state. NiceTransport is the one over the network; tests put two
// peer connections back to back with an in-memory one.
//
// Every callback runs on the stack's worker. send() may be called from any thread.
#include <cstddef>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "rtc/clock.h"
#include "support/result.h"

namespace corvane::rtc {

class IceTransport {
 public:
  enum class State { New, Checking, Connected, Failed };
  using Clock = rtc::Clock;

  struct Callbacks {
    std::function<void(State)> on_state;
    // The datagram and when it arrived: whatever it proves about the remote dates from then.
    std::function<void(std::span<const std::byte>, Clock::time_point received)> on_datagram;
    std::function<void()> on_gathering_done;
  };
  // Builds the transport for a peer connection; called once, on the worker.
  using Factory = std::function<Result<std::unique_ptr<IceTransport>>(Callbacks)>;

  virtual ~IceTransport() = default;

  virtual const std::string& local_ufrag() const = 0;
  virtual const std::string& local_pwd() const = 0;
  virtual Result<void> gather() = 0;
  // Remote ICE credentials and candidates ("candidate:..." texts).
  virtual Result<void> set_remote(const std::string& ufrag, const std::string& pwd,
                                  const std::vector<std::string>& candidates) = 0;
  // "candidate:..." texts of the gathered local candidates.
  virtual std::vector<std::string> local_candidates() const = 0;
  virtual bool send(std::span<const std::byte> datagram) = 0;
};

}  // namespace corvane::rtc
