#pragma once

#include <cstdint>
#include <string>

namespace LURNA {

// Times are seconds since 1970-01-01 00:00:00 UTC, read from the wall
// clock: they are for times that are stored or shown. Pauses, deadlines and
// periods take a SteadyClock (foundation/clocks.h) instead. All functions
// are thread-safe. A time the platform cannot convert formats as "".

[[nodiscard]] int64_t Now();
[[nodiscard]] int64_t AddDays(int64_t t, int64_t days);
[[nodiscard]] int64_t AddSeconds(int64_t t, int64_t seconds);

// strftime-style, local time, at most 79 characters.
[[nodiscard]] std::string FormatLocalTime(int64_t t, const char* format);
// "%Y-%m-%dT%H:%M:%SZ" in UTC: the form stored in library.db and sent to the cloud.
[[nodiscard]] std::string FormatUtcTime(int64_t t);
[[nodiscard]] std::string NowLocal(const char* format);
[[nodiscard]] std::string NowUtc();
// Local "%Y%m%d%H%M%S".
[[nodiscard]] std::string NowStamp();

// Parses "YYYY-MM-DDTHH:MM:SS" plus at least one more character (the zone
// letter) as UTC; 0 for a shorter text (logged).
[[nodiscard]] int64_t UTC2Time(const std::string& text);

// Whether the UTC date and time lies strictly less than `tolerance` seconds
// from now.
[[nodiscard]] bool IsNearNow(int year, int month, int day, int hour, int minute, int second, int64_t tolerance);

// "H:MM:SS", optionally ".<ms>" with the milliseconds as a plain number.
[[nodiscard]] std::string FormatDuration(int64_t milliseconds, bool with_milliseconds);

}  // namespace LURNA
