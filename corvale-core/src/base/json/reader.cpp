/*
 * Reads JSON from two kinds of source behind methods of the same names, so that a codec template
 * can run on either. Reader moves one cursor over a text, with peek_byte skipping whitespace
 * before each token; ValueReader walks a parsed JsonValue with a stack of open containers. Methods
 * that fail record an error and give false or a failure code, and the first error is kept, so
 * callers have to stop at once. A container is entered, stepped through with next_element or
 * next_key, then left. Strings with escapes share one scratch buffer, so a string view has to be
 * used or copied before the next string is read.
 */
#include "base/json/reader.hpp"

#include "base/json/utf8.hpp"

#include <algorithm>
#include <array>
#include <cassert>
#include <charconv>
#include <limits>
#include <system_error>

namespace corvale_core::json {

namespace {

// These wordings are shared by the reading and the skipping methods, so a syntax error reads the
// same whether or not the value around it is kept.
constexpr std::string_view kEofValue = "EOF while parsing a value";
constexpr std::string_view kEofList = "EOF while parsing a list";
constexpr std::string_view kEofObject = "EOF while parsing an object";
constexpr std::string_view kEofString = "EOF while parsing a string";
constexpr std::string_view kInvalidNumber = "invalid number";
constexpr std::string_view kInvalidEscape = "invalid escape";
constexpr std::string_view kTrailingComma = "trailing comma";
constexpr std::string_view kTrailingCharacters = "trailing characters";
constexpr std::string_view kControlCharacter =
    "control character (\\u0000-\\u001F) found while parsing a string";
constexpr std::string_view kLoneSurrogate = "lone leading surrogate in hex escape";
constexpr std::string_view kUnexpectedEndOfHex = "unexpected end of hex escape";

// Takes an int so that the -1 of peek_byte can be passed straight in; it is simply not a digit.
bool is_digit(int c) { return c >= '0' && c <= '9'; }

// Bytes that end a run of plain string contents: the quote, the backslash and control
// characters; with UTF-8 checking also every byte of a multi-byte character.
constexpr std::array<bool, 256> make_stop_table(bool check_utf8) {
  std::array<bool, 256> t{};
  for (int c = 0; c < 0x20; ++c) t[static_cast<std::size_t>(c)] = true;
  t['"'] = true;
  t['\\'] = true;
  if (check_utf8) {
    // Stopping at bytes from 0x80 up hands each multi-byte character to the check in scan_string.
    // Without checking, a run passes over them and is taken whole.
    for (int c = 0x80; c < 0x100; ++c) t[static_cast<std::size_t>(c)] = true;
  }
  return t;
}
constexpr auto kStopText = make_stop_table(false);
constexpr auto kStopBytes = make_stop_table(true);

// Gives 0 to 15 for a hex digit in either case and -1 for any other character, which decode_hex4
// turns into an error.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The decimal exponent of the first significant digit of a number text, saturated: positive
// for a number too large for a real, negative for one too small.
long long magnitude(const char* p, const char* end) {
  // Only the sign of the result matters to convert_real. "1e400" gives 1 + 400 = 401, too large;
  // "1e-400" gives 1 - 400 = -399, too small; "0.001" gives -2, one for each zero between the
  // point and the 1.
  if (*p == '-') ++p;
  long long integer_digits = 0;
  bool significant = false;
  for (; p < end && is_digit(*p); ++p) {
    // Leading zeros do not count, so "0" contributes no integer digits and a fraction after it
    // starts from 0.
    if (significant || *p != '0') {
      significant = true;
      ++integer_digits;
    }
  }
  long long mag = integer_digits;
  if (p < end && *p == '.') {
    ++p;
    for (; p < end && is_digit(*p); ++p) {
      if (!significant && *p == '0') --mag;
      if (*p != '0') significant = true;
    }
  }
  long long exponent = 0;
  bool negative = false;
  if (p < end && (*p == 'e' || *p == 'E')) {
    ++p;
    if (p < end && (*p == '+' || *p == '-')) negative = *p++ == '-';
    // The cap keeps an exponent of any length from overflowing: 10^12 times 10 plus a digit still
    // fits a long long, and the next step cuts it back to 10^12.
    for (; p < end && is_digit(*p); ++p) exponent = std::min(exponent * 10 + (*p - '0'), 1'000'000'000'000LL);
  }
  return mag + (negative ? -exponent : exponent);
}

// Line and column of the place after `index` bytes: the line is 1 plus the line feeds before
// it, the column the number of bytes since the last of them.
void place(std::string_view input, std::size_t index, JsonError& error) {
  const std::string_view head = input.substr(0, index);
  const std::size_t last_feed = head.rfind('\n');
  const std::size_t line_start = last_feed == std::string_view::npos ? 0 : last_feed + 1;
  error.line = 1 + static_cast<std::size_t>(std::count(head.begin(), head.begin() + line_start, '\n'));
  error.column = index - line_start;
}

JsonValue value_of(const Number& n) {
  switch (n.kind) {
    case Number::Kind::unsigned_integer:
      return JsonValue(n.u);
    case Number::Kind::signed_integer:
      return JsonValue(n.i);
    case Number::Kind::real:
      return JsonValue(n.f);
  }
  return {};
}

}  // namespace

// ---- Reader: state and errors

Reader::Reader(std::string_view input, Input input_kind)
    : begin_(input.data()),
      cur_(input.data()),
      end_(input.data() + input.size()),
      check_utf8_(input_kind == Input::bytes) {}

bool Reader::fail_at_index(std::string message, std::size_t index) {
  // The first error wins: a later failure, raised while callers unwind, must not replace the
  // message and place of the real cause. The result is false in either case, so callers can return
  // the call itself.
  if (failed_) return false;
  failed_ = true;
  error_.message = std::move(message);
  place(std::string_view(begin_, static_cast<std::size_t>(end_ - begin_)), index, error_);
  return false;
}

bool Reader::fail_next(std::string message) {
  const std::size_t length = static_cast<std::size_t>(end_ - begin_);
  // The place is the byte about to be read, which has not been consumed yet. At the end of the
  // input there is no such byte, so the index is held to the input's length.
  return fail_at_index(std::move(message), std::min(length, consumed() + 1));
}

bool Reader::fail_here(std::string message) { return fail_last(std::move(message)); }

bool Reader::fail_after_key(std::string message) { return fail_last(std::move(message)); }

bool Reader::fail_at_close(std::string message) {
  // Takes the closing bracket first, so that an error about the container as a whole is placed at
  // its end. Any other byte is left unread.
  const int b = peek_byte();
  if (b == ']' || b == '}') ++cur_;
  return fail_last(std::move(message));
}

bool Reader::fail_invalid_type(std::string_view expecting) {
  // A scalar is read to its end, so the message can quote it and the place falls behind it. If the
  // scalar is itself malformed, that error is reported instead of the type. An array or object is
  // only named and its bracket stays unread.
  const int b = peek_byte();
  std::string what;
  switch (b) {
    case -1:
      return fail_next(std::string(kEofValue));
    case 'n':
      if (!literal(b)) return false;
      what = found::null();
      break;
    case 't':
    case 'f':
      if (!literal(b)) return false;
      what = found::boolean(b == 't');
      break;
    case '"': {
      ++cur_;
      std::string_view s;
      if (!scan_string(s)) return false;
      what = found::string(s);
      break;
    }
    case '[':
      what = found::sequence();
      break;
    case '{':
      what = found::map();
      break;
    default: {
      if (b != '-' && !is_digit(b)) return fail_next("expected value");
      Number n;
      if (!scan_number(n)) return false;
      what = found::number(n);
      break;
    }
  }
  return fail_last(invalid_type(what, expecting));
}

// ---- Reader: tokens

int Reader::peek_byte() {
  // Gives the byte as 0 to 255, so a byte from 0x80 up cannot be mistaken for the -1 that means
  // the end. The whitespace is consumed but the byte is not: callers advance cur_ themselves, and
  // peeking again gives the same byte.
  while (cur_ < end_) {
    const auto c = static_cast<unsigned char>(*cur_);
    if (c != ' ' && c != '\n' && c != '\t' && c != '\r') return c;
    ++cur_;
  }
  return -1;
}

bool Reader::finish() {
  // To be called after the whole value was read. A reading that failed before keeps its own error.
  if (failed_) return false;
  if (peek_byte() >= 0) return fail_next(std::string(kTrailingCharacters));
  return true;
}

ValueKind Reader::peek_kind() {
  // Judges by the first byte alone: "nope" counts as null here, and the wrong letters come to
  // light only when the word is read.
  const int b = peek_byte();
  switch (b) {
    case -1:
      return ValueKind::end;
    case 'n':
      return ValueKind::null;
    case 't':
    case 'f':
      return ValueKind::boolean;
    case '"':
      return ValueKind::string;
    case '[':
      return ValueKind::array;
    case '{':
      return ValueKind::object;
    default:
      return b == '-' || is_digit(b) ? ValueKind::number : ValueKind::invalid;
  }
}

// At the first letter of true, false or null: the rest of the word.
bool Reader::literal(int first) {
  ++cur_;
  const std::string_view rest = first == 'n' ? "ull" : first == 't' ? "rue" : "alse";
  // Each byte is consumed before it is compared, so the place of an error includes the letter that
  // did not match. What follows the word is left for the next token: in "nullx" the x is met by
  // whatever reads on.
  for (const char expected : rest) {
    if (cur_ == end_) return fail_last(std::string(kEofValue));
    if (*cur_++ != expected) return fail_last("expected ident");
  }
  return true;
}

bool Reader::read_string(std::string& out) {
  // The copy frees the caller from the lifetime of the view, which may lie in the scratch buffer.
  std::string_view s;
  if (!read_string_view(s)) return false;
  out.assign(s);
  return true;
}

bool Reader::read_string_view(std::string_view& out) {
  // On success `out` points into the input, or into scratch_ when the string had escapes; the next
  // string with escapes overwrites the latter.
  if (peek_byte() != '"') return fail_invalid_type("a string");
  ++cur_;
  return scan_string(out);
}

bool Reader::read_bool(bool& out) {
  const int b = peek_byte();
  if (b != 't' && b != 'f') return fail_invalid_type("a boolean");
  // `out` is set from the first letter before the word is checked, so it means something only when
  // the result is true.
  out = b == 't';
  return literal(b);
}

bool Reader::read_number(Number& out, std::string_view expecting) {
  const int b = peek_byte();
  if (b == '-' || is_digit(b)) return scan_number(out);
  return fail_invalid_type(expecting);
}

NullCheck Reader::take_null() {
  // Without an 'n' nothing but whitespace has been consumed, so the caller can go on to read the
  // value itself. A word that starts like null but differs is a failure, not a value.
  if (peek_byte() != 'n') return NullCheck::value;
  return literal('n') ? NullCheck::null : NullCheck::failed;
}

// ---- Reader: numbers

// At a '-' or a digit: checks the number's grammar and finds its end. An integer that fits 64
// bits comes with its magnitude; `integer` is false for any other number.
bool Reader::scan_number_syntax(bool& integer, std::uint64_t& magnitude) {
  // Reads *cur_ without a check for the end, so callers must have peeked a '-' or a digit first.
  if (*cur_ == '-') ++cur_;
  if (cur_ == end_) return fail_last(std::string(kEofValue));

  magnitude = 0;
  bool overflow = false;
  const char first = *cur_;
  if (first == '0') {
    ++cur_;
    // A leading zero must stand alone: "0" and "0.5" pass, "01" is refused at the 1.
    if (cur_ < end_ && is_digit(*cur_)) return fail_next(std::string(kInvalidNumber));
  } else if (first >= '1' && first <= '9') {
    for (; cur_ < end_ && is_digit(*cur_); ++cur_) {
      const auto digit = static_cast<std::uint64_t>(*cur_ - '0');
      // Tests before multiplying, so the sum cannot wrap. For 18446744073709551615 the last step
      // compares 1844674407370955161 with (max - 5) / 10, which is equal, and it fits; a final 6
      // lowers the limit to 1844674407370955160 and sets overflow. The remaining digits are still
      // consumed to find the number's end.
      if (!overflow && magnitude > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) overflow = true;
      if (!overflow) magnitude = magnitude * 10 + digit;
    }
  } else {
    ++cur_;
    return fail_last(std::string(kInvalidNumber));
  }

  // A point or an exponent clears this again below, so "1.0" and "1e2" become reals although their
  // values are whole. `magnitude` must not be used when `integer` is false.
  integer = !overflow;
  if (cur_ < end_ && *cur_ == '.') {
    integer = false;
    ++cur_;
    const char* digits = cur_;
    while (cur_ < end_ && is_digit(*cur_)) ++cur_;
    // At least one digit must follow the point. "1." at the end of the input counts as cut short,
    // while "1.x" is an invalid number.
    if (cur_ == digits) return fail_next(std::string(cur_ == end_ ? kEofValue : kInvalidNumber));
  }
  if (cur_ < end_ && (*cur_ == 'e' || *cur_ == 'E')) {
    integer = false;
    ++cur_;
    if (cur_ < end_ && (*cur_ == '+' || *cur_ == '-')) ++cur_;
    if (cur_ == end_) return fail_last(std::string(kEofValue));
    if (!is_digit(*cur_)) {
      ++cur_;
      return fail_last(std::string(kInvalidNumber));
    }
    while (cur_ < end_ && is_digit(*cur_)) ++cur_;
  }
  return true;
}

// At a '-' or a digit. Integers that fit 64 bits stay integers; the rest is converted to the
// nearest real.
bool Reader::scan_number(Number& out) {
  // Kept because convert_real parses the same bytes again, from the sign up to where the syntax
  // check stopped.
  const char* start = cur_;
  bool integer = false;
  std::uint64_t magnitude = 0;
  if (!scan_number_syntax(integer, magnitude)) return false;
  if (!integer) return convert_real(start, out);
  if (*start != '-') {
    out = Number::from_unsigned(magnitude);
  } else if (magnitude == 0) {
    // An integer has no negative zero, so "-0" becomes a real to keep its sign.
    out = Number::from_real(-0.0);
  } else if (magnitude <= (std::uint64_t{1} << 63)) {
    // 2^63 itself is allowed, as -9223372036854775808 is the lowest signed value. Negating in
    // unsigned arithmetic avoids the overflow that negating a signed 2^63 would be. One further,
    // -9223372036854775809, falls through to a real.
    out = Number::from_signed(static_cast<std::int64_t>(0 - magnitude));
  } else {
    out = Number::from_real(-static_cast<double>(magnitude));
  }
  return true;
}

bool Reader::convert_real(const char* start, Number& out) {
  double value = 0.0;
  // from_chars does not depend on the locale. The grammar was checked before, so it is expected to
  // stop exactly at cur_.
  const auto r = std::from_chars(start, cur_, value);
  assert(r.ptr == cur_);
  if (r.ec == std::errc()) {
    out = Number::from_real(value);
    return true;
  }
  // Out of range: too large is an error, too small is zero.
  if (magnitude(start, cur_) > 0) return fail_last("number out of range");
  out = Number::from_real(*start == '-' ? -0.0 : 0.0);
  return true;
}

// ---- Reader: strings

// After the opening quote. A string without escapes is a view of the input; one with escapes
// is unescaped into the scratch buffer.
bool Reader::scan_string(std::string_view& out) {
  const auto& stop = check_utf8_ ? kStopBytes : kStopText;
  // `run` marks the start of the plain bytes not yet copied. For a\nb, with a written escape, the
  // a is copied at the backslash, the line feed is added, and the b is copied at the closing
  // quote. Without an escape nothing is copied at all.
  const char* run = cur_;
  bool escaped = false;
  bool bad_utf8 = false;
  for (;;) {
    while (cur_ < end_ && !stop[static_cast<unsigned char>(*cur_)]) ++cur_;
    if (cur_ == end_) return fail_last(std::string(kEofString));
    const auto c = static_cast<unsigned char>(*cur_);
    if (c == '"') {
      if (escaped) {
        scratch_.append(run, cur_);
        out = scratch_;
      } else {
        out = std::string_view(run, static_cast<std::size_t>(cur_ - run));
      }
      ++cur_;
      // The contents are judged whole, once the string has ended.
      if (bad_utf8) return fail_last("invalid unicode code point");
      return true;
    }
    if (c == '\\') {
      // Cleared at the first escape only, since later ones in the same string add to it. Until
      // then the buffer still holds the last string that had escapes.
      if (!escaped) scratch_.clear();
      escaped = true;
      scratch_.append(run, cur_);
      ++cur_;
      if (!unescape()) return false;
      run = cur_;
      continue;
    }
    // The quote and the backslash are dealt with above, so this is a control character or, with
    // UTF-8 checking, the first byte of a multi-byte character.
    if (c < 0x20) {
      ++cur_;
      return fail_last(std::string(kControlCharacter));
    }
    const std::size_t length = utf8::sequence_length(cur_, end_);
    // A bad byte is only noted and stepped over by one, so an unclosed string, a control character
    // or a bad escape further on is reported in its place.
    if (length == 0) bad_utf8 = true;
    cur_ += length == 0 ? 1 : length;
  }
}

// After a backslash.
bool Reader::unescape() {
  // Adds the character meant by the escape to scratch_, which scan_string has prepared, and leaves
  // cur_ behind the escape.
  if (cur_ == end_) return fail_last(std::string(kEofString));
  switch (*cur_++) {
    case '"':
      scratch_ += '"';
      return true;
    case '\\':
      scratch_ += '\\';
      return true;
    case '/':
      scratch_ += '/';
      return true;
    case 'b':
      scratch_ += '\b';
      return true;
    case 'f':
      scratch_ += '\f';
      return true;
    case 'n':
      scratch_ += '\n';
      return true;
    case 'r':
      scratch_ += '\r';
      return true;
    case 't':
      scratch_ += '\t';
      return true;
    case 'u':
      return unicode_escape();
    default:
      return fail_last(std::string(kInvalidEscape));
  }
}

bool Reader::decode_hex4(std::uint32_t& out) {
  // With fewer than four bytes left the string cannot be complete, so the rest is consumed and the
  // error placed at the end of the input, whatever those bytes are.
  if (end_ - cur_ < 4) {
    cur_ = end_;
    return fail_last(std::string(kEofString));
  }
  std::uint32_t n = 0;
  for (int k = 0; k < 4; ++k) {
    const int v = hex_value(*cur_++);
    if (v < 0) return fail_last(std::string(kInvalidEscape));
    // Each digit moves the earlier ones up by four bits: "00e9" gives 0, 0, 14, then 14 * 16 + 9 =
    // 233.
    n = n * 16 + static_cast<std::uint32_t>(v);
  }
  out = n;
  return true;
}

// After "\u". A surrogate must be a high one directly followed by the escape of a low one.
bool Reader::unicode_escape() {
  std::uint32_t high = 0;
  if (!decode_hex4(high)) return false;
  // A low surrogate cannot come first. Outside the surrogate range the number is the code point
  // itself and needs no partner.
  if (high >= 0xDC00 && high <= 0xDFFF) return fail_last(std::string(kLoneSurrogate));
  if (high < 0xD800 || high > 0xDBFF) {
    utf8::append(scratch_, high);
    return true;
  }
  for (const char expected : {'\\', 'u'}) {
    if (cur_ == end_) return fail_last(std::string(kEofString));
    if (*cur_++ != expected) return fail_last(std::string(kUnexpectedEndOfHex));
  }
  std::uint32_t low = 0;
  if (!decode_hex4(low)) return false;
  if (low < 0xDC00 || low > 0xDFFF) return fail_last(std::string(kLoneSurrogate));
  // Each half brings ten bits. For D83D and DE00 this is 0x10000 + (0x3D << 10) + 0x200 = 0x1F600,
  // appended as one character, not as two surrogates.
  utf8::append(scratch_, 0x10000 + ((high - 0xD800) << 10) + (low - 0xDC00));
  return true;
}

// ---- Reader: skipping

// A skipped string is checked for its syntax only: its characters are never used, so neither
// the pairing of surrogate escapes nor the UTF-8 of its bytes can refuse the reading.
bool Reader::skip_string() {
  for (;;) {
    while (cur_ < end_ && !kStopText[static_cast<unsigned char>(*cur_)]) ++cur_;
    if (cur_ == end_) return fail_last(std::string(kEofString));
    // The table stops only at a quote, a backslash or a control character, so what is neither of
    // the first two must be the third. The text table serves both input kinds here, as bytes from
    // 0x80 up are not judged.
    const char c = *cur_++;
    if (c == '"') return true;
    if (c != '\\') return fail_last(std::string(kControlCharacter));
    if (!skip_escape()) return false;
  }
}

bool Reader::skip_escape() {
  if (cur_ == end_) return fail_last(std::string(kEofString));
  // Accepts the same letters as unescape but stores nothing, so scratch_ and a view into it
  // survive a skip.
  switch (*cur_++) {
    case '"':
    case '\\':
    case '/':
    case 'b':
    case 'f':
    case 'n':
    case 'r':
    case 't':
      return true;
    case 'u': {
      std::uint32_t unused = 0;
      return decode_hex4(unused);
    }
    default:
      return fail_last(std::string(kInvalidEscape));
  }
}

// A skipped number is checked for its grammar only; its value is never used.
bool Reader::skip_number() {
  bool integer = false;
  std::uint64_t magnitude = 0;
  return scan_number_syntax(integer, magnitude);
}

// Skips one value with an explicit stack of open containers instead of recursion.
bool Reader::skip_value() {
  // Holds the opening bracket of each container not yet closed. The vector belongs to the reader,
  // so its room is used again by later skips. For [1,{"a":2}] it grows to "[{", and the two
  // closing brackets empty it again, which ends the skip. Nesting here does not count against
  // budget_.
  std::vector<char>& open = skip_stack_;
  open.clear();
  const auto close_of = [](char o) { return o == '[' ? ']' : '}'; };
  // At the start of a key: the key, the colon. `b` is the byte at the key's place.
  const auto skip_key = [&](int b) {
    // `b` was peeked by the caller and is not consumed yet. On success the cursor stands behind
    // the colon, ready for the member's value.
    if (b != '"') return fail_next(std::string(b < 0 ? kEofValue : "key must be a string"));
    ++cur_;
    if (!skip_string()) return false;
    const int c = peek_byte();
    if (c == ':') {
      ++cur_;
      return true;
    }
    return fail_next(std::string(c < 0 ? kEofObject : "expected `:`"));
  };

  for (;;) {
    const int b = peek_byte();
    switch (b) {
      case -1:
        return fail_next(std::string(kEofValue));
      case 'n':
      case 't':
      case 'f':
        if (!literal(b)) return false;
        break;
      case '"':
        ++cur_;
        if (!skip_string()) return false;
        break;
      case '[':
      case '{': {
        ++cur_;
        const int c = peek_byte();
        // An empty container is a complete value at once and is not pushed; the break goes on to
        // the closing loop below.
        if (c == close_of(static_cast<char>(b))) {
          ++cur_;
          break;
        }
        if (c < 0) return fail_next(std::string(b == '[' ? kEofList : kEofObject));
        open.push_back(static_cast<char>(b));
        // In an object the first key is taken here, so the outer loop finds a value next, just as
        // it does in an array.
        if (b == '{' && !skip_key(c)) return false;
        continue;
      }
      default:
        if (b != '-' && !is_digit(b)) return fail_next("expected value");
        if (!skip_number()) return false;
        break;
    }
    // A value is complete: close what ends here, then go on with the next element or member.
    for (;;) {
      // No container is open, so the value just completed is the one to be skipped. Bytes after it
      // stay unread.
      if (open.empty()) return true;
      const char o = open.back();
      const int c = peek_byte();
      if (c == close_of(o)) {
        ++cur_;
        open.pop_back();
        // The container just closed is itself a complete value of the one around it, so the same
        // checks run again one level up.
        continue;
      }
      if (c == ',') {
        ++cur_;
        const int d = peek_byte();
        // A comma promises another element or member, so a closing bracket right after it is
        // refused.
        if (d == close_of(o)) return fail_next(std::string(kTrailingComma));
        if (o == '{' && !skip_key(d)) return false;
        break;
      }
      if (c < 0) return fail_next(std::string(o == '[' ? kEofList : kEofObject));
      return fail_next(o == '[' ? "expected `,` or `]`" : "expected `,` or `}`");
    }
  }
}

// ---- Reader: containers

bool Reader::enter_nesting() {
  // Each open container takes one from budget_ and gives it back when it closes, so the budget
  // bounds the depth, not the total count. With 3 left, two more levels can be opened and the
  // third fails. The bracket is consumed only after the check, so the error points at it.
  if (--budget_ == 0) return fail_next("recursion limit exceeded");
  ++cur_;
  return true;
}

bool Reader::enter_array(std::string_view expecting) {
  if (peek_byte() != '[') return fail_invalid_type(expecting);
  return enter_nesting();
}

bool Reader::enter_object(std::string_view expecting) {
  if (peek_byte() != '{') return fail_invalid_type(expecting);
  return enter_nesting();
}

int Reader::fail_item(std::string_view message) {
  // Records the error and gives the code in one step, so item_start can return the call.
  fail_next(std::string(message));
  return kFailed;
}

// Before an element or a member: takes the comma that separates it from the one before.
// Gives the byte that starts it, kClosed when the container ends here, or kFailed.
int Reader::item_start(bool& first, char close, std::string_view eof, std::string_view expected) {
  int b = peek_byte();
  // Tested before the comma, which covers both an empty container and the end after an item. The
  // bracket stays unread: leave_array, leave_object or the parse methods consume it.
  if (b == close) return kClosed;
  if (first) {
    if (b < 0) return fail_item(eof);
    // Only the first item comes without a comma. `first` belongs to the caller, one for each open
    // container, and must start as true.
    first = false;
  } else if (b == ',') {
    ++cur_;
    b = peek_byte();
  } else {
    return fail_item(b < 0 ? eof : expected);
  }
  // Reached with a closing bracket only after a comma, as one without it has already returned
  // kClosed.
  if (b == close) return fail_item(kTrailingComma);
  if (b < 0) return fail_item(kEofValue);
  return b;
}

int Reader::next_element(bool& first) {
  // Gives 1 when an element follows, with its first byte still unread, 0 at the closing bracket
  // and -1 on failure.
  const int b = item_start(first, ']', kEofList, "expected `,` or `]`");
  return b == kClosed ? 0 : b == kFailed ? -1 : 1;
}

bool Reader::leave_array() {
  // The caller may have stopped early, as when it wants a fixed number of elements, so a comma can
  // still be here. Reading two elements of [1,2,3] ends as trailing characters, while [1,2,] is a
  // trailing comma.
  const int b = peek_byte();
  if (b == ']') {
    ++cur_;
    ++budget_;
    return true;
  }
  if (b == ',') {
    ++cur_;
    return fail_next(std::string(peek_byte() == ']' ? kTrailingComma : kTrailingCharacters));
  }
  return fail_next(std::string(b < 0 ? kEofList : kTrailingCharacters));
}

int Reader::next_key(bool& first, std::string_view& key) {
  // Gives 1, 0 or -1 like next_element. On 1 the key has been consumed and the colon comes next.
  // `key` may lie in scratch_, so it has to be compared or copied before the member's value is
  // read.
  const int b = item_start(first, '}', kEofObject, "expected `,` or `}`");
  if (b == kClosed) return 0;
  if (b == kFailed) return -1;
  if (b != '"') {
    fail_next("key must be a string");
    return -1;
  }
  ++cur_;
  return scan_string(key) ? 1 : -1;
}

bool Reader::member_colon() {
  const int b = peek_byte();
  if (b == ':') {
    ++cur_;
    return true;
  }
  return fail_next(b < 0 ? std::string(kEofObject) : "expected `:`");
}

bool Reader::leave_object() {
  // Gives back the nesting level that enter_object took; the two must be paired, or later
  // containers would hit the limit too soon.
  const int b = peek_byte();
  if (b == '}') {
    ++cur_;
    ++budget_;
    return true;
  }
  if (b == ',') return fail_next(std::string(kTrailingComma));
  return fail_next(std::string(b < 0 ? kEofObject : kTrailingCharacters));
}

// ---- Reader: whole values

bool Reader::read_value(JsonValue& out) {
  // Calls itself through parse_array and parse_object for nested values, with budget_ limiting the
  // depth. `out` may already be set when a word turns out wrong, so it counts only on success.
  const int b = peek_byte();
  switch (b) {
    case -1:
      return fail_next(std::string(kEofValue));
    case 'n':
      out = JsonValue();
      return literal(b);
    case 't':
    case 'f':
      out = JsonValue(b == 't');
      return literal(b);
    case '"': {
      ++cur_;
      std::string_view s;
      if (!scan_string(s)) return false;
      out = JsonValue(std::string(s));
      return true;
    }
    case '[':
      return parse_array(out);
    case '{':
      return parse_object(out);
    default: {
      if (b != '-' && !is_digit(b)) return fail_next("expected value");
      Number n;
      if (!scan_number(n)) return false;
      out = value_of(n);
      return true;
    }
  }
}

// Elements and members wait on the reader's stacks until their container closes, so that
// each container is allocated once, at its final size.
bool Reader::parse_array(JsonValue& out) {
  if (!enter_nesting()) return false;
  // One stack serves all nested arrays, and what lies below `base` belongs to the outer ones. For
  // [1,[2,3]] the inner array starts at base 1, takes the 2 and 3 off the top, and is then pushed
  // as the outer array's second element.
  const std::size_t base = value_stack_.size();
  bool first = true;
  for (;;) {
    const int r = next_element(first);
    if (r < 0) return false;
    if (r == 0) break;
    // Read into a local first: nested arrays push onto the same stack, which may move its elements
    // while this one is being read.
    JsonValue item;
    if (!read_value(item)) return false;
    value_stack_.push_back(std::move(item));
  }
  ++cur_;  // the ']' that ended the elements
  ++budget_;
  const auto from = value_stack_.begin() + static_cast<std::ptrdiff_t>(base);
  JsonArray items(std::make_move_iterator(from), std::make_move_iterator(value_stack_.end()));
  // Removes the emptied places, so the stack is back at `base` before the outer array pushes this
  // one.
  value_stack_.erase(from, value_stack_.end());
  out = JsonValue(std::move(items));
  return true;
}

bool Reader::parse_object(JsonValue& out) {
  if (!enter_nesting()) return false;
  const std::size_t base = member_stack_.size();
  bool first = true;
  std::string_view key;
  for (;;) {
    const int r = next_key(first, key);
    if (r < 0) return false;
    if (r == 0) break;
    // Copied before the value is read, as the key may be a view of scratch_ and a string with
    // escapes inside the value would overwrite it.
    std::string name(key);
    JsonValue member;
    if (!member_colon() || !read_value(member)) return false;
    member_stack_.emplace_back(std::move(name), std::move(member));
  }
  ++cur_;  // the '}' that ended the members
  ++budget_;
  const auto from = member_stack_.begin() + static_cast<std::ptrdiff_t>(base);
  std::vector<JsonObject::Member> members(std::make_move_iterator(from),
                                          std::make_move_iterator(member_stack_.end()));
  member_stack_.erase(from, member_stack_.end());
  // Members are handed over in the order of the text, repeated keys included; nothing here
  // compares keys.
  out = JsonValue(JsonObject(std::move(members)));
  return true;
}

// ---- ValueReader

std::string found_words(const JsonValue& value) {
  // Each accessor is dereferenced only under its own kind, so the result is present. Numbers pass
  // through Number, which gives them the same wording as numbers read from a text.
  switch (value.kind()) {
    case JsonValue::Kind::null:
      return found::null();
    case JsonValue::Kind::boolean:
      return found::boolean(*value.as_bool());
    case JsonValue::Kind::unsigned_integer:
      return found::number(Number::from_unsigned(*value.as_u64()));
    case JsonValue::Kind::signed_integer:
      return found::number(Number::from_signed(*value.as_i64()));
    case JsonValue::Kind::real:
      return found::number(Number::from_real(*value.as_f64()));
    case JsonValue::Kind::string:
      return found::string(*value.as_string());
    case JsonValue::Kind::array:
      return found::sequence();
    case JsonValue::Kind::object:
      return found::map();
  }
  return {};
}

ValueKind ValueReader::peek_kind() const {
  // The three number kinds become one, as in a text, where the first byte does not tell them
  // apart; read_number gives the exact kind.
  switch (cur_->kind()) {
    case JsonValue::Kind::null:
      return ValueKind::null;
    case JsonValue::Kind::boolean:
      return ValueKind::boolean;
    case JsonValue::Kind::unsigned_integer:
    case JsonValue::Kind::signed_integer:
    case JsonValue::Kind::real:
      return ValueKind::number;
    case JsonValue::Kind::string:
      return ValueKind::string;
    case JsonValue::Kind::array:
      return ValueKind::array;
    case JsonValue::Kind::object:
      return ValueKind::object;
  }
  return ValueKind::invalid;
}

bool ValueReader::fail_here(std::string message) {
  // Keeps the first error, as Reader does. Line and column stay 0, which marks an error without a
  // place.
  if (failed_) return false;
  failed_ = true;
  error_.message = std::move(message);
  return false;
}

bool ValueReader::fail_invalid_type(std::string_view expecting) {
  return fail_here(invalid_type(found_words(*cur_), expecting));
}

bool ValueReader::read_string(std::string& out) {
  const std::string* s = cur_->as_string();
  if (s == nullptr) return fail_invalid_type("a string");
  out = *s;
  return true;
}

bool ValueReader::read_string_view(std::string_view& out) {
  const std::string* s = cur_->as_string();
  if (s == nullptr) return fail_invalid_type("a string");
  // The view points into the string held by the value being read, not into a buffer, so later
  // reads do not disturb it; the value must outlive it.
  out = *s;
  return true;
}

bool ValueReader::read_bool(bool& out) {
  const auto b = cur_->as_bool();
  if (!b) return fail_invalid_type("a boolean");
  out = *b;
  return true;
}

bool ValueReader::read_number(Number& out, std::string_view expecting) {
  // The stored kind is kept as it is: a whole real stays real and is not turned into an integer.
  switch (cur_->kind()) {
    case JsonValue::Kind::unsigned_integer:
      out = Number::from_unsigned(*cur_->as_u64());
      return true;
    case JsonValue::Kind::signed_integer:
      out = Number::from_signed(*cur_->as_i64());
      return true;
    case JsonValue::Kind::real:
      out = Number::from_real(*cur_->as_f64());
      return true;
    default:
      return fail_invalid_type(expecting);
  }
}

// Cannot fail, unlike the Reader method, because the value was parsed before.
NullCheck ValueReader::take_null() { return cur_->is_null() ? NullCheck::null : NullCheck::value; }

bool ValueReader::read_value(JsonValue& out) {
  out = *cur_;
  return true;
}

bool ValueReader::enter_array(std::string_view expecting) {
  if (!cur_->is_array()) return fail_invalid_type(expecting);
  // The frame remembers the container and the index of its next item, since cur_ moves on to the
  // items and has to come back in the end.
  frames_.push_back({cur_, 0});
  return true;
}

int ValueReader::next_element(bool& first) {
  // There are no commas to track here; the parameter exists so that both readers are called alike.
  first = false;
  Frame& frame = frames_.back();
  const JsonArray& items = *frame.container->as_array();
  if (frame.next == items.size()) return 0;
  // Makes the element the current value, so the next read call works on it. At the end cur_ is
  // left alone until leave_array resets it.
  cur_ = &items[frame.next++];
  return 1;
}

bool ValueReader::leave_array() {
  const Frame frame = frames_.back();
  const std::size_t length = frame.container->as_array()->size();
  // Elements left over mean that the caller wanted fewer: an array of 3 with 2 read fails with its
  // full length, 3.
  if (frame.next < length) return fail_here(invalid_length(length, "fewer elements in array"));
  frames_.pop_back();
  // The array is the current value again, so an enclosing container goes on from its own frame.
  cur_ = frame.container;
  return true;
}

bool ValueReader::enter_object(std::string_view expecting) {
  if (!cur_->is_object()) return fail_invalid_type(expecting);
  frames_.push_back({cur_, 0});
  return true;
}

int ValueReader::next_key(bool& first, std::string_view& key) {
  first = false;
  Frame& frame = frames_.back();
  const JsonObject& members = *frame.container->as_object();
  if (frame.next == members.size()) return 0;
  const auto& member = *(members.begin() + static_cast<std::ptrdiff_t>(frame.next++));
  key = member.first;
  // The member's value becomes current together with its key, as no colon has to be read in
  // between.
  cur_ = &member.second;
  return 1;
}

bool ValueReader::leave_object() {
  // Taken from the frame before it is popped. Members not yet visited are not an error here,
  // unlike elements in leave_array.
  cur_ = frames_.back().container;
  frames_.pop_back();
  return true;
}

std::optional<std::size_t> ValueReader::array_length() const {
  // The length is known before any element is read; a value that is not an array gives none and
  // raises no error.
  if (const JsonArray* items = cur_->as_array()) return items->size();
  return std::nullopt;
}

}  // namespace corvale_core::json
