#include <time.h>

#include <cstdio>

#include "LogPlatform.h"

bool AppendToFile(const std::string &path, const std::string &bytes)
{
    FILE *f = std::fopen(path.c_str(), "ab");
    if (f == nullptr)
        return false;
    bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return std::fclose(f) == 0 && ok;
}

std::string LocalTimestamp()
{
    time_t now = time(nullptr);
    struct tm t;
    char text[32];
    if (localtime_r(&now, &t) == nullptr || strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &t) == 0)
        return "(time unknown)";
    return text;
}

uint64_t MonotonicMilliseconds()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}
