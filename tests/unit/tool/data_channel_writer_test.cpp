#include "bin/corvane/forwarding/data_channel_writer.h"

#include <dirent.h>

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "bin/corvane/mtu.h"
#include "forwarding_fixtures.h"

namespace corvane {
namespace {

using namespace std::chrono_literals;
using testing::bytes;
using testing::log_entries;
using testing::RecordingDataChannel;
using testing::run_forked;

struct ChannelWriterRig {
  std::pair<StopChannel::Sender, StopChannel::Receiver> stop = StopChannel::create();
  std::pair<SendQueue::Sender, SendQueue::Receiver> queue = SendQueue::create();
  std::shared_ptr<RecordingDataChannel> own_channel = std::make_shared<RecordingDataChannel>("data");
  std::shared_ptr<RecordingDataChannel> peer_channel = std::make_shared<RecordingDataChannel>("chat");

  DataChannelWriterInputs inputs(PinnedCores cores = std::nullopt) {
    return DataChannelWriterInputs{
        .channel = testing::channel_context(std::nullopt, cores, own_channel),
        .queue = queue.second,
        .stop_receiver = stop.second,
        .peer_channel = peer_channel};
  }
  // A buffer as the UDP reader makes it: MTU bytes, the first `count` of them the datagram.
  void put(std::size_t count, unsigned char seed) {
    std::vector<std::byte> buffer = bytes(count, seed);
    buffer.resize(MTU);
    ASSERT_TRUE(queue.first.try_put(DatagramBuffer{std::move(buffer), count}).ok());
  }
};

// "Cpus_allowed_list" of each thread of this process named `name`.
std::vector<std::string> affinity_of_threads_named(const std::string& name) {
  std::vector<std::string> found;
  DIR* tasks = opendir("/proc/self/task");
  while (dirent* entry = readdir(tasks)) {
    const std::string dir = std::string("/proc/self/task/") + entry->d_name;
    std::ifstream comm(dir + "/comm");
    std::string comm_name;
    if (!std::getline(comm, comm_name) || comm_name != name) continue;
    std::ifstream status(dir + "/status");
    for (std::string line; std::getline(status, line);)
      if (line.starts_with("Cpus_allowed_list:")) found.push_back(line.substr(line.find_first_not_of(" \t", 18)));
  }
  closedir(tasks);
  return found;
}

TEST(DataChannelWriter, SendsEachDatagramTwiceFromAPinnedRuntimeOfItsOwn) {
  ChannelWriterRig rig;
  for (auto [count, seed] : {std::pair{std::size_t{0}, 0}, {3, 10}, {MTU, 20}}) rig.put(count, seed);
  std::thread writer(data_channel_writer_thread, rig.inputs(PinnedCores{{0, 1, 2, 3}}));
  while (rig.peer_channel->sent().size() < 6) std::this_thread::sleep_for(5ms);

  // The runtime's one worker bears the runtime's name; element 1 pins it.
  const auto workers = affinity_of_threads_named("runtime: OS->DC");
  ASSERT_EQ(workers.size(), 1u);
  if (std::thread::hardware_concurrency() > 1) {
    EXPECT_EQ(workers[0], "1");
  }

  StopChannel::request_stop(rig.stop.first);
  writer.join();
  EXPECT_TRUE(affinity_of_threads_named("runtime: OS->DC").empty());  // shut down with the writer

  const auto sent = rig.peer_channel->sent();
  ASSERT_EQ(sent.size(), 6u);
  const std::vector<std::vector<std::byte>> expected = {bytes(0, 0), bytes(3, 10), bytes(MTU, 20)};
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(sent[2 * i], expected[i]) << i;
    EXPECT_EQ(sent[2 * i + 1], expected[i]) << i;
  }
  EXPECT_TRUE(rig.own_channel->sent().empty());
}

// A failed send ends the writer after both sends of that datagram; the line names the first
// failure and the label of the tool's own channel.
TEST(DataChannelWriter, AFailedSendEndsItNamingTheFirstError) {
  struct Case {
    std::deque<Result<void>> script;
    std::string error;
  };
  const std::vector<Case> cases = {{{Error{"first broke"}, {}}, "first broke"},
                                   {{{}, Error{"second broke"}}, "second broke"},
                                   {{Error{"first broke"}, Error{"second broke"}}, "first broke"}};
  for (const Case& c : cases) {
    const auto run = run_forked([&] {
      ChannelWriterRig rig;
      rig.peer_channel->script_sends(c.script);
      rig.put(4, 1);
      rig.put(4, 2);
      data_channel_writer_thread(rig.inputs());
      std::printf("%zu %zu\n", rig.peer_channel->sent().size(), rig.queue.first.length());
      return 0;
    });
    ASSERT_EQ(run.exit_code, 0) << run.log;
    EXPECT_EQ(run.output, "2 1\n") << c.error;  // both sends made; the next datagram left
    EXPECT_EQ(log_entries(run.log),
              (std::vector<std::string>{
                  "INFO Spawned the thread: WRTC SQ (read) => DataChannel (write)",
                  "INFO WRTC SQ -> WRTC",
                  "INFO DataConnection data: unable to send: " + c.error + ".",
                  "INFO Breaking the loop due to previous error: OtherSocket (read) => "
                  "DataChannel (write)",
                  "INFO [WRTC SQ -> WRTC] Exiting thread (gracefully)..."}));
  }
}

// Datagrams waiting behind the first share its batch, yet the stop channel is still looked at
// after every datagram: a stop put beforehand ends the writer after the first one.
TEST(DataChannelWriter, AStopEndsItAfterTheDatagramInHandWhileOthersWait) {
  ChannelWriterRig rig;
  for (unsigned char seed = 1; seed <= 3; ++seed) rig.put(4, seed);
  StopChannel::request_stop(rig.stop.first);
  data_channel_writer_thread(rig.inputs());
  EXPECT_EQ(rig.peer_channel->sent(), (std::vector<std::vector<std::byte>>{bytes(4, 1), bytes(4, 1)}));
  EXPECT_EQ(rig.queue.first.length(), 2u);
}

}  // namespace
}  // namespace corvane
