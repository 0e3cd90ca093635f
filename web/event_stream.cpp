/*
 * Passes events from push to a waiting take through a queue guarded by one mutex. take empties the
 * queue in one swap and builds its text after unlocking, so pushes are not held up by formatting.
 */
#include "event_stream.h"

namespace tarvik::web {

EventStream::EventStream(std::size_t queue_size) : queue_size_(queue_size) {}

void EventStream::push(std::shared_ptr<const SharedEvent> event) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (closed_) return;
    if (queue_.size() >= queue_size_) {
        queue_.pop_front();
        ++dropped_;
    }
    queue_.push_back({next_seq_++, std::move(event)});
    ready_.notify_all();
}

std::string EventStream::take(std::chrono::milliseconds wait) {
    std::deque<Numbered> taken;
    {
        std::unique_lock<std::mutex> lock(mutex_);
        // The condition also covers events queued before the wait and wake-ups without cause.
        ready_.wait_for(lock, wait, [this] { return closed_ || !queue_.empty(); });
        if (closed_) return {};
        taken.swap(queue_);
    }
    std::string text;
    for (const Numbered& one : taken) {
        const std::string seq = std::to_string(one.seq);
        // The shared rest follows the stream's own number, as in {"seq":7,"type":"state",...}; the
        // blank line ends the SSE event.
        text += "id: " + seq + "\nevent: " + one.event->name + "\ndata: {\"seq\":" + seq + "," +
                one.event->rest + "\n\n";
    }
    return text;
}

void EventStream::close() {
    std::lock_guard<std::mutex> lock(mutex_);
    closed_ = true;
    // Events still waiting are discarded, not delivered.
    queue_.clear();
    ready_.notify_all();
}

bool EventStream::closed() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return closed_;
}

std::uint64_t EventStream::dropped() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return dropped_;
}

}  // namespace tarvik::web
