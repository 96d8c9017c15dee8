#pragma once
// What the benchmarks that run whole runs share: the catalogue of every type, made once, and a
// guard that sends the runs' log (standard output and error) to /dev/null while it lives, so
// that it does not drown the report; a failing run shows in its exit code.

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>

#include "korvel/catalogue/catalogue.hpp"

namespace korvel::bench {

inline const host::Catalogue& catalogue() {
  static const auto* c = [] {
    auto* c = new host::Catalogue;  // for the life of the program
    registerAll(*c);
    return c;
  }();
  return *c;
}

class Quiet {
 public:
  Quiet() {
    flush();
    int null = open("/dev/null", O_WRONLY);
    for (int fd : {1, 2}) {
      saved_[fd - 1] = dup(fd);
      dup2(null, fd);
    }
    close(null);
  }
  ~Quiet() {
    flush();
    for (int fd : {1, 2}) {
      dup2(saved_[fd - 1], fd);
      close(saved_[fd - 1]);
    }
  }
  Quiet(const Quiet&) = delete;
  Quiet& operator=(const Quiet&) = delete;

 private:
  static void flush() {
    std::cout.flush();
    std::cerr.flush();
    std::fflush(stdout);
    std::fflush(stderr);
  }
  int saved_[2];
};

}  // namespace korvel::bench
