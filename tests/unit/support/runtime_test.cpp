#include "support/runtime.h"

#include <glib-unix.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

namespace corvane {
namespace {

// What the worker's poll calls reported: readiness of anything but the data pipe is the loop's
// own wake-up descriptor (the only other one in the loop).
struct PollWatch {
  int data_fd = -1;
  std::atomic<int> wakeups{0};
};
PollWatch* poll_watch = nullptr;  // set while a test runs; GPollFunc takes no user data

gint watching_poll(GPollFD* fds, guint count, gint timeout) {
  gint ready = g_poll(fds, count, timeout);
  for (guint i = 0; i < count; ++i)
    if (fds[i].revents != 0 && fds[i].fd != poll_watch->data_fd) ++poll_watch->wakeups;
  return ready;
}

// A pipe watched by a source on the worker; each byte written is read by one dispatch.
struct Dispatches : ::testing::Test {
  std::unique_ptr<Runtime> runtime = Runtime::build({"runtime test", kThreadStackSize, {}}).value();
  int pipe_fds[2] = {-1, -1};
  PollWatch watch;
  std::mutex mutex;
  std::condition_variable changed;
  int dispatched = 0;

  void SetUp() override {
    ASSERT_EQ(pipe(pipe_fds), 0);
    watch.data_fd = pipe_fds[0];
    poll_watch = &watch;
    runtime->invoke([this] {
      GSource* source = g_unix_fd_source_new(pipe_fds[0], G_IO_IN);
      g_source_set_callback(
          source, G_SOURCE_FUNC(+[](gint fd, GIOCondition, gpointer data) -> gboolean {
            char byte;
            (void)read(fd, &byte, 1);
            auto* self = static_cast<Dispatches*>(data);
            std::lock_guard lock(self->mutex);
            ++self->dispatched;
            self->changed.notify_all();
            return G_SOURCE_CONTINUE;
          }),
          this, nullptr);
      g_source_attach(source, runtime->context());
      g_source_unref(source);
      g_main_context_set_poll_func(runtime->context(), watching_poll);
    });
  }
  void TearDown() override {
    runtime.reset();
    poll_watch = nullptr;
    close(pipe_fds[0]);
    close(pipe_fds[1]);
  }
  // Wake-ups of the loop beyond the data while `count` bytes are dispatched one at a time.
  int wakeups_over(int count) {
    watch.wakeups = 0;
    for (int i = 0; i < count; ++i) {
      std::unique_lock lock(mutex);
      int before = dispatched;
      EXPECT_EQ(write(pipe_fds[1], "x", 1), 1);
      changed.wait(lock, [&] { return dispatched > before; });
    }
    return watch.wakeups;  // the last dispatch's own may come after
  }
};

TEST_F(Dispatches, UnblockedSourcesCostTheLoopNoWakeUp) {
  constexpr int kCount = 50;
  EXPECT_GE(wakeups_over(kCount), kCount - 1) << "GLib's guard wakes the loop around each dispatch";
  runtime->invoke([this] { runtime->dispatch_sources_unblocked(); });
  EXPECT_EQ(wakeups_over(kCount), 0);
}

}  // namespace
}  // namespace corvane
