#pragma once

// Writing a record for storage. The plain writers put null where a float is NaN or infinite,
// and no float field reads null back, so a stored text holding one could never be read again.
// A stored form is therefore refused as a whole when any float in it is not finite, and the
// refusal names the first such member by its path ("marks[2].heading_deg").

#include <cmath>
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/json/json.hpp"

namespace corvale_core::json {

namespace detail {

template <class T>
bool find_non_finite(const T& value, std::string& path);

template <class R, std::size_t... I>
bool find_non_finite_field(const R& value, std::string& path, std::index_sequence<I...>) {
  const auto visit = [&](const auto& f) {
    const std::size_t size = path.size();
    if (!path.empty()) path += '.';
    path += f.name;
    if (find_non_finite(value.*(f.member), path)) return true;
    path.resize(size);
    return false;
  };
  return (... || visit(field_at<R, I>()));
}

template <class T>
bool find_non_finite(const T& value, std::string& path) {
  if constexpr (std::is_floating_point_v<T>) {
    return !std::isfinite(value);
  } else if constexpr (Record<T>) {
    return find_non_finite_field(value, path, fields_of<T>());
  } else if constexpr (requires {
                         value.has_value();
                         *value;
                       }) {
    return value.has_value() && find_non_finite(*value, path);
  } else if constexpr (requires {
                         value.has_value();
                         value.value;
                       }) {
    return value.has_value() && find_non_finite(value.value, path);
  } else if constexpr (requires {
                         value.begin();
                         value.size();
                         typename T::value_type;
                       }) {
    if constexpr (std::is_floating_point_v<typename T::value_type> || Record<typename T::value_type> ||
                  requires { typename T::value_type::value_type; }) {
      for (std::size_t i = 0; i < value.size(); ++i) {
        const std::size_t size = path.size();
        path += '[' + std::to_string(i) + ']';
        if (find_non_finite(value[i], path)) return true;
        path.resize(size);
      }
    }
    return false;
  } else {
    return false;
  }
}

}  // namespace detail

// The path of the first float in `value` that is NaN or infinite, in declaration and list
// order; none when every float is finite.
template <class T>
std::optional<std::string> first_non_finite(const T& value) {
  std::string path;
  if (detail::find_non_finite(value, path)) return path;
  return std::nullopt;
}

// The refusal of a stored form that holds a float that is not finite.
inline JsonWriteError non_finite_refusal(const std::string& path) {
  return JsonWriteError{"a number that is not finite cannot be stored: `" + path + "`"};
}

// to_json for a text that will be stored or hashed: refused when a float is not finite.
template <class T>
std::expected<std::string, JsonWriteError> to_stored_json(const T& value) {
  if (auto path = first_non_finite(value)) return std::unexpected(non_finite_refusal(*path));
  return to_json(value);
}

}  // namespace corvale_core::json
