/*
 * Keeps the first failure recorded: a nonzero cause marks it taken, and later ones change nothing.
 */
#include "TreeContext.h"

int TreeContext::Fail(int result, const std::string &path, int cause, const std::string &detail)
{
    if (failure && failure->cause == 0) {
        failure->cause = cause ? cause : result;
        failure->path = path;
        failure->detail = detail;
    }
    return result;
}
