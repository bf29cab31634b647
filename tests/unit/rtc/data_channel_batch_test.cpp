#include <gtest/gtest.h>

#include <vector>

#include "rtc/data_channel_impl.h"

namespace corvane::rtc {
namespace {

// A batch is full once its messages and their 16-byte DATA chunk headers reach 1000 bytes (about
// one packet); a user with more waiting starts a new batch then. Sends that fail still count:
// the channel here has no connection, so its batch is the one-by-one kind and every send fails.
TEST(DataChannelBatch, IsFullOnceItsMessagesAndTheirFramingFillAboutOnePacket) {
  struct Case {
    std::vector<std::size_t> sizes;
    bool full;
  };
  for (const auto& c : {Case{{}, false}, Case{{483, 484}, false}, Case{{484, 484}, true},
                        Case{std::vector<std::size_t>(62, 0), false},
                        Case{std::vector<std::size_t>(63, 0), true}, Case{{1200}, true}}) {
    DataChannelImpl channel({}, "c", {}, false);
    auto batch = channel.batch();
    for (std::size_t size : c.sizes) {
      std::vector<std::byte> message(size);
      EXPECT_FALSE(batch->send(message));
    }
    EXPECT_EQ(batch->full(), c.full) << c.sizes.size() << " messages";
  }
}

}  // namespace
}  // namespace corvane::rtc
