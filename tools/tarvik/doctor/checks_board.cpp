// Finally the board itself: it answers id within the timeout.
#include <cerrno>

#include <tarvik/board.hpp>

#include "scene.h"

namespace tarvik::tool::doctor {

Check check_board(const Scene& scene, bool present) {
    Check check{"board", Status::ok, "", ""};
    if (!present) {
        check.status = Status::skipped;
        check.detail = "no port, so the board was not asked";
        return check;
    }
    // Handlers are tried in order, so tarvik::Error comes last, for failures that are neither a
    // timeout nor a port error.
    try {
        // The board is opened at its path under the root, while the messages name scene.device.
        tarvik::Board board = scene.context.open_board(scene.root.path(scene.device));
        // Replaces the options.timeout that open_board set, so the wait matches the scene.timeout
        // quoted when no answer comes.
        board.set_timeout(scene.timeout);
        const std::string id = board.product_id();
        check.detail = "the board answers on " + scene.device + ": " + id;
    } catch (const tarvik::TimeoutError&) {
        check.status = Status::problem;
        check.detail = "the board does not answer on " + scene.device + " within " +
                       std::to_string(scene.timeout.count()) + " ms";
        check.fix =
            "check power and wiring (Pi TX, pin 8, to board RX; Pi RX, pin 10, to board TX; "
            "ground to ground), then: tarvik reset";
    } catch (const tarvik::PortError& error) {
        check.status = Status::problem;
        check.detail = error.what();
        // Both values mean that the port is in use elsewhere; other errors are left to the earlier
        // checks to explain.
        check.fix = error.error() == EBUSY || error.error() == EWOULDBLOCK
                        ? "end the program holding the port (see above)"
                        : "see the checks above";
    } catch (const tarvik::Error& error) {
        check.status = Status::problem;
        check.detail = error.what();
        check.fix = "check the wiring and the line speed (115200 baud), then: tarvik reset";
    }
    return check;
}

}  // namespace tarvik::tool::doctor
