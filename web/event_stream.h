// One open event stream (a page or a script on GET /api/events): the events
// waiting to be written to it, in a bounded queue of its own, so that a slow
// reader never holds up the board or the other readers.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace tarvik::web {

// An event as every stream shares it: its SSE name and its JSON object
// without the leading brace, so that each stream puts its own seq first.
struct SharedEvent {
    std::string name;  // "state", "availability", "stats"
    std::string rest;  // `"type":"state",...}`
};

class EventStream {
  public:
    static constexpr std::size_t kDefaultQueue = 256;

    explicit EventStream(std::size_t queue_size = kDefaultQueue);

    // Numbers the event with the stream's next seq and queues it. A full
    // queue drops its oldest event: the gap shows in seq.
    void push(std::shared_ptr<const SharedEvent> event);
    // The waiting events as SSE text, waiting up to `wait` for the first;
    // empty when there is none or the stream is closed.
    std::string take(std::chrono::milliseconds wait);
    // Ends the stream: take() returns at once from now on.
    void close();
    bool closed() const;
    std::uint64_t dropped() const;

  private:
    struct Numbered {
        std::uint64_t seq;
        std::shared_ptr<const SharedEvent> event;
    };
    const std::size_t queue_size_;
    mutable std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<Numbered> queue_;
    std::uint64_t next_seq_ = 1;
    std::uint64_t dropped_ = 0;
    bool closed_ = false;
};

}  // namespace tarvik::web
