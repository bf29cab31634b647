#include "rtc/data_channel.h"

#include "rtc/sctp_chunks.h"

namespace corvane::rtc {

namespace {

// About one packet's worth of DATA chunks (the path MTU is 1200 bytes): small messages share
// packets, and the stack's lock is not held for more than a packet or two.
constexpr std::size_t kBatchPacketBytes = 1000;

}  // namespace

Result<void> DataChannel::Batch::send(std::span<const std::byte> message) {
  packet_bytes_ += kDataChunkHeaderSize + message.size();
  return send_one(message);
}

bool DataChannel::Batch::full() const { return packet_bytes_ >= kBatchPacketBytes; }

// A batch that sends each message on its own: for channels that cannot share packets.
std::unique_ptr<DataChannel::Batch> DataChannel::batch() {
  struct OneByOne final : Batch {
    explicit OneByOne(DataChannel& channel) : channel(channel) {}
    Result<void> send_one(std::span<const std::byte> message) override { return channel.send(message); }
    DataChannel& channel;
  };
  return std::make_unique<OneByOne>(*this);
}

}  // namespace corvane::rtc
