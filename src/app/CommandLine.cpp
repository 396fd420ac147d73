/*
 * Sorts the arguments into a single action and leaves printing and exiting to the caller. A lone
 * help or version flag is settled first; otherwise options and files are told apart, and the first
 * problem found returns Usage with its reason.
 */
#include "app/CommandLine.h"

const char* const kProgramUsage =
    "usage: dikelon [FILE.frp]\n"
    "       dikelon -h | --help | -v | --version\n"
    "  Starts Dikelon: the firm's data, its customers and their declarations of conformity.\n"
    "  The tables are kept in the user's data folder (~/.local/share/Dikelon), or beside the\n"
    "  program in a portable copy (its folder holds Moduli/, Tabelle/ or a file dikelon-portable);\n"
    "  the window \"Informazioni\" (F1) shows where.\n"
    "  With FILE.frp, shows that prepared report in the print preview, without the rest of the\n"
    "  program.\n";

CommandLine parseCommandLine(const std::vector<std::string>& args)
{
    CommandLine c;
    if (args.size() == 1 && (args[0] == "-h" || args[0] == "--help")) {
        c.action = CommandLine::Action::Help;
        return c;
    }
    if (args.size() == 1 && (args[0] == "-v" || args[0] == "--version")) {
        c.action = CommandLine::Action::Version;
        return c;
    }
    std::vector<std::string> files;
    bool options = true;
    for (const std::string& a : args) {
        // Only the first "--" is dropped: after it "-a.frp", or a second "--", is a file name.
        if (options && a == "--") {
            options = false;
        } else if (options && a.size() > 1 && a[0] == '-') {
            c.action = CommandLine::Action::Usage;
            c.error = "unknown option " + a;
            return c;
        } else {
            // A lone "-" or an empty argument also counts as a file.
            files.push_back(a);
        }
    }
    if (files.size() > 1) {
        c.action = CommandLine::Action::Usage;
        c.error = "one file at most, not " + std::to_string(files.size());
        return c;
    }
    if (files.size() == 1) {
        c.action = CommandLine::Action::OpenReport;
        c.file = files.front();
    }
    // With no files, as for an empty list or just "--", the action is still Run.
    return c;
}
