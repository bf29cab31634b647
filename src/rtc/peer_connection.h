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
#include <vector>

#include "rtc/data_channel.h"
#include "rtc/ice_server_url.h"
#include "rtc/session_description.h"
#include "support/result.h"
#include "support/runtime.h"

namespace corvane::rtc {

enum class PeerConnectionState { Unspecified, New, Connecting, Connected, Disconnected, Failed, Closed };

// "Unspecified", "new", "connecting", "connected", "disconnected", "failed", "closed".
std::string_view to_string(PeerConnectionState state);

struct PeerConnectionConfiguration {
  std::vector<IceServer> ice_servers;
  // When set, every host candidate is gathered on this one address and port
  // (the any-address means every local address, on that port).
  std::optional<std::string> host_candidate_address;  // numeric IPv4/IPv6 literal
  std::optional<std::uint16_t> host_candidate_port;
  // Data channels of the remote peer counted at once; past them its opens are refused. A
  // channel counts from its announcement until it is closed and the user has dropped every
  // handle to it (DataChannel shared pointers), so a user who keeps a handle for as long as
  // it serves the channel (threads, sockets) cannot be made to serve more than this many.
  // 64 is far above what a real client opens; at a handful of threads per channel the user
  // stays within a few hundred threads.
  std::size_t max_remote_channels = 64;
  // The largest message the remote peer may send, as advertised in the answer
  // (a=max-message-size); at most the stack's own limit, 262144. Larger ones are still taken
  // up to that limit, for peers that ignore the figure.
  std::size_t max_message_size = 262144;
};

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
