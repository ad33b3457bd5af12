#pragma once

#include <QObject>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "platform/application.h"

// Threads of their own for the requests to peers that can only be made blocking: an X
// server's connection (which xcb opens and reads without a timeout) and sway's IPC socket,
// whose answers are read whole and parsed there. A request runs on its thread and its
// answer comes back to the main thread as a posted call, so the main thread never waits on
// a peer, however long one takes.
namespace vostrel::platform::qt {

// Tells a job that its answer is no longer wanted: a poll on fd() beside the peer's
// socket wakes once it is.
class Cancellation {
 public:
  Cancellation();
  ~Cancellation();
  Cancellation(const Cancellation&) = delete;
  Cancellation& operator=(const Cancellation&) = delete;

  void cancel();
  bool cancelled() const { return cancelled_.load(std::memory_order_acquire); }
  // Readable once cancelled; -1 where no pipe could be made (cancelled() still tells).
  int fd() const { return pipe_[0]; }

 private:
  std::atomic<bool> cancelled_{false};
  int pipe_[2] = {-1, -1};
};

// One thread, made on first use and kept for the life of the process, running jobs one
// after another in the order given. A job cancelled before its turn is skipped. While a
// job is stuck (a stopped X server) the later ones wait; their owners' deadlines answer for
// them meanwhile, and at most kMaxWaiting wait: beyond that the oldest is dropped.
class PeerThread {
 public:
  static constexpr std::size_t kMaxWaiting = 8;

  // name is the thread's name (at most 15 characters), as `ps -L` shows it.
  explicit PeerThread(const char* name);
  void post(std::shared_ptr<Cancellation> cancellation, std::function<void()> job);

 private:
  struct Queue;
  std::shared_ptr<Queue> queue_;
};

// How long to wait for a peer that should answer within wait, on the main thread (the
// test suite may lengthen it).
std::chrono::milliseconds patience(std::chrono::milliseconds wait);

// The threads: one per peer, so that a stuck X server never holds back sway's answers.
PeerThread& x11Thread();
PeerThread& swayThread();

// What a caller keeps while it waits for a peer's answer; dropping it cancels the request
// (nothing is called back afterwards).
class PeerCall {
 public:
  virtual ~PeerCall() = default;
};

// One request to a peer thread, owned on the main thread. done runs once, on the main
// thread: with the job's answer, or with nullopt once deadline has passed (the job is then
// told to give up, and its answer, should it still come, is dropped). Never after the
// request is gone, and never from inside the constructor.
template <typename Answer>
class PeerRequest : public PeerCall {
 public:
  using Job = std::function<std::optional<Answer>(const Cancellation&)>;
  using Done = std::function<void(std::optional<Answer>)>;

  PeerRequest(PeerThread& thread, Job job, std::chrono::milliseconds deadline, Done done)
      : cancellation_(std::make_shared<Cancellation>()),
        slot_(std::make_shared<Slot>(std::move(done), cancellation_)) {
    // A single shot with the slot as its context: it is dropped with the slot, and the
    // slot may go in it.
    QTimer::singleShot(deadline, slot_.get(), [slot = slot_.get()] { slot->finish(std::nullopt); });
    // The thread holds the slot only weakly: once the request is gone an answer finds
    // nothing to call.
    thread.post(cancellation_, [job = std::move(job), cancellation = cancellation_,
                                slot = std::weak_ptr<Slot>(slot_)]() mutable {
      std::optional<Answer> answer = job(*cancellation);
      if (cancellation->cancelled()) return;
      postToMain([slot = std::move(slot), answer = std::move(answer)]() mutable {
        if (auto held = slot.lock()) held->finish(std::move(answer));
      });
    });
  }
  ~PeerRequest() override { cancellation_->cancel(); }
  PeerRequest(const PeerRequest&) = delete;
  PeerRequest& operator=(const PeerRequest&) = delete;

 private:
  struct Slot : QObject {
    Slot(Done d, std::shared_ptr<Cancellation> c)
        : done(std::move(d)), cancellation(std::move(c)) {}
    // done may end the request, and with it this slot: nothing is touched after it.
    void finish(std::optional<Answer> answer) {
      if (!done) return;
      cancellation->cancel();
      Done call = std::move(done);
      done = nullptr;
      call(std::move(answer));
    }
    Done done;
    std::shared_ptr<Cancellation> cancellation;
  };

  std::shared_ptr<Cancellation> cancellation_;
  std::shared_ptr<Slot> slot_;
};

// An answer known at once, given as a peer's is: later, on the main thread, and never
// once the call is gone.
template <typename Answer>
class ReadyAnswer : public PeerCall {
 public:
  ReadyAnswer(Answer answer, std::function<void(Answer)> done) {
    // done may end the call, and with it the context: the single shot holds done itself.
    QTimer::singleShot(0, &context_,
                       [answer = std::move(answer), done = std::move(done)] { done(answer); });
  }

 private:
  QObject context_;
};

}  // namespace vostrel::platform::qt
