// Board("mqtt://...") in a program linked with the installed Tarvik::Remote
// and nothing else, once its schemes are registered, reaches the remote link: nothing listens on
// port 1, so it fails as a broker that cannot be reached, not as a URL no library serves.
#include <cstdio>
#include <string>

#include "tarvik/board.hpp"
#include "tarvik/remote.hpp"

int main() {
    tarvik::register_remote_schemes();
    try {
        tarvik::Board board{"mqtt://127.0.0.1:1/robot1"};
    } catch (const tarvik::PortError& error) {
        const std::string text = error.what();
        if (text.find("cannot reach the broker 127.0.0.1:1") != std::string::npos) {
            std::puts("remote_check: the remote link answered");
            return 0;
        }
        std::fprintf(stderr, "remote_check: %s\n", error.what());
        return 1;
    }
    std::fprintf(stderr, "remote_check: a broker on port 1?\n");
    return 1;
}
