// The board on a serial port of this machine: a BoardSession as a BoardLink.
#ifndef TARVIK_CORE_SERIAL_LINK_HPP
#define TARVIK_CORE_SERIAL_LINK_HPP

#include <utility>

#include "core/board_link.hpp"
#include "core/board_session.hpp"

namespace tarvik::core {

// Hands every call on to the session it owns, which in turn owns the port moved into it. It has no
// lock of its own: Board serialises the calls through its gate. problem() is not overridden here,
// so BoardLink's own version answers when Board words a failure.
class SerialLink final : public BoardLink {
  public:
    explicit SerialLink(Port port) : session_(std::move(port)) {}

    Status exchange(std::uint8_t address, std::uint8_t command, const std::uint8_t* payload,
                    std::size_t length, std::size_t result_length) override {
        return session_.exchange(address, command, payload, length, result_length);
    }
    const ReplyFrame& reply() const override { return session_.reply(); }
    int error() const override { return session_.error(); }
    const LinkStats& stats() const override { return session_.stats(); }

    void set_bound(std::chrono::microseconds bound) override { session_.set_bound(bound); }
    void set_reply_check(bool on) override { session_.set_reply_check(on); }
    bool reply_check() const override { return session_.reply_check(); }
    void set_wait_hook(WaitHook hook) override { session_.set_wait_hook(std::move(hook)); }
    void set_frame_tap(FrameTap tap) override { session_.set_frame_tap(std::move(tap)); }

    bool is_open() const override { return session_.port().is_open(); }
    // Closes the port only. The session object stays, so stats() and error() can still be asked
    // afterwards.
    void close() override { session_.port().close(); }

  private:
    BoardSession session_;
};

}  // namespace tarvik::core

#endif
