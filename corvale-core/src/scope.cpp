#include "scope.hpp"

namespace corvale_core {

json::JsonValue serialize_scope(const Scope& scope) {
  // Two texts: building cannot fail.
  return json::to_value(scope).value();
}

}  // namespace corvale_core
