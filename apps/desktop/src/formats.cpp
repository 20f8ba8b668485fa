/*
 * Turns format choices into their words and into the stored JSON text, and reads that text back.
 */
#include "formats.hpp"

namespace corvale_desktop {

std::string_view to_text(DateFormat format) {
  switch (format) {
    case DateFormat::dmy_dot:
      return "dmy_dot";
    case DateFormat::ymd:
      return "ymd";
    case DateFormat::mdy:
      return "mdy";
    case DateFormat::dmy_slash:
      // Leaves the switch for the return below, which also covers a value outside the enumerators.
      break;
  }
  return "dmy_slash";
}

std::string_view to_text(TimeFormat format) { return format == TimeFormat::h12 ? "h12" : "h24"; }

std::string_view to_text(PressureUnit unit) { return unit == PressureUnit::psi ? "psi" : "bar"; }

std::optional<std::string> formats_pending_text(const PendingFormats& pending) {
  // Equal to a default value means that no kind has a choice; a single one is enough to write the
  // text.
  if (pending == PendingFormats{}) return std::nullopt;
  // Texts and integers only: the writing cannot fail.
  return json::to_json(pending).value();
}

std::expected<PendingFormats, json::JsonError> read_formats_pending(std::string_view text) {
  return json::parse<PendingFormats>(text);
}

}  // namespace corvale_desktop
