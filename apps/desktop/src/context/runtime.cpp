#include "context/runtime.hpp"

namespace corvale_desktop {

corvale_core::runtime::Runtime& app_runtime() {
  // Never destroyed: background tasks have no stop step and end with the process.
  static auto* runtime = new corvale_core::runtime::Runtime();
  return *runtime;
}

}  // namespace corvale_desktop
