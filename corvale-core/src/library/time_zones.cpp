#include "library/time_zones.hpp"

#include <system_error>
#include <thread>
#include <utility>

#include "library/connection.hpp"
#include "library/kept_values.hpp"
#include "time_zone.hpp"

namespace corvale_core::library {

void start_time_zones_beside() {
  try {
    std::thread([counted = beside::UnderWay()]() mutable {
      const beside::UnderWay until_done = std::move(counted);
      (void)TimeZoneFinder::embedded();
    }).detach();
  } catch (const std::system_error&) {
    // No thread to spare: the first read that wants a zone decodes the table.
  }
}

void wait_for_time_zones(db::Connection& connection) {
  wait_with_lock_let_go(connection, [] { (void)TimeZoneFinder::embedded(); });
}

}  // namespace corvale_core::library
