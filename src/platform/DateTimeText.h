#pragma once
// Date and time texts of a list entry, in local time.
//
// The date follows the order and separator of the system's short date format
// (LC_TIME), always with two-digit day and month and a four-digit year, so it
// is exactly 10 characters ("18/12/2026" in a Greek locale); a locale whose
// short date uses month names gets "yyyy-MM-dd". The time is "HH:mm:ss",
// exactly 8 characters. Times are the last-write time truncated to even
// seconds, the precision of the packed file dates the list format comes from.
//
// Thread: a DateTimeText is immutable; format() may be called from any thread.

#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

class DateTimeText {
public:
    enum class Order { DayMonthYear, MonthDayYear, YearMonthDay };

    constexpr DateTimeText(Order order, char separator) : order_(order), separator_(separator) {}

    // From a strftime short date pattern such as "%d/%m/%Y".
    static DateTimeText FromPattern(std::string_view pattern);

    // The format of the system's locale (LC_TIME, LC_ALL, LANG), read once.
    static const DateTimeText& System();

    static constexpr int kDateWidth = 10;
    static constexpr int kTimeWidth = 8;

    // Writes the 10 date characters then the 8 time characters of `t`
    // (seconds since the epoch, UTC) to `out`.
    void format(int64_t t, char out[kDateWidth + kTimeWidth]) const;

    std::string date(int64_t t) const;
    std::string time(int64_t t) const;

    Order order() const { return order_; }
    char separator() const { return separator_; }

private:
    Order order_;
    char separator_;
};

// `t` truncated to an even number of seconds (toward minus infinity).
constexpr int64_t EvenSeconds(int64_t t) {
    return t - (((t % 2) + 2) % 2);
}

} // namespace platform
