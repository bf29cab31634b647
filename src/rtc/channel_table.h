#pragma once
// The data channels of one peer connection: stream ids, the channels on the association and
// ours still waiting for it, DCEP open/ack (RFC 8832) and the PPID of every message.
//
// Used under io_mutex() (see rtc/io_lock.h); what the user sees goes to the event queue.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "rtc/data_channel_impl.h"
#include "rtc/event_queue.h"
#include "rtc/sctp_transport.h"

namespace corvane::rtc {

class ChannelTable {
 public:
  struct Callbacks {
    // Makes the channel for the remote's open request.
    std::function<std::shared_ptr<DataChannelImpl>(std::string label, DataChannelInit init)> make_remote;
    // A channel the remote opened; called under the lock before the channel opens, so that the
    // announcement is queued ahead of the channel's on_open.
    std::function<void(std::shared_ptr<DataChannelImpl>)> on_remote_channel;
  };

  // At most `max_remote_channels` channels the remote opened are counted at once; it may open
  // more once some are released: closed, and no longer held by the user, who may still be
  // winding down what served them. A closed channel's stream id is free at once all the same.
  ChannelTable(EventQueue& events, std::size_t max_remote_channels, Callbacks callbacks);

  // Our stream ids are even when we are the DTLS client, odd otherwise (RFC 8832). Known once
  // the offer is applied; our channels made before then get theirs here.
  void start_ids(bool dtls_client);
  // One of our channels. Fails when its pre-agreed id is in use; opens at once when the
  // association is up, otherwise waits for association_up().
  Result<void> add_local(const std::shared_ptr<DataChannelImpl>& channel, SctpTransport* up_association);
  void association_up(SctpTransport& sctp);

  // Input from the association.
  void handle_message(SctpTransport& sctp, std::uint16_t stream, std::uint32_t ppid,
                      std::vector<std::byte> message);
  void incoming_reset(SctpTransport& sctp, std::uint16_t stream);  // the peer closed its side
  void outgoing_reset(std::uint16_t stream);                       // our reset went through

  // The user closes a channel: its stream is reset when it is on a live association (closed
  // when the reset completes), otherwise it is closed at once: then true, its event queued.
  bool close(DataChannelImpl& channel, SctpTransport* sctp);
  // The association or the connection is gone: every channel on it closes.
  void close_all();
  // The peer connection is being destroyed: every channel is closed, no event runs.
  void tear_down();

 private:
  void open_local(const std::shared_ptr<DataChannelImpl>& channel, SctpTransport& sctp);
  void handle_dcep(SctpTransport& sctp, std::uint16_t stream, std::span<const std::byte> message);
  void accept_remote(SctpTransport& sctp, std::uint16_t stream, std::span<const std::byte> message);
  void remove(std::uint16_t stream);
  // A channel leaves the association; a remote one still counts while its user holds it.
  void leave(const std::shared_ptr<DataChannelImpl>& channel);
  void assign_ids();
  std::size_t remote_channels();

  EventQueue& events_;
  const std::size_t max_remote_channels_;
  Callbacks callbacks_;
  std::map<std::uint16_t, std::shared_ptr<DataChannelImpl>> channels_;  // on the association
  std::vector<std::shared_ptr<DataChannelImpl>> waiting_;              // ours, not yet on it
  std::vector<std::weak_ptr<DataChannelImpl>> unreleased_remote_;      // remote, closed, still held
  std::optional<std::uint16_t> next_local_id_;                        // once the roles are known
};

}  // namespace corvane::rtc
