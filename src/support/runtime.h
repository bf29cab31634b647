#pragma once
// An event loop on one worker thread: a GLib main context, so that libnice and our own
// timers share it. The main thread hands work to it and blocks on the results.
//
// The worker's rule: nothing that runs on it runs its loop. No task, timer or I/O callback calls
// g_main_context_iteration, g_main_loop_run or anything that does (invoke() on the worker runs
// its task inline for that reason). dispatch_sources_unblocked() relies on it.
#include <glib.h>

#include <functional>
#include <future>
#include <memory>
#include <string>
#include <type_traits>

#include "support/result.h"
#include "support/threads.h"

namespace corvane {

// Word naming our runtimes in thread names ("runtime: main") and log lines.
inline constexpr const char* kRuntimeWord = "runtime";

struct RuntimeOptions {
  std::string thread_name;                 // e.g. "runtime: main"
  std::size_t stack_size = kThreadStackSize;
  std::function<void()> start_hook;        // runs on the worker before any task
};

class Runtime {
 public:
  // Starts the worker thread; its start hook has run when this returns.
  static Result<std::unique_ptr<Runtime>> build(RuntimeOptions options);
  ~Runtime();  // stops the loop and joins the worker
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  GMainContext* context() const { return context_; }
  bool on_worker() const;

  // Queues a task on the worker; safe from any thread.
  void post(std::function<void()> task);

  // Lets every source attached to the loop so far be dispatched without GLib's recursion guard.
  // GLib blocks a source while it dispatches it, taking its descriptors out of the poll set and
  // putting them back, and wakes the loop both times: two eventfd writes and an extra empty round
  // of the loop per dispatch. The guard only matters for a source dispatched again from within
  // its own callback, which the worker's rule (above) excludes. Sources attached later keep it;
  // call again to cover them. Worker only.
  void dispatch_sources_unblocked();

  // Runs `task` on the worker and blocks the calling thread until it returns its value.
  // Called on the worker itself, it runs the task inline.
  template <class F>
  auto invoke(F&& task) -> std::invoke_result_t<F> {
    using R = std::invoke_result_t<F>;
    if (on_worker()) return task();
    std::packaged_task<R()> packaged(std::forward<F>(task));
    auto future = packaged.get_future();
    auto shared = std::make_shared<std::packaged_task<R()>>(std::move(packaged));
    post([shared] { (*shared)(); });
    return future.get();
  }

 private:
  Runtime() = default;
  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  pthread_t worker_{};
  bool started_ = false;
  // Worker only: GLib numbers a context's sources 1, 2, 3, ... in the order they are attached, so
  // sources below this id have been seen by dispatch_sources_unblocked().
  guint first_unseen_source_id_ = 1;
};

}  // namespace corvane
