// The desktop program's entry point.
#include <cstdio>
#include <cstdlib>

#include "core/startup/program_entry.h"

int main(int argc, char** argv) {
    namespace startup = tarvolen::core::startup;
    const auto args = startup::parseProgramArguments(argc, argv);
    if (!args.error.empty()) {
        std::fprintf(stderr, "tarvolen: %s\nusage: tarvolen [--home DIR]\n", args.error.c_str());
        return 2;
    }
    const auto folder =
        startup::resolveProgramFolder(args.home, std::getenv("TARVOLEN_HOME"), startup::executablePath(argv[0]));

    const auto early = startup::startBeforeWindows(folder);
    if (!early.proceed) return early.exitCode;

    // The windowed start-up (status window, connections, database, login, tray
    // and main windows) continues from here once it exists.
    return 0;
}
