// Moving dates and year numbers by whole years, for the sample material: a date keeps its
// ISO week and weekday, so a Tuesday lecture in week 43 stays one.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace hw::util::jahresversatz {

struct IsoWeek {
  std::int32_t iso_year = 0;
  std::uint32_t iso_week = 0;
  bool operator==(const IsoWeek&) const = default;
};

// The ISO 8601 week-numbering year and week of a proleptic Gregorian date. A day past
// the month's end counts on into the next month (February 30 is March 1 or 2).
IsoWeek iso_week(std::int32_t year, std::uint32_t month, std::uint32_t day);

// A text that begins with a date YYYY-MM-DD, moved to the same ISO week (the last week
// when the target year has fewer) and weekday `years` later; the rest after the tenth
// byte follows unchanged. Any other text, and every text when `years` is 0, comes back
// as it is.
std::string shift_date(std::string_view text, std::int32_t years);

// Every run of exactly four ASCII digits whose value lies within three of
// `reference_year` moved by `years`; a "/" with exactly two digits directly after such a
// year (a term such as 2023/24) moves along modulo 100. Everything else is copied.
std::string shift_year_numbers(std::string_view text, std::int32_t reference_year, std::int32_t years);

}  // namespace hw::util::jahresversatz
