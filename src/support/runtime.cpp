#include "support/runtime.h"

#include <pthread.h>

#include <cstring>

namespace corvane {

namespace {
struct WorkerStart {
  Runtime* runtime;
  GMainContext* context;
  GMainLoop* loop;
  std::string name;
  std::function<void()> hook;
  std::promise<void> ready;
};

void* worker_main(void* arg) {
  auto* start = static_cast<WorkerStart*>(arg);
  (void)pthread_setname_np(pthread_self(), start->name.substr(0, 15).c_str());
  if (start->hook) start->hook();
  GMainContext* context = start->context;
  GMainLoop* loop = start->loop;
  g_main_context_push_thread_default(context);
  start->ready.set_value();  // `start` is gone after this
  g_main_loop_run(loop);
  g_main_context_pop_thread_default(context);
  return nullptr;
}

gboolean run_task(gpointer data) {
  (*static_cast<std::function<void()>*>(data))();
  return G_SOURCE_REMOVE;
}

void delete_task(gpointer data) { delete static_cast<std::function<void()>*>(data); }
}  // namespace

Result<std::unique_ptr<Runtime>> Runtime::build(RuntimeOptions options) {
  std::unique_ptr<Runtime> runtime(new Runtime());
  runtime->context_ = g_main_context_new();
  runtime->loop_ = g_main_loop_new(runtime->context_, FALSE);

  WorkerStart start{runtime.get(), runtime->context_, runtime->loop_, std::move(options.thread_name),
                    std::move(options.start_hook), {}};
  auto ready = start.ready.get_future();

  pthread_attr_t attr;
  pthread_attr_init(&attr);
  int rc = pthread_attr_setstacksize(&attr, options.stack_size);
  if (rc == 0) rc = pthread_create(&runtime->worker_, &attr, worker_main, &start);
  pthread_attr_destroy(&attr);
  if (rc != 0) return Error{std::string(std::strerror(rc)) + " (os error " + std::to_string(rc) + ")"};
  runtime->started_ = true;
  ready.wait();
  return runtime;
}

Runtime::~Runtime() {
  if (started_) {
    post([loop = loop_] { g_main_loop_quit(loop); });
    pthread_join(worker_, nullptr);
  }
  if (loop_) g_main_loop_unref(loop_);
  if (context_) g_main_context_unref(context_);
}

bool Runtime::on_worker() const { return started_ && pthread_equal(pthread_self(), worker_); }

void Runtime::dispatch_sources_unblocked() {
  // A probe's id bounds the ids handed out so far.
  GSource* probe = g_idle_source_new();
  const guint next_id = g_source_attach(probe, context_);
  g_source_destroy(probe);
  g_source_unref(probe);
  for (; first_unseen_source_id_ < next_id; ++first_unseen_source_id_) {
    if (GSource* source = g_main_context_find_source_by_id(context_, first_unseen_source_id_))
      g_source_set_can_recurse(source, TRUE);
  }
}

void Runtime::post(std::function<void()> task) {
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(source, run_task, new std::function<void()>(std::move(task)), delete_task);
  g_source_attach(source, context_);
  g_source_unref(source);
}

}  // namespace corvane
