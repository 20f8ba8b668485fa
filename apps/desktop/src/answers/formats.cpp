/*
 * Maps date formats, time formats and pressure units to their words, with dmy_slash, h24 and bar
 * as the words for values that no comparison or returning case matches.
 */
#include "answers/formats.hpp"

namespace corvale_desktop::answers {

std::string_view to_text(DateFormat format) {
  switch (format) {
    case DateFormat::dmy_dot:
      return "dmy_dot";
    case DateFormat::ymd:
      return "ymd";
    case DateFormat::mdy:
      return "mdy";
    case DateFormat::dmy_slash:
      break;
  }
  return "dmy_slash";
}

std::string_view to_text(TimeFormat format) { return format == TimeFormat::h12 ? "h12" : "h24"; }

std::string_view to_text(PressureUnit unit) { return unit == PressureUnit::psi ? "psi" : "bar"; }

}  // namespace corvale_desktop::answers
