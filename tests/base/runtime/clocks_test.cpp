// Calendar arithmetic, the time texts and the wrapping processor clock.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "base/runtime/clocks.h"

namespace {

// 2012-03-05 09:07:03 UTC.
constexpr std::time_t march_5_2012 = 1330938423;

// Starts from a valid time and overwrites the fields by hand; the year is fixed at 2013, and the
// weekday is left as it was. Nothing here checks that yearday fits the date, so the caller has to
// pass a matching one: 1 March is 31 + 28 + 1 = 60.
datetime at(int day, int month, int hour, int minute, int second, int yearday) {
    datetime d(std::time_t(0), true);
    d.day = day;
    d.month = month;
    d.year = 2013;
    d.hour = hour;
    d.minute = minute;
    d.second = second;
    d.yearday = yearday;
    return d;
}

}  // namespace

TEST(DateTime, SplitAndTexts) {
    datetime d(march_5_2012, true);
    EXPECT_EQ(d.time(), march_5_2012);
    EXPECT_EQ(d.year, 2012);
    EXPECT_EQ(d.month, 3);
    EXPECT_EQ(d.day, 5);
    EXPECT_EQ(d.hour, 9);
    EXPECT_EQ(d.weekday, 1);       // a Monday
    EXPECT_EQ(d.yearday, 65);      // 31 + 29 + 5 in a leap year
    bstring s;
    d.format(s);
    EXPECT_EQ(s, "09:07:03 3/5/12");
    d.format_date(s);
    EXPECT_EQ(s, "3/5/12");
    // The text set beforehand shows that append_time adds to the string, while the format
    // functions replace it.
    s.assign("at ");
    d.append_time(s);
    EXPECT_EQ(s, "at 09:07:03");
    // Here the day counts as elapsed days, so the 5th at 9 o'clock reads 5 * 24 + 9 = 129 hours.
    // That suits a datetime which subtract has turned into a duration.
    d.format_elapsed(s);  // hours count day x 24 + hour
    EXPECT_EQ(s, "129:07:03");

    datetime copy(d);
    // 5 March + 30 days is day 35, and March has 31, so it becomes 4 April. The fields and the
    // stored time have to move together, and the UTC flag is kept.
    copy.add_days(30);
    EXPECT_EQ(copy.month, 4);
    EXPECT_EQ(copy.day, 4);
    EXPECT_EQ(copy.utc, 1);
    EXPECT_EQ(copy.time() - d.time(), 30 * 86400);
}

TEST(DateTime, SubtractBorrows) {
    struct Case {
        datetime end, start;
        int day, hour, minute, second;
        const char* elapsed;
    };
    // The first case borrows at each level: 10 - 50 seconds gives 20, 0 - 1 - 59 minutes gives 0,
    // 0 - 1 - 23 hours gives 0, and 1 - 1 - 28 days plus February's 28 gives 0.
    const Case cases[] = {
        // 00:00:10 on 1 March minus 23:59:50 on 28 February: the day borrows February's 28.
        {at(1, 3, 0, 0, 10, 60), at(28, 2, 23, 59, 50, 59), 0, 0, 0, 20, "00:00:20"},
        // Across midnight within a month.
        {at(6, 5, 1, 30, 0, 126), at(5, 5, 22, 45, 30, 125), 0, 2, 44, 30, "02:44:30"},
        // Two days and a bit.
        {at(12, 7, 10, 0, 0, 193), at(10, 7, 9, 0, 1, 191), 2, 0, 59, 59, "48:59:59"},
        // January borrows December's 31.
        {at(2, 1, 0, 0, 0, 2), at(31, 12, 12, 0, 0, 365), 1, 12, 0, 0, "36:00:00"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.elapsed);
        // subtract replaces its own object with the difference, so it works on a copy of the end
        // time.
        datetime d = c.end;
        d.subtract(c.start);
        EXPECT_EQ(d.day, c.day);
        EXPECT_EQ(d.hour, c.hour);
        EXPECT_EQ(d.minute, c.minute);
        EXPECT_EQ(d.second, c.second);
        bstring s;
        d.format_elapsed(s);
        EXPECT_EQ(s, c.elapsed);
    }
}

