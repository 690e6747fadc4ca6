/*
 * Checks how a strftime-style date pattern is reduced to an order and a separator, and how a time
 * stamp becomes text of fixed width. Patterns that give no plain numeric order fall back to year,
 * month, day with dashes. Times are written in local time, so the tests that format them set TZ
 * and call tzset first; that setting belongs to the whole process.
 */
#include "platform/DateTimeText.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

using platform::DateTimeText;

TEST(DateTimeText, PatternsGiveOrderAndSeparator) {
    struct Case {
        const char* pattern;
        DateTimeText::Order order;
        char separator;
    };
    using O = DateTimeText::Order;
    const Case cases[] = {
        {"%d/%m/%Y", O::DayMonthYear, '/'}, // Greek
        {"%m/%d/%Y", O::MonthDayYear, '/'}, // US English
        {"%d.%m.%Y", O::DayMonthYear, '.'}, // German
        {"%Y-%m-%d", O::YearMonthDay, '-'}, // Swedish
        {"%F", O::YearMonthDay, '-'},
        {"%D", O::MonthDayYear, '/'},
        {"%d/%m/%y", O::DayMonthYear, '/'},
        {"%Y\xe5\xb9\xb4%m\xe6\x9c\x88%d\xe6\x97\xa5", O::YearMonthDay, '-'},
        {"%e %b %Y", O::YearMonthDay, '-'}, // month names: yyyy-MM-dd
        {"", O::YearMonthDay, '-'},
    };
    for (const Case& c : cases) {
        const DateTimeText t = DateTimeText::FromPattern(c.pattern);
        EXPECT_EQ(t.order(), c.order) << c.pattern;
        EXPECT_EQ(t.separator(), c.separator) << c.pattern;
    }
}

TEST(DateTimeText, FixedWidthsAndEvenSeconds) {
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    const int64_t t = 1797584527; // 2026-12-18 09:02:07 UTC
    const DateTimeText greek(DateTimeText::Order::DayMonthYear, '/');
    EXPECT_EQ(greek.date(t), "18/12/2026");
    // The stamp ends in second 7, which is shown as 6: odd seconds go down to the even one before.
    EXPECT_EQ(greek.time(t), "09:02:06");
    EXPECT_EQ(DateTimeText(DateTimeText::Order::MonthDayYear, '/').date(t), "12/18/2026");
    EXPECT_EQ(DateTimeText(DateTimeText::Order::YearMonthDay, '-').date(t), "2026-12-18");
    EXPECT_EQ(greek.date(0), "01/01/1970");
    EXPECT_EQ(greek.time(0), "00:00:00");
    EXPECT_EQ(platform::EvenSeconds(7), 6);
    EXPECT_EQ(platform::EvenSeconds(8), 8);
    // Rounding goes down, not towards zero, so stamps before 1970 follow the same rule.
    EXPECT_EQ(platform::EvenSeconds(-1), -2);
}

TEST(DateTimeText, LocalTimeIsUsed) {
    ::setenv("TZ", "EET-2", 1); // two hours east, no summer time
    ::tzset();
    const DateTimeText greek(DateTimeText::Order::DayMonthYear, '/');
    // 09:02 in UTC plus two hours.
    EXPECT_EQ(greek.time(1797584527), "11:02:06");
    ::setenv("TZ", "UTC", 1);
    ::tzset();
}
