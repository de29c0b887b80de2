/*
 * Converts between seconds since the epoch, calendar fields and text. The formatters for the
 * current time pass Now() to the same converters that serve stored times, so both share one set of
 * failure rules. Parsing and the nearness check go the other way: they fill a tm as UTC and let
 * timegm turn it into seconds.
 */
#include "foundation/time_utils.h"

#include <cstdlib>
#include <ctime>

#include "foundation/logger.h"

namespace LURNA {
namespace {

std::string Format(const std::tm& tm, const char* format) {
  char buffer[80];
  // strftime returns 0 when the result and its terminator do not fit, which makes the string empty
  // rather than cut short.
  size_t n = std::strftime(buffer, sizeof buffer, format, &tm);
  return std::string(buffer, n);
}

int Digits(const std::string& text, size_t pos, size_t count) {
  return std::atoi(text.substr(pos, count).c_str());
}

}  // namespace

int64_t Now() { return static_cast<int64_t>(std::time(nullptr)); }

int64_t AddDays(int64_t t, int64_t days) { return t + days * 86400; }

int64_t AddSeconds(int64_t t, int64_t seconds) { return t + seconds; }

std::string FormatLocalTime(int64_t t, const char* format) {
  std::time_t tt = static_cast<std::time_t>(t);
  std::tm tm{};
  if (t < 0 || localtime_r(&tt, &tm) == nullptr) return {};
  return Format(tm, format);
}

std::string FormatUtcTime(int64_t t) {
  std::time_t tt = static_cast<std::time_t>(t);
  std::tm tm{};
  if (t < 0 || gmtime_r(&tt, &tm) == nullptr) return {};
  return Format(tm, "%Y-%m-%dT%H:%M:%SZ");
}

std::string NowLocal(const char* format) { return FormatLocalTime(Now(), format); }

std::string NowUtc() { return FormatUtcTime(Now()); }

std::string NowStamp() { return FormatLocalTime(Now(), "%Y%m%d%H%M%S"); }

int64_t UTC2Time(const std::string& text) {
  if (text.size() < 20) {
    LU_LOG(ERROR, "UTC2Time: invalid input string!");
    return 0;
  }
  std::tm tm{};
  // tm counts years from 1900 and months from 0: "2024-03-05T06:07:08Z" gives 124 and 2.
  // Separators are not looked at, and a field without leading digits reads as 0.
  tm.tm_year = Digits(text, 0, 4) - 1900;
  tm.tm_mon = Digits(text, 5, 2) - 1;
  tm.tm_mday = Digits(text, 8, 2);
  tm.tm_hour = Digits(text, 11, 2);
  tm.tm_min = Digits(text, 14, 2);
  tm.tm_sec = Digits(text, 17, 2);
  LU_LOG(EXTRAVERBOSE, "UTC2Time: %d %d %d %d %d %d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
         tm.tm_min, tm.tm_sec);
  return static_cast<int64_t>(timegm(&tm));
}

bool IsNearNow(int year, int month, int day, int hour, int minute, int second, int64_t tolerance) {
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  std::time_t given = timegm(&tm);
  if (given == static_cast<std::time_t>(-1)) return false;
  int64_t diff = Now() - static_cast<int64_t>(given);
  if (diff < 0) diff = -diff;
  return diff < tolerance;
}

std::string FormatDuration(int64_t ms, bool with_milliseconds) {
  char buffer[64];
  // 3725042 ms splits into 1 h, 2 min and 5 s, giving "1:02:05", and ".42" after it with
  // milliseconds; hours do not wrap at 24.
  int n = std::snprintf(buffer, sizeof buffer, "%lld:%02lld:%02lld", static_cast<long long>(ms / 3600000),
                        static_cast<long long>((ms / 60000) % 60), static_cast<long long>((ms / 1000) % 60));
  std::string text(buffer, static_cast<size_t>(n));
  if (with_milliseconds) text += "." + std::to_string(ms % 1000);
  return text;
}

}  // namespace LURNA
