#pragma once

// dikelon-data: looks into table files without the program (dump as JSON, export as CSV, resave).

#include <ostream>
#include <string>
#include <vector>

namespace tools {

// Runs the tool on its arguments (without the program name); returns the exit status:
// 0 done, 1 the file failed to load or save (its message alone on err), 2 wrong usage.
int runDataTool(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

} // namespace tools
