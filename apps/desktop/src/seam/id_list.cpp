/*
 * Walks the text from the front with a view that shrinks past each comma, and stops at the first
 * piece that does not parse.
 */
#include "seam/id_list.hpp"

#include "base/text.hpp"

namespace corvale_desktop::seam {

std::expected<std::vector<corvale_core::Uuid>, std::string> parse_id_list(std::string_view text,
                                                                           std::string_view argument) {
  std::vector<corvale_core::Uuid> ids;
  for (;;) {
    const std::size_t comma = text.find(',');
    auto id = corvale_core::parse_uuid(corvale_core::trim_white_space(text.substr(0, comma)));
    if (!id) return std::unexpected("Invalid " + std::string(argument) + ": must be UUIDs");
    ids.push_back(*id);
    // The last piece has no comma after it, so a trailing comma leaves one more, empty piece to
    // parse.
    if (comma == std::string_view::npos) return ids;
    text.remove_prefix(comma + 1);
  }
}

}  // namespace corvale_desktop::seam
