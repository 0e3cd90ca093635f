// Runs every board operation through the library on the emulated Pi's PL011
// (/dev/ttyAMA0) against tarvik-sim on the host, started as
//   tarvik-sim --id "Tarvik on the emulated Pi" --press 22 --analog 3=777 --distance 321
// and checks each result. One line per case: "ok NAME" or "FAIL NAME: ...".
//
//   board_table            the table
//   board_table --silent   the board says nothing: a bounded wait ends in time
#include <TarvikLib.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <thread>

namespace {

const char* const kDevice = "/dev/ttyAMA0";
const char* const kBoardId = "Tarvik on the emulated Pi";

struct Case {
    const char* name;
    std::function<unsigned()> operation;
    unsigned expected;
};

int failures = 0;

void report(const char* name, bool ok, const char* detail) {
    if (ok) {
        std::printf("ok %s\n", name);
    } else {
        std::printf("FAIL %s: %s\n", name, detail);
        ++failures;
    }
}

void check(const Case& c) {
    const unsigned got = c.operation();
    char detail[96];
    std::snprintf(detail, sizeof detail, "got %u, expected %u (status %d)", got, c.expected,
                  TarvikStatus());
    report(c.name, got == c.expected && TarvikStatus() == TARVIK_OK, detail);
}

int table() {
    unsigned char text[256] = {0};
    getProductID(text);
    report("getProductID", std::strcmp(reinterpret_cast<char*>(text), kBoardId) == 0,
           reinterpret_cast<char*>(text));
    const Case cases[] = {
        {"pinMode_then_readMode",
         [] {
             pinMode(5, 32);
             return readMode(5);
         },
         32},
        {"digitalRead_pressed", [] { return digitalRead(22); }, 0},
        {"digitalRead_released", [] { return digitalRead(23); }, 1},
        {"analogRead", [] { return analogRead(3); }, 777},
        {"readDistance", [] { return readDistance(16); }, 321},
        {"digitalWrite_then_readMode_of_another_pin",
         [] {
             digitalWrite(7, 1);
             return readMode(8);
         },
         0},
        {"analogWrite_answered",
         [] {
             analogWrite(9, 200);
             return static_cast<unsigned>(TarvikStatus());
         },
         TARVIK_OK},
        {"servoWrite_then_servoRead_after_the_move",
         [] {
             servoWrite(1, 2500);
             // The emulated servo turns at a servo's speed; 1.5 s is ample.
             std::this_thread::sleep_for(std::chrono::milliseconds(1500));
             return servoRead(1);
         },
         2500},
    };
    for (const Case& c : cases) check(c);
    return failures == 0 ? 0 : 1;
}

// With no reply, a bounded operation returns after the bound, saying so.
int silent() {
    TarvikTimeout(300);
    const auto start = std::chrono::steady_clock::now();
    digitalRead(22);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now() - start)
                        .count();
    char detail[96];
    std::snprintf(detail, sizeof detail, "status %d after %lld ms", TarvikStatus(),
                  static_cast<long long>(ms));
    report("silent_board_bounded_wait", TarvikStatus() == TARVIK_TIMEOUT && ms >= 300 && ms < 5000,
           detail);
    std::printf("waited %lld ms\n", static_cast<long long>(ms));
    return failures == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    TarvikInit(kDevice, 115200);
    const int status = argc > 1 && std::strcmp(argv[1], "--silent") == 0 ? silent() : table();
    std::fflush(stdout);
    return status;
}
