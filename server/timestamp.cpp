/*
 * Builds UTC time stamps with milliseconds from the system clock; NowUtc merely hands an empty
 * string to AppendNowUtc. The text up to the decimal point is cached per thread, so a repeated
 * call within one second works out only the three digits.
 */
#include "server/timestamp.h"

#include <chrono>
#include <cstdio>
#include <ctime>

void AppendNowUtc(std::string& out)
{
    const auto now = std::chrono::system_clock::now();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
    const auto second = static_cast<std::time_t>(ms / 1000);
    // The text of the second is made once per second and thread: a busy log writes
    // many lines within one.
    thread_local std::time_t cachedSecond = -1;
    thread_local char cached[80];
    if (second != cachedSecond) {
        std::tm tm{};
        gmtime_r(&second, &tm);
        std::snprintf(cached, sizeof cached, "%04d-%02d-%02dT%02d:%02d:%02d.", tm.tm_year + 1900, tm.tm_mon + 1,
                      tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
        cachedSecond = second;
    }
    out += cached;
    // A remainder of 57 gives the digits 0, 5 and 7, so the fraction keeps its width of three.
    const int milli = static_cast<int>(ms % 1000);
    const char digits[4] = {static_cast<char>('0' + milli / 100), static_cast<char>('0' + milli / 10 % 10),
                            static_cast<char>('0' + milli % 10), 'Z'};
    out.append(digits, 4);
}

std::string NowUtc()
{
    std::string out;
    AppendNowUtc(out);
    return out;
}
