// A C++17 program built against the installed library through
// find_package(TarvikLib), using the C++ API. It talks to the board on the
// port given (default /dev/ttyAMA0), which the install test serves with
// tarvik-sim --analog 3=777, and checks what it reads.
#include <tarvik/board.hpp>
#include <tarvik/watcher.hpp>

#include <chrono>
#include <cstdio>
#include <string>

namespace {

int failures = 0;

void expect(bool ok, const std::string& what) {
    if (!ok) {
        std::printf("unexpected: %s\n", what.c_str());
        ++failures;
    }
}

}  // namespace

int main(int argc, char** argv) {
    const std::string port = argc > 1 ? argv[1] : "/dev/ttyAMA0";
    try {
        tarvik::Board board{port};
        board.set_timeout(std::chrono::seconds(5));  // a missing reply fails the check
        expect(!board.product_id().empty(), "the board names itself");
        board.pin_mode(5, tarvik::kServo);
        expect(board.read_mode(5) == tarvik::kServo, "pin 5 in servo mode");
        expect(board.analog_read(3) == 777, "analog pin 3 reads 777");
        const tarvik::Reply reply = board.exchange(0x30, {0x2A}, 1);
        expect(reply.command == 0x30 && reply.payload.size() == 1, "raw exchange answered");
        expect(board.stats().exchanges == 5, "five exchanges counted");
        // The watcher's own thread, through the package's link dependencies.
        tarvik::Watcher watcher{board};
        watcher.add(tarvik::Reading::analog(3));
        watcher.start();
        tarvik::Event ev;
        expect(watcher.next(ev, std::chrono::seconds(5)) && ev.kind == tarvik::EventKind::initial &&
                   ev.value == 777,
               "the watcher reports analog pin 3 at 777");
    } catch (const tarvik::Error& e) {
        std::printf("board failure: %s\n", e.what());
        return 1;
    }

    if (failures != 0) return 1;
    std::puts("C++ API consumer through find_package: ok");
    return 0;
}
