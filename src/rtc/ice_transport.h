#pragma once
// ICE over libnice: the controlled agent of an answering peer, UDP only, with STUN/TURN servers,
// an optional pinned host address and port. Consent freshness (RFC 7675) is kept one layer up,
// from the traffic DTLS authenticates (see PeerConnection).
//
// Create, gather and set_remote on the worker that runs `context`; every callback runs there.
// send() may be called from any thread (libnice locks its agent).
#include <glib.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "rtc/ice_server_url.h"
#include "support/result.h"

typedef struct _NiceAgent NiceAgent;

namespace corvane::rtc {

struct IceServerEntry {
  IceServerUrl url;
  std::string username;
  std::string credential;
};

class IceTransport {
 public:
  enum class State { New, Checking, Connected, Failed };

  struct Options {
    std::vector<IceServerEntry> servers;
    std::optional<std::string> host_address;  // numeric literal; the any-address means all
    std::optional<std::uint16_t> host_port;
  };
  struct Callbacks {
    std::function<void(State)> on_state;
    std::function<void(std::span<const std::byte>)> on_datagram;
    std::function<void()> on_gathering_done;
  };

  static Result<std::unique_ptr<IceTransport>> create(GMainContext* context, Options options,
                                                      Callbacks callbacks);
  ~IceTransport();
  IceTransport(const IceTransport&) = delete;
  IceTransport& operator=(const IceTransport&) = delete;

  const std::string& local_ufrag() const { return ufrag_; }
  const std::string& local_pwd() const { return pwd_; }

  Result<void> gather();
  // Remote ICE credentials and candidates ("candidate:..." texts). Candidates whose address is
  // no IP literal (mDNS names) are skipped: peer-reflexive candidates stand in for them.
  Result<void> set_remote(const std::string& ufrag, const std::string& pwd,
                          const std::vector<std::string>& candidates);
  // "candidate:..." texts of the gathered local candidates.
  std::vector<std::string> local_candidates() const;
  bool send(std::span<const std::byte> datagram);

 private:
  IceTransport() = default;
  static void on_gathering_done_signal(NiceAgent*, guint, gpointer);
  static void on_state_signal(NiceAgent*, guint, guint, guint, gpointer);
  static void on_receive(NiceAgent*, guint, guint, guint, gchar*, gpointer);

  GMainContext* context_ = nullptr;
  NiceAgent* agent_ = nullptr;
  guint stream_ = 0;
  std::string ufrag_, pwd_;
  Callbacks callbacks_;
  State state_ = State::New;
};

}  // namespace corvane::rtc
