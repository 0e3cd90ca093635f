// A fresh pseudo-terminal for the emulator to serve: the master side for the
// emulator, the slave path for the program that talks to the board.
#ifndef TARVIK_SIM_PTY_H
#define TARVIK_SIM_PTY_H

#include <string>

namespace tarvik::sim {

class Pty {
  public:
    // Opens a new pseudo-terminal and sets its slave side raw (no echo, no
    // line editing, no translation), so that programs which do not set the
    // line up themselves still see the bytes as sent. Throws std::system_error.
    Pty();
    ~Pty();
    Pty(const Pty&) = delete;
    Pty& operator=(const Pty&) = delete;

    int master() const { return master_; }
    // Hands the master over (e.g. to an Emulator with Ownership::own).
    int release_master();
    const std::string& slave_path() const { return slave_path_; }

  private:
    int master_ = -1;
    std::string slave_path_;
};

}  // namespace tarvik::sim

#endif
