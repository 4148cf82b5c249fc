// Clocks, calendar time and elapsed-time texts.
#include "base/runtime/clocks.h"

#include <string>

#include "base/runtime/rtcontext.h"

namespace {

// Days of the month before months 1..12 (January borrows December's 31).
constexpr int days_before[12] = {31, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30};
// Days of months 1..12, leap years not considered.
constexpr int days_in[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
constexpr const char* month_names[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

std::uint32_t clock32() { return std::uint32_t(std::clock()); }

// Formats into a std::string of any length.
template <class... A>
std::string text_of(const char* fmt, A... args) {
    const int k = std::snprintf(nullptr, 0, fmt, args...);
    std::string s(std::size_t(k > 0 ? k : 0), '\0');
    if (k > 0) std::snprintf(s.data(), s.size() + 1, fmt, args...);
    return s;
}

}  // namespace

// Wraps are noticed only by comparing neighbouring readings, so the clock must be read at least
// once per 2^32 us (about 71.6 minutes) or a wrap goes uncounted.
std::uint32_t wrapping_clock::msec(std::uint32_t start) {
    std::uint32_t t, w;
    {
        std::lock_guard<std::mutex> hold(lock_);
        // Read under the lock: a reading taken outside could be stored after a newer one from
        // another thread and pass for a wrap.
        t = read_();
        if (t < last_) ++wraps_;
        last_ = t;
        w = wraps_;
    }
    std::uint32_t ms = t / 1000;
    // The shift needs 64 bits. One wrap adds 4294967296 / 1000 = 4294967 ms.
    if (w > 0) ms += std::uint32_t((std::uint64_t(w) << 32) / 1000);
    return ms - start;
}

std::uint32_t cpu_msec(std::uint32_t start) {
    if constexpr (sizeof(std::clock_t) >= 8) {
        // The C library's clock has 64 bits here and never wraps.
        return std::uint32_t(std::uint64_t(std::clock()) / 1000) - start;
    } else {
        static wrapping_clock process_clock(clock32);
        return process_clock.msec(start);
    }
}

std::uint32_t cpu_seconds_from(std::uint64_t clock_us, std::uint32_t start) {
    std::uint64_t s = clock_us / 1000000;
    while (s < start) s += 4292;  // 2^32 us is 4294.97 s; the rounding down is intended
    return std::uint32_t(s - start);
}

std::uint32_t cpu_seconds(std::uint32_t start) {
    if constexpr (sizeof(std::clock_t) >= 8)
        return cpu_seconds_from(std::uint64_t(std::clock()), start);
    else
        return cpu_seconds_from(clock32(), start);
}

// ---- datetime ----

datetime::datetime(bool utc_flag) { now(utc_flag); }

datetime::datetime(std::time_t t, bool utc_flag) : stamp(t) { split(utc_flag); }

void datetime::now(bool utc_flag) {
    stamp = std::time(nullptr);
    split(utc_flag);
}

void datetime::split(bool utc_flag) {
    utc = utc_flag ? 1 : 0;
    std::tm tm{};
    const bool ok = utc_flag ? gmtime_r(&stamp, &tm) != nullptr : localtime_r(&stamp, &tm) != nullptr;
    // The zeros then pass through the offsets below, giving month 1, year 1900, yearday 1 and day
    // 0.
    if (!ok) tm = std::tm{};  // a time beyond the calendar splits as zeros
    second = tm.tm_sec;
    minute = tm.tm_min;
    hour = tm.tm_hour;
    day = tm.tm_mday;
    month = tm.tm_mon + 1;
    year = tm.tm_year + 1900;
    weekday = tm.tm_wday;
    yearday = tm.tm_yday + 1;
    dst = tm.tm_isdst;
}

void datetime::add_days(std::int32_t n) {
    // Widened before multiplying, since 86400 times more than 24855 days exceeds 32 bits. Each day
    // counts as 86400 s, so a local hour can shift across a daylight-saving change.
    stamp += std::time_t(n) * 86400;
    split(utc != 0);
}

// Works from the smallest unit up, because each borrow lowers the next field before that one is
// subtracted. Only the split fields change: stamp stays that of the minuend, so a later split or
// add_days overwrites the difference.
void datetime::subtract(const datetime& b) {
    // field -= minus; below 0 it borrows one unit of size `range` from `up`.
    auto borrow = [](int& field, int minus, int range, int& up) {
        field -= minus;
        if (field < 0) {
            up -= 1;
            field += range;
        }
    };
    borrow(second, b.second, 60, minute);
    borrow(minute, b.minute, 60, hour);
    // Hours are not passed to borrow because a missing day has to come off both day and yearday.
    hour -= b.hour;
    if (hour < 0) {
        yearday -= 1;
        day -= 1;
        hour += 24;
    }
    borrow(yearday, b.yearday, 365, year);
    day -= b.day;
    year -= b.year;
    if (day < 0) {
        // Keeps the table index valid when month is outside 1..12, as in a record that already
        // holds a difference. March 1 minus February 27 gives -26 + 28 = 2 days, and month falls
        // to 2 before February is subtracted.
        const int m = month >= 1 && month <= 12 ? month : 1;
        day += days_before[m - 1];
        month -= 1;
    }
    month -= b.month;
}

void datetime::format(bstring& out) const {
    const std::string t = text_of("%02d:%02d:%02d %d/%d/%02d", hour, minute, second, month, day, year - 2000);
    out.assign(t.c_str());
}

void datetime::format_date(bstring& out) const {
    out.assign(text_of("%d/%d/%02d", month, day, year - 2000).c_str());
}

void datetime::append_time(bstring& out) const {
    out.append_text(text_of("%02d:%02d:%02d", hour, minute, second));
}

void datetime::format_elapsed(bstring& out) const {
    out.assign(text_of("%02d:%02d:%02d", day * 24 + hour, minute, second).c_str());
}

void format_elapsed_time(bstring& out, std::uint32_t seconds) {
    // 3725 s splits into 1, 2 and 5 and prints as "1:02:05"; 65 s prints as "1:05".
    const std::uint32_t h = seconds / 3600, m = seconds / 60 % 60, s = seconds % 60;
    out.assign((h ? text_of("%u:%02u:%02u", h, m, s) : text_of("%u:%02u", m, s)).c_str());
}

void day_of_year_text(bstring& out, std::int32_t d) {
    int month = 0;
    // The upper bound keeps the loop inside the table: 365 ends at month index 11 with d = 31,
    // "Dec 31", while 32 gives "Feb 1".
    if (d >= 32 && d <= 365) {
        while (d > days_in[month]) d -= days_in[month++];
    }
    out.assign(text_of("%s %d", month_names[month], d).c_str());
}

void print_time_stamp(FILE* f) {
    QV_TRACE("print_time_stamp");
    if (!f) return;
    const datetime now(false);
    bstring t;
    now.format_elapsed(t);
    std::fprintf(f, " %s| ", t.c_str());
}
