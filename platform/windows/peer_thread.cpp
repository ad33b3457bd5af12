// The threads that make the blocking requests to peers (see peer_thread_p.h).
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

#include "platform/windows/peer_thread_p.h"
#include "platform/qt/testing_p.h"

namespace vostrel::platform::qt {

Cancellation::Cancellation() {
  if (pipe2(pipe_, O_CLOEXEC | O_NONBLOCK) != 0) pipe_[0] = pipe_[1] = -1;
}

Cancellation::~Cancellation() {
  for (int fd : pipe_)
    if (fd >= 0) close(fd);
}

void Cancellation::cancel() {
  if (cancelled_.exchange(true, std::memory_order_acq_rel)) return;
  if (pipe_[1] >= 0) {
    ssize_t n;
    do n = write(pipe_[1], "x", 1);
    while (n < 0 && errno == EINTR);
  }
}

struct PeerThread::Queue {
  struct Entry {
    std::shared_ptr<Cancellation> cancellation;
    std::function<void()> job;
  };

  std::string name;
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<Entry> waiting;
  bool started = false;

  void serve() {
    pthread_setname_np(pthread_self(), name.c_str());
    for (;;) {
      Entry next;
      {
        std::unique_lock lock(mutex);
        wake.wait(lock, [this] { return !waiting.empty(); });
        next = std::move(waiting.front());
        waiting.pop_front();
      }
      if (!next.cancellation->cancelled()) next.job();
      // Released here, not under the lock: a job's captures may be large.
      next = {};
    }
  }
};

PeerThread::PeerThread(const char* name) : queue_(std::make_shared<Queue>()) {
  queue_->name = name;
}

void PeerThread::post(std::shared_ptr<Cancellation> cancellation, std::function<void()> job) {
  Queue::Entry dropped;
  {
    std::lock_guard lock(queue_->mutex);
    if (queue_->waiting.size() >= kMaxWaiting) {
      dropped = std::move(queue_->waiting.front());
      queue_->waiting.pop_front();
    }
    queue_->waiting.push_back({std::move(cancellation), std::move(job)});
    if (!queue_->started) {
      // Should no thread be had, the jobs wait and their deadlines answer for them.
      try {
        std::thread([queue = queue_] { queue->serve(); }).detach();
        queue_->started = true;
      } catch (const std::system_error&) {
      }
    }
  }
  queue_->wake.notify_one();
  if (dropped.cancellation) dropped.cancellation->cancel();
}

std::chrono::milliseconds patience(std::chrono::milliseconds wait) {
  return std::chrono::milliseconds(
      static_cast<long long>(double(wait.count()) * testSettings().peerPatience));
}

// Made once and never destroyed: a thread may be stuck in a peer when the process ends.
PeerThread& x11Thread() {
  static PeerThread* thread = new PeerThread("vostrel-x11");
  return *thread;
}

PeerThread& swayThread() {
  static PeerThread* thread = new PeerThread("vostrel-sway");
  return *thread;
}

}  // namespace vostrel::platform::qt
