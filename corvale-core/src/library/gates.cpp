#include "library/gates.hpp"

#include <unicode/utf8.h>

#include "base/text.hpp"

namespace corvale_core::library {

std::expected<std::optional<std::string>, db::LibraryError> stored_schema_sql(db::Connection& connection,
                                                                              std::string_view type,
                                                                              std::string_view name) {
  auto sql = db::optional_row(connection.query_row("SELECT sql FROM sqlite_schema WHERE type = ?1 AND name = ?2",
                                                   {type, name}, [](const db::Row& row) { return row.text(0); }));
  if (!sql) return std::unexpected(std::move(sql.error()));
  return std::move(*sql);
}

std::string collapse_sql_whitespace(std::string_view sql) {
  std::string out;
  bool pending_blank = false;
  for (std::size_t at = 0; at < sql.size();) {
    const std::size_t start = at;
    UChar32 c = 0;
    U8_NEXT(sql.data(), at, sql.size(), c);
    if (c >= 0 && is_white_space(static_cast<char32_t>(c))) {
      pending_blank = !out.empty();
      continue;
    }
    if (pending_blank) out += ' ';
    pending_blank = false;
    out.append(sql.substr(start, at - start));
  }
  return out;
}

}  // namespace corvale_core::library
