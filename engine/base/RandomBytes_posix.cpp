/*
 * A short count from getrandom is a failure too, not only -1.
 */
#include "RandomBytes.h"

#include <sys/random.h>

bool RandomBytes(void *data, size_t size)
{
    return getrandom(data, size, 0) == static_cast<ssize_t>(size);
}
