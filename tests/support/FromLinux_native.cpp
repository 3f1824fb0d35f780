/*
 * Lets the C library's shell run the command, unless the cd fails.
 */
#include "FromLinux.h"

#include <cstdlib>

bool FromLinux(const std::string &dir, const std::string &command)
{
    return std::system(("cd '" + dir + "' && " + command).c_str()) == 0;
}
