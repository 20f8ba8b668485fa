#pragma once

// The generic JSON value tree. Numbers keep the kind the text gave them: an integer without
// sign is unsigned, a negative integer is signed, everything else (a fraction, an exponent, an
// integer beyond 64 bits, -0) is real; integer 1 and real 1.0 are different values. An object
// keeps one member per key, in ascending byte order of the keys.

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace corvale_core::json {

class JsonValue;
using JsonArray = std::vector<JsonValue>;

// Members sorted by the bytes of their keys, each key once.
class JsonObject {
 public:
  using Member = std::pair<std::string, JsonValue>;
  using const_iterator = std::vector<Member>::const_iterator;

  JsonObject() = default;
  // Takes members in any order; of a repeated key the last one stays.
  explicit JsonObject(std::vector<Member> members);

  std::size_t size() const;
  bool empty() const;
  const_iterator begin() const;
  const_iterator end() const;

  const JsonValue* find(std::string_view key) const;
  JsonValue* find(std::string_view key);
  bool contains(std::string_view key) const { return find(key) != nullptr; }
  // Sets the member, replacing the value of an existing key.
  void insert_or_assign(std::string key, JsonValue value);
  bool erase(std::string_view key);

  friend bool operator==(const JsonObject& a, const JsonObject& b);

 private:
  friend class ValueWriter;
  // Builders append members as they come and put them in order once at the end.
  std::vector<Member>& raw_members() { return members_; }
  void restore_order();

  std::vector<Member> members_;
};

class JsonValue {
 public:
  enum class Kind : std::uint8_t {
    null,
    boolean,
    unsigned_integer,
    signed_integer,
    real,
    string,
    array,
    object
  };

  JsonValue() noexcept = default;
  JsonValue(std::nullptr_t) noexcept {}
  JsonValue(bool b) noexcept : v_(b) {}
  // A non-negative integer is held unsigned, a negative one signed, whatever its C++ type.
  template <std::integral T>
  requires(!std::same_as<T, bool>) JsonValue(T n)
  noexcept {
    if constexpr (std::is_signed_v<T>) {
      if (n < 0) {
        v_ = static_cast<std::int64_t>(n);
        return;
      }
    }
    v_ = static_cast<std::uint64_t>(n);
  }
  // A NaN or an infinity cannot be a JSON number and becomes null.
  JsonValue(double d) noexcept;
  JsonValue(std::string s) noexcept : v_(std::move(s)) {}
  JsonValue(std::string_view s) : v_(std::string(s)) {}
  JsonValue(const char* s) : v_(std::string(s)) {}
  JsonValue(JsonArray a) noexcept : v_(std::move(a)) {}
  JsonValue(JsonObject o) noexcept : v_(std::move(o)) {}

  Kind kind() const noexcept { return static_cast<Kind>(v_.index()); }
  bool is_null() const noexcept { return kind() == Kind::null; }
  bool is_bool() const noexcept { return kind() == Kind::boolean; }
  bool is_number() const noexcept {
    const Kind k = kind();
    return k == Kind::unsigned_integer || k == Kind::signed_integer || k == Kind::real;
  }
  bool is_string() const noexcept { return kind() == Kind::string; }
  bool is_array() const noexcept { return kind() == Kind::array; }
  bool is_object() const noexcept { return kind() == Kind::object; }

  std::optional<bool> as_bool() const noexcept {
    if (const bool* b = std::get_if<bool>(&v_)) return *b;
    return std::nullopt;
  }
  // The unsigned kind only.
  std::optional<std::uint64_t> as_u64() const noexcept {
    if (const auto* u = std::get_if<std::uint64_t>(&v_)) return *u;
    return std::nullopt;
  }
  // An unsigned value up to the signed maximum, or a signed value.
  std::optional<std::int64_t> as_i64() const noexcept {
    if (const auto* u = std::get_if<std::uint64_t>(&v_)) {
      if (*u > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
      return static_cast<std::int64_t>(*u);
    }
    if (const auto* i = std::get_if<std::int64_t>(&v_)) return *i;
    return std::nullopt;
  }
  // Any number, integers converted to the nearest real.
  std::optional<double> as_f64() const noexcept {
    if (const auto* f = std::get_if<double>(&v_)) return *f;
    if (const auto* u = std::get_if<std::uint64_t>(&v_)) return static_cast<double>(*u);
    if (const auto* i = std::get_if<std::int64_t>(&v_)) return static_cast<double>(*i);
    return std::nullopt;
  }
  const std::string* as_string() const noexcept { return std::get_if<std::string>(&v_); }
  const JsonArray* as_array() const noexcept { return std::get_if<JsonArray>(&v_); }
  JsonArray* as_array() noexcept { return std::get_if<JsonArray>(&v_); }
  const JsonObject* as_object() const noexcept { return std::get_if<JsonObject>(&v_); }
  JsonObject* as_object() noexcept { return std::get_if<JsonObject>(&v_); }

  // Reals compare as numbers (so -0.0 equals 0.0); different kinds never compare equal.
  friend bool operator==(const JsonValue& a, const JsonValue& b) = default;

 private:
  // The order of the alternatives is the order of Kind.
  std::variant<std::monostate, bool, std::uint64_t, std::int64_t, double, std::string, JsonArray, JsonObject>
      v_;
};

}  // namespace corvale_core::json
