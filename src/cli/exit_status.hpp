// The exit statuses of the programs, one list for all of them (the README has
// the table). A fault of the program is never 0 and never a refused pair.
#pragma once

namespace polychoric::cli {

enum class ExitStatus : int {
    Ok = 0,             // everything asked for was written
    DataErrors = 1,     // polychoric-cli: codes out of range (the short report lists them)
    Unusable = 2,       // a usage error, or input, output folder or journal that cannot be used; nothing run
    WriteFailed = 3,    // an output, the journal or stdout could not be written (earlier files unchanged)
    InternalError = 4,  // a fault of the program, or the machine out of memory; the journal keeps finished pairs
    Interrupted = 130,  // SIGINT
    Terminated = 143,   // SIGTERM
};

constexpr int code(ExitStatus s) { return static_cast<int>(s); }

}  // namespace polychoric::cli
