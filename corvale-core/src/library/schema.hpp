#pragma once

// The library's schema scripts. Script k takes a library file from schema version k-1 to k; a new
// library runs all of them, an older one the scripts it has not seen.

#include <cstdint>
#include <string_view>

namespace corvale_core::library {

// The schema version this program writes and reads: the number of scripts.
inline constexpr std::uint32_t kSchemaVersion = 36;

// The text of script k (1 to kSchemaVersion): several statements run as one batch.
std::string_view schema_script(std::uint32_t version);

// The gates table and its index exactly as script 11 creates them (without the closing semicolons).
// An older program wrote them at version 9 instead; the version check compares against these texts.
std::string_view gates_table_sql();
std::string_view gates_index_sql();

}  // namespace corvale_core::library
