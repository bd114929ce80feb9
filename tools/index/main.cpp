// talvore-index: builds the film index Film.id2 from the public film lists.
#include "tools/index/indexcommand.h"

#include <csignal>
#include <cstdio>

namespace {

void StopCleanly(int) { g_indexInterrupted = 1; }

}  // namespace

int main(int argc, char** argv) {
    // Ctrl-C ends the run through its normal end, which removes the scratch file.
    std::signal(SIGINT, StopCleanly);
    std::signal(SIGTERM, StopCleanly);
    // A progress reader that went away must not end the run half-way.
    std::signal(SIGPIPE, SIG_IGN);
    static char buffer[1 << 20];
    std::setvbuf(stdout, buffer, _IOFBF, sizeof buffer);
    return RunIndexTool(std::vector<std::string>(argv + 1, argv + argc), stdout, stderr);
}
