/*
 * Does calendar arithmetic on day numbers counted from 1970-01-01. shift_date turns a date into
 * such a number, reads its ISO year, week and weekday, and counts forward to the same place from
 * the Monday of week 1 in the target year. shift_year_numbers works on the digits of the text
 * alone and knows no calendar.
 */
#include "util/jahresversatz.hpp"

#include <algorithm>

#include <fmt/core.h>

namespace hw::util::jahresversatz {
namespace {

// Rounds down where "/" cuts toward zero: -1 by 400 gives -1, not 0, so years before 0 land in the
// right era.
std::int64_t floor_div(std::int64_t a, std::int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// Days since 1970-01-01; the day may run past the month's end.
std::int64_t days_from_civil(std::int64_t y, std::int64_t m, std::int64_t d) {
  // January and February count to the year before, which puts the leap day at the end of the
  // counted year.
  y -= m <= 2;
  const std::int64_t era = floor_div(y, 400);
  const std::int64_t yoe = y - era * 400;
  const std::int64_t mp = (m + 9) % 12;
  // Months count from March as 0, and five of them from March have 153 days. April 1 gives (153 +
  // 2) / 5 = 31, the length of March.
  const std::int64_t doy = (153 * mp + 2) / 5 + d - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 400 years have 146097 days, and 719468 days lie between 0000-03-01 and 1970-01-01.
  return era * 146097 + doe - 719468;
}

struct Civil {
  std::int64_t y, m, d;
};

Civil civil_from_days(std::int64_t z) {
  z += 719468;
  const std::int64_t era = floor_div(z, 146097);
  const std::int64_t doe = z - era * 146097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  const std::int64_t d = doy - (153 * mp + 2) / 5 + 1;
  const std::int64_t m = mp < 10 ? mp + 3 : mp - 9;
  return {yoe + era * 400 + (m <= 2), m, d};
}

// Monday 0 ... Sunday 6 (1970-01-01 was a Thursday).
std::int64_t weekday(std::int64_t z) { return ((z + 3) % 7 + 7) % 7; }

std::int64_t week1_monday(std::int64_t iso_year) {
  // January 4 is in week 1 of its ISO year, whatever its weekday.
  const std::int64_t jan4 = days_from_civil(iso_year, 1, 4);
  return jan4 - weekday(jan4);
}

struct Iso {
  std::int64_t year, week, day;  // day: Monday 1 ... Sunday 7
};

Iso iso_of_days(std::int64_t z) {
  const std::int64_t wd = weekday(z);
  // The Thursday of a week decides its ISO year: Friday 2021-01-01 has its Thursday on 2020-12-31
  // and so belongs to week 53 of 2020.
  const std::int64_t year = civil_from_days(z - wd + 3).y;
  return {year, (z - wd - week1_monday(year)) / 7 + 1, wd + 1};
}

bool digit(char c) { return c >= '0' && c <= '9'; }

// Two digits, or "+" and one digit.
bool two_field(std::string_view s, std::int64_t& out) {
  if (digit(s[0]) && digit(s[1])) {
    out = (s[0] - '0') * 10 + (s[1] - '0');
    return true;
  }
  if (s[0] == '+' && digit(s[1])) {
    out = s[1] - '0';
    return true;
  }
  return false;
}

}  // namespace

IsoWeek iso_week(std::int32_t year, std::uint32_t month, std::uint32_t day) {
  const Iso iso = iso_of_days(days_from_civil(year, month, day));
  return {static_cast<std::int32_t>(iso.year), static_cast<std::uint32_t>(iso.week)};
}

std::string shift_date(std::string_view text, std::int32_t years) {
  if (years == 0 || text.size() < 10 || text[4] != '-' || text[7] != '-') return std::string(text);
  std::int64_t year = 0;
  if (std::all_of(text.begin(), text.begin() + 4, digit)) {
    for (int i = 0; i < 4; ++i) year = year * 10 + (text[i] - '0');
  } else if ((text[0] == '+' || text[0] == '-') && std::all_of(text.begin() + 1, text.begin() + 4, digit)) {
    for (int i = 1; i < 4; ++i) year = year * 10 + (text[i] - '0');
    if (text[0] == '-') year = -year;
  } else {
    return std::string(text);
  }
  std::int64_t month = 0, day = 0;
  if (!two_field(text.substr(5, 2), month) || !two_field(text.substr(8, 2), day)) return std::string(text);
  // Day 31 passes for every month; days_from_civil carries the surplus into the next one.
  if (month < 1 || month > 12 || day < 1 || day > 31) return std::string(text);

  const Iso iso = iso_of_days(days_from_civil(year, month, day));
  const std::int64_t target = iso.year + years;
  // December 28 is in the last week of its ISO year. Thursday 2020-12-31, in week 53, moved by 1
  // meets a year of 52 weeks and becomes 2021-12-30.
  const std::int64_t weeks = iso_of_days(days_from_civil(target, 12, 28)).week;
  const std::int64_t z = week1_monday(target) + (std::min(iso.week, weeks) - 1) * 7 + (iso.day - 1);
  const Civil c = civil_from_days(z);
  std::string out = fmt::format("{:04}-{:02}-{:02}", c.y, c.m, c.d);
  out.append(text.substr(10));
  return out;
}

std::string shift_year_numbers(std::string_view text, std::int32_t reference_year, std::int32_t years) {
  if (years == 0) return std::string(text);
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    if (!digit(text[i])) {
      out.push_back(text[i++]);
      continue;
    }
    std::size_t j = i;
    while (j < text.size() && digit(text[j])) ++j;
    const std::string_view run = text.substr(i, j - i);
    std::int64_t v = 0;
    if (run.size() == 4) {
      for (char c : run) v = v * 10 + (c - '0');
    }
    // With reference year 2023, the values 2020 to 2026 move. A longer run such as 20231 is copied
    // whole, never in part.
    if (run.size() != 4 || v < std::int64_t{reference_year} - 3 || v > std::int64_t{reference_year} + 3) {
      out.append(run);
      i = j;
      continue;
    }
    out += fmt::format("{:04}", v + years);
    i = j;
    // "2023/24" moved by 2 becomes "2025/26", while the "/245" of "2023/245" stays.
    if (i + 2 < text.size() && text[i] == '/' && digit(text[i + 1]) && digit(text[i + 2]) &&
        (i + 3 == text.size() || !digit(text[i + 3]))) {
      const std::int64_t two = (text[i + 1] - '0') * 10 + (text[i + 2] - '0');
      std::int64_t shifted = (two + years) % 100;
      // The remainder of a negative number is negative: 00 moved by -1 gives -1 and then 99.
      if (shifted < 0) shifted += 100;
      out += fmt::format("/{:02}", shifted);
      i += 3;
    }
  }
  return out;
}

}  // namespace hw::util::jahresversatz
