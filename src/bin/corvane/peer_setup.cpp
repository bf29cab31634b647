/*
 * Builds the answering WebRTC peer connection from a remote offer. set_up_peer_connection
 * registers the default codecs and interceptors, optionally fixes host candidates to an address
 * that build_ice_udp_mux has proven bindable, and converts the configured ICE servers. It then
 * creates the connection with its unordered "data" channel and wires state changes to the stop and
 * exit channels. Finally it answers the offer, waits for candidate gathering and publishes the
 * local description. The stop and exit senders are copied before one copy moves into the state
 * callback, so both the callback and the returned PeerSetup hold senders.
 */
#include "bin/corvane/peer_setup.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <utility>

#include "bin/corvane/answer_publishing.h"
#include "bin/corvane/mtu.h"
#include "rtc/media_engine.h"
#include "support/fatal.h"
#include "support/log.h"
#include "support/socket_address.h"
#include "support/udp_socket.h"

namespace corvane {

namespace {

// Binds a UDP socket of the address's family; the socket only lives for the check.
Result<SocketAddress> bind_probe(const SocketAddress& address) {
  // SOCK_CLOEXEC keeps the probe's descriptor out of any program started by exec meanwhile.
  const int fd = ::socket(address.family(), SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return Error{os_error_text(errno)};
  Result<SocketAddress> result = Error{};
  if (::bind(fd, address.get(), address.length) != 0) {
    result = Error{os_error_text(errno)};
  } else {
    SocketAddress bound;
    // The length starts as the room in the storage; getsockname writes back the real length of the
    // address.
    bound.length = sizeof bound.storage;
    // Reading the bound address back gives the real port: a request for port 0 returns the one the
    // system chose.
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&bound.storage), &bound.length) != 0)
      result = Error{os_error_text(errno)};
    else
      result = bound;
  }
  ::close(fd);
  return result;
}

}  // namespace

IceListenAddress build_ice_udp_mux(const std::string& listen_address_port) {
  // The set-up's thread is the main thread, which has nothing else to do meanwhile, so the
  // system resolver may block it.
  auto addresses = resolve_socket_addresses(listen_address_port);
  if (!addresses) fatal(addresses.error().message);
  // An empty resolution is as fatal as a failed one.
  if (addresses.value().empty()) fatal("could not resolve to any address");

  Error last_error;
  // Addresses are tried in resolver order. The first one that binds wins, and only the last
  // failure is reported when none does.
  for (const SocketAddress& address : addresses.value()) {
    auto bound = bind_probe(address);
    if (bound) return IceListenAddress{bound.value().host(), bound.value().port()};
    last_error = bound.error();
  }
  fatal(last_error.message);
}

std::vector<rtc::IceServer> build_ice_servers(const std::vector<ICEServer>& servers) {
  std::vector<rtc::IceServer> result;
  result.reserve(servers.size());
  for (const ICEServer& server : servers) {
    rtc::IceServer entry;
    entry.urls = server.URLs;
    // Credentials are copied only with a Username; a Credential without one is ignored.
    if (server.Username) {
      if (!server.Credential) fatal("Empty credentials are not allowed.");
      entry.username = *server.Username;
      entry.credential = *server.Credential;
    }
    result.push_back(std::move(entry));
  }
  return result;
}

void on_peer_state_change(rtc::PeerConnectionState state, StopChannel::Sender& stop_sender,
                          ExitNotifier::Sender& exit_sender) {
  LOG_INFO("Peer Connection State has changed: " + std::string(rtc::to_string(state)));
  // Any other state returns after the log line without signalling anything.
  if (state == rtc::PeerConnectionState::Disconnected)
    LOG_INFO("Peer Connection has disconnected");
  else if (state == rtc::PeerConnectionState::Failed)
    LOG_INFO("Peer Connection has gone to failed exiting");
  else
    return;
  // The channel's whole room: as many forwarding threads as it holds each take a `true`.
  for (std::size_t i = 0; i < StopChannel::kCapacity; ++i) StopChannel::request_stop(stop_sender);
  // The notifier holds one message, so a Disconnected followed by Failed before the session body
  // wakes leaves only one message waiting.
  ExitNotifier::notify(exit_sender);
}

Result<PeerSetup> set_up_peer_connection(rtc::SessionDescription offer,
                                         const Configuration& configuration, Runtime& runtime) {
  rtc::MediaEngine media_engine;
  if (auto registered = media_engine.register_default_codecs(); !registered)
    fatal("Could not register the default codecs.", registered.error().message);
  rtc::InterceptorRegistry interceptors;
  if (auto registered = interceptors.register_default_interceptors(media_engine); !registered)
    fatal("Could not register the interceptor!", registered.error().message);

  rtc::PeerConnectionConfiguration settings;
  if (configuration.ICEListenAddressPort) {
    IceListenAddress listen = build_ice_udp_mux(*configuration.ICEListenAddressPort);
    settings.host_candidate_address = listen.host;
    settings.host_candidate_port = listen.port;
  }
  settings.ice_servers = build_ice_servers(configuration.ICEServers);
  // Each message becomes one datagram: the peer is told the most one can carry.
  settings.max_message_size = kMaxUdpPayload;

  auto created = rtc::PeerConnection::create(std::move(settings), runtime);
  // Failures of the stack go back to the caller, unlike the configuration faults above, which stop
  // the process.
  if (!created) return created.error();
  std::shared_ptr<rtc::PeerConnection> peer_connection = std::move(created).value();

  auto [stop_sender, stop_receiver] = StopChannel::create();

  rtc::DataChannelInit own_channel_options;
  // Unordered delivery, with the channel protocol set to "raw".
  own_channel_options.ordered = false;
  own_channel_options.protocol = "raw";
  auto own_channel = peer_connection->create_data_channel("data", own_channel_options);
  if (!own_channel) return own_channel.error();

  auto [exit_sender, exit_receiver] = ExitNotifier::create();
  // These copies go into the returned PeerSetup; the originals move into the state callback.
  StopChannel::Sender kept_stop_sender = stop_sender;
  ExitNotifier::Sender kept_exit_sender = exit_sender;
  peer_connection->on_state_change(
      [stop = std::move(stop_sender), exit = std::move(exit_sender)](
          rtc::PeerConnectionState state) mutable { on_peer_state_change(state, stop, exit); });

  // The remote offer must be applied before an answer can be created.
  if (auto applied = peer_connection->set_remote_description(offer); !applied)
    return applied.error();
  auto answer = peer_connection->create_answer();
  if (!answer) return answer.error();

  // The future is taken before the local description is set, the step that starts gathering. The
  // wait below then blocks until every candidate is gathered, so the published description carries
  // them all.
  std::shared_future<void> gathering_complete = peer_connection->gathering_complete();
  if (auto applied = peer_connection->set_local_description(answer.value()); !applied)
    return applied.error();
  gathering_complete.wait();

  // When no local description exists, this is only logged and nothing is published. The setup
  // still succeeds, with local_description left empty.
  std::optional<rtc::SessionDescription> local_description = peer_connection->local_description();
  if (!local_description)
    LOG_INFO("generate local_description failed!");
  else
    publish_answer(configuration.clone(), *local_description);

  // answer is the description as created; local_description is the one read back after gathering.
  return PeerSetup{std::move(peer_connection), std::move(own_channel).value(),
                   std::move(answer).value(), std::move(local_description),
                   std::move(kept_stop_sender), std::move(stop_receiver),
                   std::move(kept_exit_sender), std::move(exit_receiver)};
}

}  // namespace corvane
