// corvane_bench: every figure of the installer beside the tools a user could use instead, against
// nginx on loopback; `corvane_bench [FIGURE...]` runs only the named ones. Run by ./dev bench.
// `corvane_bench --smoke [FIGURE...]` is the quick form the test suite runs: a small release, one
// pair per figure and no target judged, so that a broken set-up fails the suite.
#include <sys/utsname.h>

#include <cstdio>
#include <ctime>
#include <exception>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "bench/figures/bench_world.h"
#include "bench/figures/figures.h"
#include "bench/support/figure_line.h"
#include "platform/codesign/file_hashing_pool.h"

namespace {

using namespace corvane::bench;

// One row of the table below: the name given on the command line and the function it runs.
struct Figure {
  const char* name;
  void (*run)(BenchWorld&);
};

// Cheapest first, so that a broken setup shows early.
const Figure figures[] = {
    {"startup", startupFigure},  {"proxy-lookup", proxyLookupFigure},
    {"cancel", cancelFigure},    {"download", downloadFigure},
    {"resume", resumeFigure},    {"extract", extractFigure},
    {"install", installFigure},  {"update-delta", updateFigure},
    {"digest", digestFigure},    {"memory", memoryFigures},
    {"download-wan", wanFigure},
};

// Gives an empty string when the file cannot be opened or is empty, so the note is still printed
// without it.
std::string firstLine(const char* file) {
  std::ifstream in(file);
  std::string line;
  std::getline(in, line);
  return line;
}

// Puts the conditions of the run beside its figures. The load average is printed again at the end,
// so a reader can see whether the machine was busy.
void describeMachine() {
  utsname machine{};
  ::uname(&machine);
  char date[64];
  const std::time_t now = std::time(nullptr);
  std::strftime(date, sizeof date, "%Y-%m-%d %H:%M UTC", std::gmtime(&now));
  printNote(std::string("date ") + date + ", " + machine.machine + ", kernel " + machine.release +
            ", " + std::to_string(corvane::platform::FileHashingPool::defaultWorkerCount()) +
            " hashing workers, load average " + firstLine("/proc/loadavg"));
}

}  // namespace

int main(int argc, char** argv) {
  RunShape shape;
  std::set<std::string> wanted;
  for (int index = 1; index < argc; ++index) {
    if (std::string(argv[index]) == "--smoke") {
      shape.smoke = true;
    } else {
      wanted.insert(argv[index]);
    }
  }
  for (const auto& name : wanted) {
    bool known = false;
    for (const auto& figure : figures) {
      known = known || name == figure.name;
    }
    if (!known) {
      std::fprintf(stderr, "corvane_bench: no figure named %s\n", name.c_str());
      return 2;
    }
  }
  try {
    describeMachine();
    if (shape.smoke) {
      printNote("smoke run: a 16 MiB release, one pair per figure, no target judged");
    }
    BenchWorld world(shape);
    for (const auto& figure : figures) {
      if (wanted.empty() || wanted.count(figure.name) != 0) {
        figure.run(world);
      }
    }
    printNote("finished, load average " + firstLine("/proc/loadavg"));
    return 0;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "corvane_bench: %s\n", error.what());
    return 1;
  }
}
