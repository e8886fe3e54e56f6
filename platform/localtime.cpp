// Local DOS date and time to seconds, by the system's time-zone rules.
#include <ctime>

#include "platform/platform.h"

int64_t plat_local_to_time(int year, int month, int day, int hour, int minute, int second) {
    struct tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    tm.tm_isdst = -1;  // let the zone rules say whether summer time applies
    return static_cast<int64_t>(mktime(&tm));
}
