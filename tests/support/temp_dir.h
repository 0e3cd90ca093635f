// A fresh directory of the test's own under the system's temporary directory
// (TMPDIR, else /tmp), removed with everything in it at the end.
#pragma once

#include <string>

namespace tarvik::test {

class TempDir {
  public:
    // name_hint goes into the directory's name, to tell whose it is.
    explicit TempDir(const std::string& name_hint = "tarvik-test");
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    // The path of name inside the directory (nothing is created).
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

  private:
    std::string path_;
};

}  // namespace tarvik::test
