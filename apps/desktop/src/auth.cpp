/*
 * Turns an AuthState into its word; a value outside the enumerators also reads "signed_out".
 */
#include "auth.hpp"

namespace corvale_desktop {

std::string_view to_text(AuthState state) {
  switch (state) {
    case AuthState::signed_in:
      return "signed_in";
    case AuthState::expired:
      return "expired";
    case AuthState::signed_out:
      break;
  }
  return "signed_out";
}

}  // namespace corvale_desktop
