// Clocks and calendar time: the processor-time clock of the process, the
// calendar-time record datetime with its texts, and the elapsed-time texts
// of run logs and progress lines.  The clock functions are called from
// solver and worker threads; the calendar is split with the reentrant
// C library calls.
#pragma once

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <mutex>

#include "base/text/bstring.h"

// A processor clock of 32 bits in microseconds that wraps, extended by a
// wrap counter: each reading is taken and compared with the previous one
// under a lock, so a wrap seen by two threads at once counts once.
class wrapping_clock {
public:
    // The source of raw 32-bit millisecond readings.
    using reader = std::uint32_t (*)();
    // A clock that takes its readings from read.
    explicit wrapping_clock(reader read) : read_(read) {}
    // Milliseconds since the clock started, minus start (modulo 2^32).
    std::uint32_t msec(std::uint32_t start);

private:
    reader read_;
    std::mutex lock_;
    std::uint32_t last_ = 0;
    std::uint32_t wraps_ = 0;
};

// Processor time of the process in milliseconds, minus start (modulo 2^32).
std::uint32_t cpu_msec(std::uint32_t start);
// Whole seconds of processor time since start; see cpu_seconds_from.
std::uint32_t cpu_seconds(std::uint32_t start);
// Seconds of a microsecond clock reading since start: while the seconds lie
// below start they grow by 4292 (the whole seconds of one wrap of a 32-bit
// clock, rounded down), so the difference never wraps negative.
std::uint32_t cpu_seconds_from(std::uint64_t clock_us, std::uint32_t start);

// A calendar time and its fields, split in local or universal time.
class datetime {
public:
    // The current calendar time, split.
    explicit datetime(bool utc = false);
    // The given calendar time, split.
    datetime(std::time_t t, bool utc);
    datetime(const datetime&) = default;
    datetime& operator=(const datetime&) = default;

    std::time_t stamp = 0;  // calendar time in seconds
    int utc = 0;            // 1: split in universal time, 0: local time
    int second = 0;         // 0..59 (60 for a leap second)
    int minute = 0;         // 0..59
    int hour = 0;           // 0..23
    int day = 0;            // day of the month, 1..31
    int month = 0;          // 1..12
    int year = 0;           // full year
    int weekday = 0;        // 0..6, Sunday = 0
    int yearday = 0;        // 1..366
    int dst = 0;            // the C library's daylight-saving flag

    // The stored calendar time.
    std::time_t time() const { return stamp; }
    // Stamps the current calendar time and splits it.
    void now(bool utc_flag);
    // Splits the stored time in universal (true) or local time.
    void split(bool utc_flag);
    // The time grows by n days and is split again with the record's own flag.
    void add_days(std::int32_t n);
    // Field-wise difference this - other with borrows; leap years are not
    // considered, and a day borrow takes the length of the month before.
    void subtract(const datetime& other);
    // "hh:mm:ss m/d/yy" (month first, year - 2000).
    void format(bstring& out) const;
    // "m/d/yy".
    void format_date(bstring& out) const;
    // Appends "hh:mm:ss".
    void append_time(bstring& out) const;
    // "hh:mm:ss" with day x 24 + hour as hours, for a difference made by subtract.
    void format_elapsed(bstring& out) const;
};

// "h:mm:ss" when there is at least one hour, else "m:ss".
void format_elapsed_time(bstring& out, std::uint32_t seconds);
// "Mon d" for a day of the year 32..365 counted without leap years; any
// other d gives "Jan d".
void day_of_year_text(bstring& out, std::int32_t d);
// Writes " <time text>| " for the current local time, the time text being
// format_elapsed of the record (hours count day of month x 24 + hour).
void print_time_stamp(FILE* f);
