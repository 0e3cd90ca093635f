// What a tarvik::Board talks to: the board on a serial port of this machine
// (a BoardSession), or a board served elsewhere, e.g. through an MQTT broker.
// A link runs one exchange at a time (the Board serialises its callers) and
// reports how it ended as a Status, as a BoardSession does; it never prints
// or exits.
#ifndef TARVIK_CORE_BOARD_LINK_HPP
#define TARVIK_CORE_BOARD_LINK_HPP

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "core/board_session.hpp"
#include "core/wait.hpp"
#include "tarvik/link_schemes.hpp"

namespace tarvik {

// Named in the public tarvik/link_schemes.hpp, which registers the openers
// that make one: in namespace tarvik, outside the hidden core.
class BoardLink {
  public:
    using Status = core::Status;
    using ReplyFrame = core::ReplyFrame;
    using LinkStats = core::LinkStats;
    using WaitHook = core::WaitHook;
    using FrameTap = core::FrameTap;

    virtual ~BoardLink() = default;

    // One exchange, as BoardSession::exchange(): result_length is the payload
    // length the caller's result needs (0: any reply will do).
    virtual Status exchange(std::uint8_t address, std::uint8_t command, const std::uint8_t* payload,
                            std::size_t length, std::size_t result_length) = 0;
    virtual const ReplyFrame& reply() const = 0;
    // The errno value behind the last failure (as BoardSession::error()).
    virtual int error() const = 0;
    // The link's own words for the last failure, when it has better ones
    // than the Board's (e.g. what a remote server answered); empty: none.
    virtual std::string problem() const { return {}; }
    virtual const LinkStats& stats() const = 0;

    // The bound of one exchange; zero: none.
    virtual void set_bound(std::chrono::microseconds bound) = 0;
    virtual void set_reply_check(bool on) = 0;
    virtual bool reply_check() const = 0;
    // Called at least every kHookInterval while an exchange waits.
    virtual void set_wait_hook(WaitHook hook) = 0;
    // Sees every frame sent and received, as the board's wire holds them.
    virtual void set_frame_tap(FrameTap tap) = 0;

    virtual bool is_open() const = 0;
    virtual void close() = 0;
};

}  // namespace tarvik

namespace tarvik::core {

using tarvik::BoardLink;
using tarvik::LinkOpener;

// The scheme of a device name ("mqtt" for "mqtt://host/board"); empty for a
// path.
std::string scheme_of(const std::string& device);

}  // namespace tarvik::core

#endif