TEST(Clocks, ElapsedAndDayTexts) {
    struct Case {
        std::uint32_t seconds;
        const char* text;
    };
    // Hours appear from 3600 seconds on and the leading part is not padded. Days are not split
    // off: 90061 = 25 * 3600 + 61 reads 25:01:01.
    const Case elapsed[] = {{0, "0:00"}, {59, "0:59"}, {3600, "1:00:00"}, {3725, "1:02:05"}, {90061, "25:01:01"}};
    bstring s;
    for (const auto& c : elapsed) {
        format_elapsed_time(s, c.seconds);
        EXPECT_EQ(s, c.text) << c.seconds;
    }
    struct Day {
        int d;
        const char* text;
    };
    // Months follow a year of 365 days, so day 60 is 1 March. Numbers outside 1 to 365 are not
    // rejected but shown unchanged after "Jan".
    const Day days[] = {{1, "Jan 1"},  {0, "Jan 0"},   {31, "Jan 31"},  {32, "Feb 1"},
                        {59, "Feb 28"}, {60, "Mar 1"}, {365, "Dec 31"}, {366, "Jan 366"}};
    for (const auto& c : days) {
        day_of_year_text(s, c.d);
        EXPECT_EQ(s, c.text) << c.d;
    }
}

namespace {
// Stands in for the processor clock in microseconds, so that the test can place readings on either
// side of the wrap.
std::uint32_t fake_now = 0;
std::uint32_t fake_clock() { return fake_now; }
}  // namespace

TEST(Clocks, WrappingClockKeepsIncreasing) {
    wrapping_clock clock(fake_clock);
    fake_now = 4294000000u;  // just before the 32-bit wrap
    const std::uint32_t before = clock.msec(0);
    EXPECT_EQ(before, 4294000u);
    fake_now = 1000000u;  // wrapped
    const std::uint32_t after = clock.msec(0);
    // A reading below the previous one counts as a wrap and adds 2^32 / 1000 = 4294967 msec,
    // rounded down. The clock must remember this across calls: the next reading gives 2000 +
    // 4294967 - after = 1000.
    EXPECT_EQ(after, 1000u + 4294967u);
    EXPECT_GT(after, before);
    fake_now = 2000000u;  // no second wrap
    EXPECT_EQ(clock.msec(after), 1000u);
}

TEST(Clocks, ProcessClockAndSeconds) {
    const std::uint32_t start = cpu_msec(0);
    // volatile keeps the loop from being optimised away, so some processor time is really spent
    // between the two readings.
    volatile double sink = 0;
    for (int i = 0; i < 200000; ++i) sink = sink + i;
    EXPECT_LT(cpu_msec(start), 60000u);  // never a wrapped negative difference

    EXPECT_EQ(cpu_seconds_from(5000000, 2), 3u);
    // A start above the clock's seconds: 4292 is added before subtracting.
    EXPECT_EQ(cpu_seconds_from(5000000, 10), 4287u);
    // 4292 seconds are added until the start is reached: twice gives 8584, still below 9000, so a
    // third is needed and the result is 12876 - 9000 = 3876.
    EXPECT_EQ(cpu_seconds_from(0, 9000), 4292u * 3 - 9000);
}

TEST(Clocks, TimeStampLine) {
    char buf[64] = {};
    // The buffer is zeroed and the stream gets one byte less, so the text stays terminated however
    // much is written.
    FILE* f = fmemopen(buf, sizeof buf - 1, "w");
    ASSERT_NE(f, nullptr);
    print_time_stamp(f);
    std::fclose(f);
    const std::string line(buf);
    // The time itself varies, so just the frame is checked. The length has to be known first,
    // because size() - 2 would wrap around on a shorter line.
    ASSERT_GE(line.size(), 11u);
    EXPECT_EQ(line.front(), ' ');
    EXPECT_EQ(line.substr(line.size() - 2), "| ");
}
