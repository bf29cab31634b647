#pragma once
// ICE over libnice: the controlled agent of an answering peer, UDP only, with STUN/TURN servers,
// an optional pinned host address and port. Consent freshness (RFC 7675) is kept one layer up,
// from the traffic DTLS authenticates (see PeerConnection).
//
// Create, gather and set_remote on the runtime's worker; every callback runs there.
// send() may be called from any thread (libnice locks its agent).
#include <glib.h>

#include <cstdint>
#include <optional>

#include "rtc/ice_server_url.h"
#include "rtc/ice_transport.h"
#include "support/runtime.h"

typedef struct _NiceAgent NiceAgent;

namespace corvane::rtc {

class NiceTransport final : public IceTransport {
 public:
  struct Options {
    std::vector<IceServer> servers;
    std::optional<std::string> host_address;  // numeric literal; the any-address means all
    std::optional<std::uint16_t> host_port;
    Now now = Clock::now;  // dates each datagram's arrival
  };

  // Fails on a URL that is no STUN/TURN URL, a TURN server without user name or credential,
  // or a host address that is no IP literal.
  static Result<std::unique_ptr<NiceTransport>> create(Runtime& runtime, const Options& options,
                                                       Callbacks callbacks);
  ~NiceTransport() override;
  NiceTransport(const NiceTransport&) = delete;
  NiceTransport& operator=(const NiceTransport&) = delete;

  const std::string& local_ufrag() const override { return ufrag_; }
  const std::string& local_pwd() const override { return pwd_; }
  Result<void> gather() override;
  // Candidates whose address is no IP literal (mDNS names) are skipped: peer-reflexive
  // candidates stand in for them.
  Result<void> set_remote(const std::string& ufrag, const std::string& pwd,
                          const std::vector<std::string>& candidates) override;
  std::vector<std::string> local_candidates() const override;
  bool send(std::span<const std::byte> datagram) override;

 private:
  NiceTransport() = default;
  static void on_gathering_done_signal(NiceAgent*, guint, gpointer);
  static void on_state_signal(NiceAgent*, guint, guint, guint, gpointer);
  static void on_receive(NiceAgent*, guint, guint, guint, gchar*, gpointer);

  Runtime* runtime_ = nullptr;
  NiceAgent* agent_ = nullptr;
  guint stream_ = 0;
  std::string ufrag_, pwd_;
  Callbacks callbacks_;
  Now now_;
  State state_ = State::New;
};

}  // namespace corvane::rtc
