#include "base/json/writer.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "base/json/number.hpp"

namespace corvale_core::json {

namespace {

// For each byte: 0 when it stands as it is, else the letter of its escape ('u' for \u00XX).
constexpr std::array<char, 256> make_escape_table() {
  std::array<char, 256> t{};
  for (int c = 0; c < 0x20; ++c) t[static_cast<std::size_t>(c)] = 'u';
  t['\b'] = 'b';
  t['\t'] = 't';
  t['\n'] = 'n';
  t['\f'] = 'f';
  t['\r'] = 'r';
  t['"'] = '"';
  t['\\'] = '\\';
  return t;
}
constexpr auto kEscape = make_escape_table();

// Whether any of the 8 bytes in `word` is below 0x20, a quote or a backslash.
bool any_to_escape(std::uint64_t word) {
  constexpr std::uint64_t kOnes = 0x0101010101010101u;
  constexpr std::uint64_t kHighs = 0x8080808080808080u;
  const auto zero_byte = [](std::uint64_t x) { return (x - kOnes) & ~x & kHighs; };
  const std::uint64_t below_space = (word - kOnes * 0x20) & ~word & kHighs;
  return (below_space | zero_byte(word ^ (kOnes * '"')) | zero_byte(word ^ (kOnes * '\\'))) != 0;
}

template <class Word>
Word load_word(const char* from) {
  Word word;
  std::memcpy(&word, from, sizeof word);
  return word;
}

template <class Word>
void store_word(char* to, Word word) {
  std::memcpy(to, &word, sizeof word);
}

// Copies the bytes of `text` that need no escape, up to the first that does, as whole words: eight
// bytes at a time, and a short rest as a word overlapping the bytes before it. Returns the number
// of bytes copied.
std::size_t copy_plain(char* p, std::string_view text) {
  const char* const from = text.data();
  const std::size_t n = text.size();
  if (n < 8) {
    if (n < 4) return 0;
    const auto head = load_word<std::uint32_t>(from);
    const auto tail = load_word<std::uint32_t>(from + n - 4);
    if (any_to_escape(head | (std::uint64_t{tail} << 32))) return 0;
    store_word(p, head);
    store_word(p + n - 4, tail);
    return n;
  }
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    const auto word = load_word<std::uint64_t>(from + i);
    if (any_to_escape(word)) return i;
    store_word(p + i, word);
  }
  if (i < n) {
    const auto last = load_word<std::uint64_t>(from + n - 8);
    if (any_to_escape(last)) return i;
    store_word(p + n - 8, last);
  }
  return n;
}

// Writes the quoted, escaped text at p, which has room for 6 bytes per byte of text and 2 more.
// Returns the number of bytes written.
std::size_t escape_into(char* p, std::string_view text) {
  constexpr char kHex[] = "0123456789abcdef";
  char* const start = p;
  *p++ = '"';
  const std::size_t plain = copy_plain(p, text);
  p += plain;
  for (const char ch : text.substr(plain)) {
    const auto c = static_cast<unsigned char>(ch);
    const char e = kEscape[c];
    if (e == 0) {
      *p++ = ch;
    } else if (e != 'u') {
      *p++ = '\\';
      *p++ = e;
    } else {
      std::memcpy(p, "\\u00", 4);
      p[4] = kHex[c >> 4];
      p[5] = kHex[c & 0xF];
      p += 6;
    }
  }
  *p++ = '"';
  return static_cast<std::size_t>(p - start);
}

}  // namespace

void append_escaped(std::string& out, std::string_view text) {
  const std::size_t size = out.size();
  out.resize(size + text.size() * 6 + 2);
  out.resize(size + escape_into(out.data() + size, text));
}

void append_real(std::string& out, double value) {
  if (!std::isfinite(value)) {
    out.append("null", 4);
    return;
  }
  char buf[kRealTextMax];
  out.append(buf, format_real(value, buf));
}

// ---- Writer

// Doubles the room. The bytes past cur_ are not filled: each is written before it counts.
void Writer::grow(std::size_t n) {
  const std::size_t used = written();
  const std::size_t size = std::max({out_.size() * 2, used + n, std::size_t{256}});
  out_.resize_and_overwrite(size, [](char*, std::size_t length) { return length; });
  cur_ = out_.data() + used;
  end_ = out_.data() + out_.size();
}

void Writer::real(double value) {
  if (!std::isfinite(value)) {
    literal("null");
    return;
  }
  char* p = value_start(kRealTextMax);
  end_at(p + format_real(value, p));
}

void Writer::real(double value, RealTexts& texts) {
  if (!std::isfinite(value)) {
    literal("null");
    return;
  }
  char* p = value_start(kRealTextMax);
  end_at(p + texts.format(value, p));
}

void Writer::string(std::string_view value) {
  char* p = value_start(value.size() * 6 + 2);
  end_at(p + escape_into(p, value));
}

void Writer::key(std::string_view name) {
  char* p = value_start(name.size() * 6 + 3);
  const std::size_t n = escape_into(p, name);
  p[n] = ':';
  end_at(p + n + 1);
  need_comma_ = false;
}

void Writer::signed_integer(std::int64_t value) {
  char* p = value_start(24);
  end_at(std::to_chars(p, p + 24, value).ptr);
}

void Writer::unsigned_integer(std::uint64_t value) {
  char* p = value_start(24);
  end_at(std::to_chars(p, p + 24, value).ptr);
}

void Writer::value(const JsonValue& v) {
  switch (v.kind()) {
    case JsonValue::Kind::null:
      null_value();
      return;
    case JsonValue::Kind::boolean:
      boolean(*v.as_bool());
      return;
    case JsonValue::Kind::unsigned_integer:
      unsigned_integer(*v.as_u64());
      return;
    case JsonValue::Kind::signed_integer:
      signed_integer(*v.as_i64());
      return;
    case JsonValue::Kind::real:
      real(*v.as_f64());
      return;
    case JsonValue::Kind::string:
      string(*v.as_string());
      return;
    case JsonValue::Kind::array:
      begin_array();
      for (const JsonValue& item : *v.as_array()) value(item);
      end_array();
      return;
    case JsonValue::Kind::object:
      begin_object();
      for (const auto& [name, member] : *v.as_object()) {
        key(name);
        value(member);
      }
      end_object();
      return;
  }
}

void Writer::fail(std::string message) {
  if (!error_) error_ = JsonWriteError{std::move(message)};
}

// ---- ValueWriter

JsonValue& ValueWriter::put(JsonValue value) {
  if (open_.empty()) {
    root_ = std::move(value);
    return root_;
  }
  JsonValue& container = *open_.back();
  if (JsonArray* items = container.as_array()) return items->emplace_back(std::move(value));
  auto& members = container.as_object()->raw_members();
  return members.emplace_back(std::move(key_), std::move(value)).second;
}

void ValueWriter::begin_object() { open_.push_back(&put(JsonObject())); }

void ValueWriter::end_object() {
  open_.back()->as_object()->restore_order();
  open_.pop_back();
}

void ValueWriter::begin_array() { open_.push_back(&put(JsonArray())); }

void ValueWriter::fail(std::string message) {
  if (!error_) error_ = JsonWriteError{std::move(message)};
}

}  // namespace corvale_core::json
