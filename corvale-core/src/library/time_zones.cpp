/*
 * Touches the embedded finder for its side effect alone and drops the returned value.
 */
#include "library/time_zones.hpp"

#include "library/connection.hpp"
#include "time_zone.hpp"

namespace corvale_core::library {

void wait_for_time_zones(db::Connection& connection) {
  wait_with_lock_let_go(connection, [] { (void)TimeZoneFinder::embedded(); });
}

}  // namespace corvale_core::library
