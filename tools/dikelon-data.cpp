/*
 * Hands the arguments to runDataTool, whose result becomes the exit status.
 */
#include "DataTool.h"

#include <iostream>

int main(int argc, char** argv)
{
    std::ios::sync_with_stdio(false);
    return tools::runDataTool(std::vector<std::string>(argv + 1, argv + argc), std::cout, std::cerr);
}
