#include "support/threads.h"

#include <pthread.h>
#include <sched.h>

#include <cstring>

namespace corvane {

void pin_current_thread(std::uint64_t core) {
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(static_cast<int>(core % 64), &set);
  (void)pthread_setaffinity_np(pthread_self(), sizeof set, &set);
}

namespace {
struct ThreadStart {
  std::string name;
  std::function<void()> body;
  std::shared_ptr<std::atomic<bool>> finished;
};

void* thread_main(void* arg) {
  std::unique_ptr<ThreadStart> start(static_cast<ThreadStart*>(arg));
  (void)pthread_setname_np(pthread_self(), start->name.substr(0, 15).c_str());
  start->body();
  start->finished->store(true, std::memory_order_release);
  return nullptr;
}
}  // namespace

Result<ThreadHandle> spawn_thread(std::string name, std::optional<std::size_t> stack_size,
                                  std::function<void()> body) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  if (stack_size) {
    int rc = pthread_attr_setstacksize(&attr, *stack_size);
    if (rc != 0) {
      pthread_attr_destroy(&attr);
      return Error{std::strerror(rc)};
    }
  }
  auto finished = std::make_shared<std::atomic<bool>>(false);
  auto start = std::make_unique<ThreadStart>(ThreadStart{std::move(name), std::move(body), finished});
  pthread_t thread;
  int rc = pthread_create(&thread, &attr, thread_main, start.get());
  pthread_attr_destroy(&attr);
  if (rc != 0) return Error{std::string(std::strerror(rc)) + " (os error " + std::to_string(rc) + ")"};
  start.release();  // now owned by the thread
  return ThreadHandle(std::move(finished));
}

}  // namespace corvane
