#pragma once
// The answering peer: the public face of the stack.
//
// Every public method may be called from any thread except where noted; work happens on the
// runtime's worker thread (the GLib context libnice runs on), and calls from other threads
// block until the worker has done it. Callbacks run on the worker.
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>

#include "rtc/configuration.h"
#include "rtc/data_channel.h"
#include "rtc/session_description.h"
#include "support/result.h"

namespace corvane {
class Runtime;  // support/runtime.h: its worker runs the stack
}

namespace corvane::rtc {

enum class PeerConnectionState { Unspecified, New, Connecting, Connected, Disconnected, Failed, Closed };

// "Unspecified", "new", "connecting", "connected", "disconnected", "failed", "closed".
std::string_view to_string(PeerConnectionState state);

class PeerConnection {
 public:
  virtual ~PeerConnection() = default;

  // Fails on a URL that is not a valid STUN/TURN URL, or a TURN server without user name or
  // credential.
  static Result<std::shared_ptr<PeerConnection>> create(PeerConnectionConfiguration configuration,
                                                        Runtime& runtime);

  virtual Result<std::shared_ptr<DataChannel>> create_data_channel(std::string label,
                                                                   DataChannelInit init) = 0;

  virtual void on_state_change(std::function<void(PeerConnectionState)> callback) = 0;
  // Channels the remote peer opens; replaces any earlier callback. Channels announced before a
  // callback is registered are held and handed to it when it is registered. Each counts against
  // max_remote_channels until it has closed and its last handle is dropped.
  virtual void on_data_channel(std::function<void(std::shared_ptr<DataChannel>)> callback) = 0;

  // Only an offer with a data-channel section can be applied.
  virtual Result<void> set_remote_description(const SessionDescription& offer) = 0;
  virtual Result<SessionDescription> create_answer() = 0;
  // Completes when candidate gathering is complete (at once if it already is).
  virtual std::shared_future<void> gathering_complete() = 0;
  // Applying the answer starts candidate gathering.
  virtual Result<void> set_local_description(const SessionDescription& answer) = 0;
  // The local description with every gathered candidate and a=end-of-candidates.
  virtual std::optional<SessionDescription> local_description() = 0;
  virtual PeerConnectionState state() const = 0;
};

}  // namespace corvane::rtc
