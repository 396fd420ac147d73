#pragma once

// What the program's command line asks for: the window, a prepared report to look at, its
// usage or its version. Read before the application object, which needs a display.

#include <string>
#include <vector>

struct CommandLine {
    enum class Action { Run, OpenReport, Help, Version, Usage };
    Action action = Action::Run;
    std::string file;    // OpenReport: the .frp file
    std::string error;   // Usage: what was wrong
};

extern const char* const kProgramUsage;

// `args` without the program's name. One positional argument, a prepared report; "--" ends the
// options.
CommandLine parseCommandLine(const std::vector<std::string>& args);
