/*
 * Implements the ICE transport over libnice. create checks the configured server URLs first, then
 * builds one agent with one stream of one component on the runtime's GLib main context, applies
 * the host address, the port and the STUN and TURN servers, and reads the local credentials.
 * Signals and the receive callback carry the object's raw pointer, and the destructor detaches
 * them before the stream and the agent go away. libnice component states map onto the four-value
 * State, and each incoming datagram is passed on with a timestamp from the injected clock.
 */
#include "rtc/nice_transport.h"

#include <gio/gio.h>
#include <nice/agent.h>

#include <cstring>

#include "support/log.h"

namespace corvane::rtc {

namespace {
constexpr std::string_view kTarget = "rtc";

void info(const std::string& message) { CORVANE_LOG_AT(log::Level::Info, kTarget, message); }
void warn(const std::string& message) { CORVANE_LOG_AT(log::Level::Warn, kTarget, message); }

// libnice takes servers as IP literals: resolve names here (once, before gathering).
std::optional<std::string> resolve_ipv4_or_6(const std::string& host) {
  // IP literals pass through untouched; any other name goes to GLib's resolver synchronously, and
  // a failed lookup yields nullopt.
  if (g_hostname_is_ip_address(host.c_str())) return host;
  GResolver* resolver = g_resolver_get_default();
  GError* error = nullptr;
  GList* addresses = g_resolver_lookup_by_name(resolver, host.c_str(), nullptr, &error);
  g_object_unref(resolver);
  if (!addresses) {
    if (error) g_error_free(error);
    return std::nullopt;
  }
  std::optional<std::string> result;
  for (GList* item = addresses; item && !result; item = item->next) {
    auto* address = G_INET_ADDRESS(item->data);
    if (g_inet_address_get_family(address) == G_SOCKET_FAMILY_IPV4 || !result) {
      gchar* text = g_inet_address_to_string(address);
      result = text;
      g_free(text);
    }
  }
  g_resolver_free_addresses(addresses);
  return result;
}

// The connection-address field (fifth word) of a candidate line.
std::string candidate_address(const std::string& candidate) {
  std::size_t start = 0;
  for (int field = 0; field < 4; ++field) {
    start = candidate.find(' ', start);
    if (start == std::string::npos) return {};
    while (start < candidate.size() && candidate[start] == ' ') ++start;
  }
  auto end = candidate.find(' ', start);
  return candidate.substr(start, end == std::string::npos ? std::string::npos : end - start);
}
}  // namespace

Result<std::unique_ptr<NiceTransport>> NiceTransport::create(Runtime& runtime,
                                                             const Options& options,
                                                             Callbacks callbacks) {
  // Pairs the parsed URL with a reference into options.servers, valid while options lives. Every
  // URL is checked before any agent exists, so a bad URL or a TURN server without credentials
  // fails with nothing to undo.
  struct Server {
    IceServerUrl url;
    const IceServer& settings;
  };
  std::vector<Server> servers;
  for (const auto& server : options.servers) {
    for (const auto& url : server.urls) {
      auto parsed = parse_ice_server_url(url);
      if (!parsed) return parsed.error();
      if (parsed.value().kind == IceServerUrl::Kind::Turn &&
          (server.username.empty() || server.credential.empty()))
        return Error{"a TURN server needs a user name and a credential: " + url};
      servers.push_back({parsed.value(), server});
    }
  }
  if (options.host_address && !g_hostname_is_ip_address(options.host_address->c_str()))
    return Error{"the ICE host address is no IP address: " + *options.host_address};

  // From here on, every early return destroys ice, and its destructor releases whatever agent and
  // stream were already made.
  std::unique_ptr<NiceTransport> ice(new NiceTransport());
  ice->runtime_ = &runtime;
  GMainContext* context = runtime.context();
  ice->callbacks_ = std::move(callbacks);
  ice->now_ = options.now;
  // No libnice consent freshness: its checks are sent once, never retransmitted, and dropped
  // unseen when the socket's send buffer is full; ten seconds without a reply revokes consent
  // for good, and a busy but healthy path then never sends again. The peer connection keeps
  // consent from authenticated traffic instead.
  ice->agent_ = nice_agent_new_full(context, NICE_COMPATIBILITY_RFC5245, NICE_AGENT_OPTION_NONE);
  if (!ice->agent_) return Error{"cannot create the ICE agent"};
  // The agent starts in the controlled role, with UPnP and ICE-TCP off and ICE-UDP on.
  g_object_set(ice->agent_, "controlling-mode", FALSE, "upnp", FALSE, "ice-tcp", FALSE,
               "ice-udp", TRUE, nullptr);

  ice->stream_ = nice_agent_add_stream(ice->agent_, 1);
  if (ice->stream_ == 0) return Error{"cannot add an ICE stream"};
  nice_agent_set_stream_name(ice->agent_, ice->stream_, "application");

  // A nonzero host port pins component 1 to exactly that port; zero or unset leaves the choice to
  // libnice.
  if (options.host_port && *options.host_port != 0)
    nice_agent_set_port_range(ice->agent_, ice->stream_, 1, *options.host_port, *options.host_port);
  if (options.host_address) {
    NiceAddress address;
    nice_address_init(&address);
    if (!nice_address_set_from_string(&address, options.host_address->c_str()))
      return Error{"the ICE host address is no IP address: " + *options.host_address};
    // The any-address leaves every local address in play, all on the pinned port.
    bool any = (*options.host_address == "0.0.0.0" || *options.host_address == "::");
    if (!any && !nice_agent_add_local_address(ice->agent_, &address))
      return Error{"cannot use the ICE host address " + *options.host_address};
  }

  bool have_stun = false;
  for (const auto& server : servers) {
    auto ip = resolve_ipv4_or_6(server.url.host);
    // A server that cannot be resolved is logged and skipped instead of failing the transport.
    if (!ip) {
      warn("cannot resolve the ICE server " + server.url.host);
      continue;
    }
    if (server.url.kind == IceServerUrl::Kind::Stun) {
      // libnice takes one STUN server; the first one wins.
      if (have_stun || server.url.secure) continue;
      g_object_set(ice->agent_, "stun-server", ip->c_str(), "stun-server-port",
                   static_cast<guint>(server.url.port), nullptr);
      have_stun = true;
    } else {
      // turns: always selects a TLS relay; otherwise the URL's transport (UDP by default) selects
      // a TCP or UDP relay.
      NiceRelayType type = server.url.secure ? NICE_RELAY_TYPE_TURN_TLS
                           : server.url.transport == IceServerUrl::Transport::Tcp
                               ? NICE_RELAY_TYPE_TURN_TCP
                               : NICE_RELAY_TYPE_TURN_UDP;
      if (!nice_agent_set_relay_info(ice->agent_, ice->stream_, 1, ip->c_str(), server.url.port,
                                     server.settings.username.c_str(),
                                     server.settings.credential.c_str(), type))
        warn("cannot use the TURN server " + server.url.host);
    }
  }

  gchar* ufrag = nullptr;
  gchar* pwd = nullptr;
  if (!nice_agent_get_local_credentials(ice->agent_, ice->stream_, &ufrag, &pwd))
    return Error{"no local ICE credentials"};
  ice->ufrag_ = ufrag;
  ice->pwd_ = pwd;
  g_free(ufrag);
  g_free(pwd);

  // The handlers get the raw object pointer, so they must be disconnected before the object is
  // destroyed, which the destructor does.
  g_signal_connect(ice->agent_, "candidate-gathering-done", G_CALLBACK(on_gathering_done_signal),
                   ice.get());
  g_signal_connect(ice->agent_, "component-state-changed", G_CALLBACK(on_state_signal), ice.get());
  nice_agent_attach_recv(ice->agent_, ice->stream_, 1, context, on_receive, ice.get());
  return ice;
}

NiceTransport::~NiceTransport() {
  // A create that failed before the agent existed leaves nothing to release.
  if (!agent_) return;
  g_signal_handlers_disconnect_by_data(agent_, this);
  if (stream_ != 0) {
    // Detaching the receive callback before the stream is removed keeps libnice from calling
    // on_receive with this pointer after destruction.
    nice_agent_attach_recv(agent_, stream_, 1, runtime_->context(), nullptr, nullptr);
    nice_agent_remove_stream(agent_, stream_);
  }
  g_object_unref(agent_);
}

Result<void> NiceTransport::gather() {
  if (!nice_agent_gather_candidates(agent_, stream_)) return Error{"ICE candidate gathering failed"};
  return {};
}

Result<void> NiceTransport::set_remote(const std::string& ufrag, const std::string& pwd,
                                      const std::vector<std::string>& candidates) {
  if (!nice_agent_set_remote_credentials(agent_, stream_, ufrag.c_str(), pwd.c_str()))
    return Error{"the remote ICE credentials were refused"};
  // Keeps only candidates whose address is an IP literal, that libnice can parse and that use UDP;
  // the list owns each kept NiceCandidate until it is freed below.
  GSList* list = nullptr;
  for (const auto& candidate : candidates) {
    std::string address = candidate_address(candidate);
    if (!g_hostname_is_ip_address(address.c_str())) {
      info("skipping remote ICE candidate with address " + address + " (not an IP address)");
      continue;
    }
    // libnice's parser takes a full SDP attribute line, so the "a=" that local_candidates strips
    // is put back here.
    std::string line = "a=" + candidate;
    NiceCandidate* parsed = nice_agent_parse_remote_candidate_sdp(agent_, stream_, line.c_str());
    if (!parsed) {
      info("skipping remote ICE candidate that does not parse: " + candidate);
      continue;
    }
    if (parsed->transport != NICE_CANDIDATE_TRANSPORT_UDP) {
      nice_candidate_free(parsed);
      continue;
    }
    list = g_slist_append(list, parsed);
  }
  // An empty list never reaches libnice, so the remote credentials can be set with no usable
  // candidates; only a negative count from libnice is an error.
  if (list) {
    int added = nice_agent_set_remote_candidates(agent_, stream_, 1, list);
    g_slist_free_full(list, reinterpret_cast<GDestroyNotify>(nice_candidate_free));
    if (added < 0) return Error{"the remote ICE candidates were refused"};
  }
  return {};
}

std::vector<std::string> NiceTransport::local_candidates() const {
  std::vector<std::string> out;
  GSList* list = nice_agent_get_local_candidates(agent_, stream_, 1);
  for (GSList* item = list; item; item = item->next) {
    auto* candidate = static_cast<NiceCandidate*>(item->data);
    if (candidate->transport != NICE_CANDIDATE_TRANSPORT_UDP) continue;
    gchar* sdp = nice_agent_generate_local_candidate_sdp(agent_, candidate);
    if (sdp) {
      std::string text = sdp;
      g_free(sdp);
      // Candidates travel without the SDP attribute prefix, in the "candidate:..." form that
      // set_remote receives.
      if (text.starts_with("a=")) text.erase(0, 2);
      out.push_back(std::move(text));
    }
  }
  g_slist_free_full(list, reinterpret_cast<GDestroyNotify>(nice_candidate_free));
  return out;
}

bool NiceTransport::send(std::span<const std::byte> datagram) {
  int sent = nice_agent_send(agent_, stream_, 1, static_cast<guint>(datagram.size()),
                             reinterpret_cast<const gchar*>(datagram.data()));
  // True only when libnice reports the whole datagram sent; a negative or short count gives false.
  return sent == static_cast<int>(datagram.size());
}

void NiceTransport::on_gathering_done_signal(NiceAgent*, guint, gpointer data) {
  auto* self = static_cast<NiceTransport*>(data);
  if (self->callbacks_.on_gathering_done) self->callbacks_.on_gathering_done();
}

void NiceTransport::on_state_signal(NiceAgent*, guint, guint, guint state, gpointer data) {
  auto* self = static_cast<NiceTransport*>(data);
  // next starts as the current state, so a report that changes nothing leads to no callback.
  State next = self->state_;
  switch (state) {
    case NICE_COMPONENT_STATE_GATHERING:
    case NICE_COMPONENT_STATE_CONNECTING:
      // Gathering or connecting moves New to Checking once; it never moves back from Connected or
      // Failed.
      if (self->state_ == State::New) next = State::Checking;
      break;
    case NICE_COMPONENT_STATE_CONNECTED:
    case NICE_COMPONENT_STATE_READY:
      // A later connect does not undo Failed, yet the unblocking call below runs on every
      // connected or ready report.
      if (self->state_ != State::Failed) next = State::Connected;
      // A path is chosen and packets are about to flow: libnice's sockets and timers, attached
      // by now, are spared the loop wake-ups of GLib's recursion guard.
      self->runtime_->dispatch_sources_unblocked();
      break;
    case NICE_COMPONENT_STATE_FAILED:
      // A libnice failure moves to Failed from any state.
      next = State::Failed;
      break;
    default:
      break;
  }
  // on_state fires only on a real change, and state_ is updated before it fires.
  if (next != self->state_) {
    self->state_ = next;
    if (self->callbacks_.on_state) self->callbacks_.on_state(next);
  }
}

void NiceTransport::on_receive(NiceAgent*, guint, guint, guint length, gchar* buffer, gpointer data) {
  auto* self = static_cast<NiceTransport*>(data);
  if (self->callbacks_.on_datagram)
    self->callbacks_.on_datagram({reinterpret_cast<const std::byte*>(buffer), length}, self->now_());
}

}  // namespace corvane::rtc
