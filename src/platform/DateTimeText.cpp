/*
 * Turns a time into fixed-width date and time texts. FromPattern reduces a strftime pattern to an
 * order of day, month and year plus one separator, falling back to year-month-day with '-' for
 * what it can't express. System does this once for the locale of the environment and keeps the
 * result. format writes the 18 characters by position, and date and time each cut their part out
 * of them.
 */
#include "DateTimeText.h"

#include <clocale>
#include <ctime>
#include <langinfo.h>
#include <locale.h>

namespace platform {

DateTimeText DateTimeText::FromPattern(std::string_view pattern) {
    // Conversions in the order they appear; the first non-conversion
    // character between two of them is the separator.
    int day = -1, month = -1, year = -1, index = 0;
    // Needs a conversion counted before it: in "%a, %d.%m.%Y" the weekday isn't counted, so the
    // comma is passed over and '.' is taken. Blanks are skipped too.
    char separator = 0;
    bool names = false;
    for (size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] != '%') {
            if (!separator && index > 0 && pattern[i] != ' ')
                separator = pattern[i];
            continue;
        }
        if (++i >= pattern.size())
            break;
        char c = pattern[i];
        if (c == 'E' || c == 'O' || c == '-' || c == '_' || c == '0') { // modifiers and flags
            if (++i >= pattern.size())
                break;
            c = pattern[i];
        }
        switch (c) {
        case 'd':
        case 'e':
            day = index++;
            break;
        case 'm':
            month = index++;
            break;
        case 'y':
        case 'Y':
        case 'C':
        case 'G':
            year = index++;
            break;
        case 'b':
        case 'B':
        case 'h':
            names = true;
            month = index++;
            break;
        case 'D': // %m/%d/%y
            return DateTimeText(Order::MonthDayYear, '/');
        case 'F': // %Y-%m-%d
            return DateTimeText(Order::YearMonthDay, '-');
        default:
            break;
        }
    }
    if (names || day < 0 || month < 0 || year < 0)
        return DateTimeText(Order::YearMonthDay, '-');
    // The date must stay 10 characters wide: one ASCII separator or none.
    const unsigned char sep = static_cast<unsigned char>(separator);
    if (separator && (sep >= 0x80 || sep < 0x20))
        return DateTimeText(Order::YearMonthDay, '-');
    if (!separator)
        separator = '/';
    // Example: "%d/%m/%Y" gives day 0, month 1, year 2, which fails both tests and ends as day
    // first; "%m/%d/%y" has month 0 before day 1.
    if (year < day && year < month)
        return DateTimeText(Order::YearMonthDay, separator);
    if (month < day)
        return DateTimeText(Order::MonthDayYear, separator);
    return DateTimeText(Order::DayMonthYear, separator);
}

const DateTimeText& DateTimeText::System() {
    static const DateTimeText text = [] {
        // A locale object of its own leaves the program's global locale alone. It fails when the
        // environment names a locale that isn't installed, hence the second try with "C".
        locale_t loc = ::newlocale(LC_TIME_MASK, "", static_cast<locale_t>(nullptr));
        if (!loc)
            loc = ::newlocale(LC_TIME_MASK, "C", static_cast<locale_t>(nullptr));
        const char* pattern = loc ? ::nl_langinfo_l(D_FMT, loc) : "%m/%d/%y";
        // Must run before freelocale: the pattern text belongs to the locale, while the result
        // keeps no pointer to it.
        DateTimeText t = FromPattern(pattern ? pattern : "");
        if (loc)
            ::freelocale(loc);
        return t;
    }();
    return text;
}

namespace {

inline void Two(char* p, int v) {
    p[0] = static_cast<char>('0' + (v / 10) % 10);
    p[1] = static_cast<char>('0' + v % 10);
}

inline void Four(char* p, int v) {
    // Keeps the field at four digits; a year outside 0 to 9999 shows as 0000.
    if (v < 0 || v > 9999)
        v = 0;
    p[0] = static_cast<char>('0' + v / 1000);
    p[1] = static_cast<char>('0' + (v / 100) % 10);
    p[2] = static_cast<char>('0' + (v / 10) % 10);
    p[3] = static_cast<char>('0' + v % 10);
}

} // namespace

// Fills exactly 18 characters and adds no terminating zero.
void DateTimeText::format(int64_t t, char out[kDateWidth + kTimeWidth]) const {
    const time_t even = static_cast<time_t>(EvenSeconds(t));
    struct tm tm {};
    // Fails when the year doesn't fit; the cleared fields then give day 00, month 01, year 1900
    // and 00:00:00.
    if (!::localtime_r(&even, &tm))
        tm = {};
    char* d = out;
    switch (order_) {
    case Order::DayMonthYear:
        Two(d, tm.tm_mday), d[2] = separator_, Two(d + 3, tm.tm_mon + 1), d[5] = separator_,
                            Four(d + 6, tm.tm_year + 1900);
        break;
    case Order::MonthDayYear:
        Two(d, tm.tm_mon + 1), d[2] = separator_, Two(d + 3, tm.tm_mday), d[5] = separator_,
                               Four(d + 6, tm.tm_year + 1900);
        break;
    case Order::YearMonthDay:
        Four(d, tm.tm_year + 1900), d[4] = separator_, Two(d + 5, tm.tm_mon + 1), d[7] = separator_,
                                    Two(d + 8, tm.tm_mday);
        break;
    }
    char* h = out + kDateWidth;
    Two(h, tm.tm_hour);
    h[2] = ':';
    Two(h + 3, tm.tm_min);
    h[5] = ':';
    Two(h + 6, tm.tm_sec);
}

std::string DateTimeText::date(int64_t t) const {
    char buf[kDateWidth + kTimeWidth];
    format(t, buf);
    // The length is passed because the buffer isn't terminated.
    return std::string(buf, kDateWidth);
}

std::string DateTimeText::time(int64_t t) const {
    char buf[kDateWidth + kTimeWidth];
    format(t, buf);
    return std::string(buf + kDateWidth, kTimeWidth);
}

} // namespace platform
