#pragma once
// One SCTP data channel (RFC 8831/8832). Callbacks run on the stack's worker thread;
// send() and close() may be called from any thread.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "support/result.h"

namespace corvane::rtc {

struct DataChannelInit {
  bool ordered = true;
  std::optional<std::uint16_t> max_packet_life_time;  // milliseconds
  std::optional<std::uint16_t> max_retransmits;
  std::string protocol;
  std::optional<std::uint16_t> negotiated_id;         // pre-agreed stream id: no DCEP
};

class DataChannel {
 public:
  virtual ~DataChannel() = default;

  virtual std::string label() const = 0;
  virtual std::string protocol() const = 0;
  virtual std::uint16_t id() const = 0;
  virtual bool ordered() const = 0;
  virtual bool is_open() const = 0;

  // Each replaces the earlier callback. on_open registered on an open channel fires at once
  // (as a task of its own on the worker).
  virtual void on_open(std::function<void()> callback) = 0;
  virtual void on_close(std::function<void()> callback) = 0;
  // The payload and whether it came as text (PPID string).
  virtual void on_message(std::function<void(std::span<const std::byte>, bool is_text)> callback) = 0;

  // Sends one binary message. Returns once SCTP has accepted it; waits for room when the
  // send buffer is full. Fails when the channel is closed or the association is gone.
  // Must not be called on the stack's worker thread.
  virtual Result<void> send(std::span<const std::byte> message) = 0;

  // Sends made through one batch go out in order, each as send() would make it, and small ones
  // may share one SCTP packet and one datagram: packets leave as they fill and when the batch
  // ends. The stack's other senders and its worker wait for a batch, so keep one short: end it
  // once it is full.
  class Batch {
   public:
    virtual ~Batch() = default;
    Result<void> send(std::span<const std::byte> message);
    // True once the messages sent through it, with their framing, fill about one packet.
    bool full() const;

   protected:
    virtual Result<void> send_one(std::span<const std::byte> message) = 0;

   private:
    std::size_t packet_bytes_ = 0;
  };
  virtual std::unique_ptr<Batch> batch();

  // Sends the messages in one batch; every one is tried and the first failure is returned.
  Result<void> send_batch(std::span<const std::span<const std::byte>> messages) {
    auto sends = batch();
    Result<void> first_failure;
    for (auto message : messages) {
      auto sent = sends->send(message);
      if (!sent && first_failure) first_failure = std::move(sent);
    }
    return first_failure;
  }

  // Closes the channel (resets our outgoing stream); returns when that is done or failed.
  virtual Result<void> close() = 0;
};

}  // namespace corvane::rtc
