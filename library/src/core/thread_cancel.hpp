// A thread's own cancellation flag: a watcher points its polling thread at
// its flag, and every Board's wait hook looks at it, so that stopping the
// watcher ends the exchange in progress instead of waiting it out.
#ifndef TARVIK_CORE_THREAD_CANCEL_HPP
#define TARVIK_CORE_THREAD_CANCEL_HPP

#include <atomic>

namespace tarvik::core {

inline thread_local const std::atomic<bool>* thread_cancel_flag = nullptr;

// Points this thread at flag for the scope's length.
class ThreadCancelScope {
  public:
    explicit ThreadCancelScope(const std::atomic<bool>& flag) : previous_(thread_cancel_flag) {
        thread_cancel_flag = &flag;
    }
    ~ThreadCancelScope() { thread_cancel_flag = previous_; }
    ThreadCancelScope(const ThreadCancelScope&) = delete;
    ThreadCancelScope& operator=(const ThreadCancelScope&) = delete;

  private:
    const std::atomic<bool>* previous_;
};

inline bool thread_cancelled() {
    return thread_cancel_flag != nullptr && thread_cancel_flag->load();
}

}  // namespace tarvik::core

#endif
