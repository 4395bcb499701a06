/*
 * Turns source text into a flat list of tokens in one forward pass. A loop skips blanks and
 * comments, then the first character of what follows picks the reader for the next token; the
 * readers share one cursor with its line and column. Digits are gathered into byte vectors of
 * unlimited size, least significant byte first. A fraction or a negative exponent makes a double,
 * through strtod in radix ten and through exact long division in the others. Malformed input ends
 * in fail, and the code after such a call relies on it not returning.
 */
#include "tools/imagebuilder/lexer.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <string_view>

namespace jexlet::imagebuilder {

bool BigInteger::fitsInt64() const {
  // The size test stands for the value only because the magnitude has no leading zero bytes; it
  // also keeps the shifts below from losing bits.
  if (magnitude.size() > 8) return false;
  std::uint64_t value = 0;
  for (std::size_t i = magnitude.size(); i-- > 0;) value = value << 8 | magnitude[i];
  // The negative range reaches one further: 2^63 fits with a minus sign but not without.
  return negative ? value <= (std::uint64_t{1} << 63) : value < (std::uint64_t{1} << 63);
}

std::int64_t BigInteger::toInt64() const {
  std::uint64_t value = 0;
  for (std::size_t i = magnitude.size(); i-- > 0;) value = value << 8 | magnitude[i];
  // Negating as unsigned is defined even for 2^63, which wraps to itself and converts to the
  // smallest int64.
  return negative ? static_cast<std::int64_t>(0 - value) : static_cast<std::int64_t>(value);
}

double BigInteger::toDouble() const {
  double value = 0;
  for (std::size_t i = magnitude.size(); i-- > 0;) value = value * 256 + magnitude[i];
  return negative ? -value : value;
}

namespace {

// Computes magnitude * factor + addend in place. With a factor up to 36 and an addend below it,
// the carry stays below the factor: 255 * 36 + 35 = 9215, which carries 35. An empty magnitude
// with addend 0 stays empty, so leading zero digits add no bytes.
void multiplyAdd(std::vector<std::uint8_t>& magnitude, std::uint32_t factor, std::uint32_t addend) {
  std::uint32_t carry = addend;
  for (auto& byte : magnitude) {
    const std::uint32_t product = byte * factor + carry;
    byte = static_cast<std::uint8_t>(product);
    carry = product >> 8;
  }
  while (carry) {
    magnitude.push_back(static_cast<std::uint8_t>(carry));
    carry >>= 8;
  }
}

using Magnitude = std::vector<std::uint8_t>;

// Skips zero bytes at the top, since shiftedLeft appends a byte even when the carry is 0 and
// subtract never shortens its operand.
std::int64_t bitLength(const Magnitude& m) {
  std::size_t top = m.size();
  while (top > 0 && m[top - 1] == 0) top--;
  if (top == 0) return 0;
  return static_cast<std::int64_t>(top - 1) * 8 + std::bit_width(static_cast<unsigned>(m[top - 1]));
}

Magnitude shiftedLeft(const Magnitude& m, std::int64_t bits) {
  // Whole bytes of the shift become zeros at the low end, and the remaining 0 to 7 bits go through
  // the carry. A shift by 10 gives one zero byte and then shifts by 2. The count must not be
  // negative.
  Magnitude out(static_cast<std::size_t>(bits / 8), 0);
  const int shift = static_cast<int>(bits % 8);
  std::uint32_t carry = 0;
  for (const std::uint8_t byte : m) {
    const std::uint32_t wide = static_cast<std::uint32_t>(byte) << shift | carry;
    out.push_back(static_cast<std::uint8_t>(wide));
    carry = wide >> 8;
  }
  out.push_back(static_cast<std::uint8_t>(carry));
  return out;
}

int compare(const Magnitude& a, const Magnitude& b) {
  // Missing high bytes count as zero, so numbers with different amounts of padding still compare
  // by value.
  for (std::size_t i = std::max(a.size(), b.size()); i-- > 0;) {
    const unsigned x = i < a.size() ? a[i] : 0u, y = i < b.size() ? b[i] : 0u;
    if (x != y) return x < y ? -1 : 1;
  }
  return 0;
}

void subtract(Magnitude& a, const Magnitude& b) {  // a >= b
  // The precondition matters: bytes of b beyond a's size are not read, and a borrow left after the
  // last byte would be dropped.
  int borrow = 0;
  for (std::size_t i = 0; i < a.size(); i++) {
    const int difference = a[i] - (i < b.size() ? b[i] : 0) - borrow;
    borrow = difference < 0;
    a[i] = static_cast<std::uint8_t>(difference + (borrow ? 256 : 0));
  }
}

Magnitude powerOf(std::uint32_t radix, std::int64_t power) {
  Magnitude m{1};
  for (std::int64_t i = 0; i < power; i++) multiplyAdd(m, radix, 0);
  return m;
}

// The double nearest to mantissa * radix^power, ties to even, computed exactly: a quotient of 63
// or 64 bits and whether a remainder is left decide the one rounding, also among the denormals.
double nearestDouble(const BigInteger& mantissa, std::uint32_t radix, std::int64_t power) {
  // A negative power moves to the denominator, so both sides stay exact integers: 2r1.01 arrives
  // as mantissa 5 with power -2 and becomes 5 / 4.
  const Magnitude numerator = power >= 0 ? [&] {
    Magnitude m = mantissa.magnitude;
    for (std::int64_t i = 0; i < power; i++) multiplyAdd(m, radix, 0);
    return m;
  }()
                                         : mantissa.magnitude;
  const Magnitude denominator = power >= 0 ? Magnitude{1} : powerOf(radix, -power);
  // Zero has no leading bit to scale by, so it returns early and keeps its sign.
  if (bitLength(numerator) == 0) return mantissa.negative ? -0.0 : 0.0;
  // value = (a / b) * 2^-shift, where a / b lies in [2^62, 2^64).
  const std::int64_t shift = 63 - (bitLength(numerator) - bitLength(denominator));
  Magnitude a = shift >= 0 ? shiftedLeft(numerator, shift) : numerator;
  const Magnitude b = shift >= 0 ? denominator : shiftedLeft(denominator, -shift);
  std::uint64_t quotient = 0;
  // Binary long division from the top bit down. Since a / b is below 2^64, each bit needs at most
  // one subtraction, and what stays in a is the remainder.
  for (int bit = 64; bit-- > 0;) {
    const Magnitude part = shiftedLeft(b, bit);
    if (compare(a, part) >= 0) {
      subtract(a, part);
      quotient |= std::uint64_t{1} << bit;
    }
  }
  bool inexact = bitLength(a) != 0;
  const int width = std::bit_width(quotient);
  const std::int64_t leading = width - 1 - shift;  // the binary exponent of the leading bit
  // A double holds 53 significant bits, so a 63-bit quotient drops 10. Below exponent -1022 the
  // lowest bit kept is fixed at 2^-1074, so each further step down drops one more.
  std::int64_t dropped = width - 53;
  if (leading < -1022) dropped += -1022 - leading;
  if (dropped > 64) dropped = 65;  // below half the smallest denormal
  // Shifting a 64-bit value by 64 or more is undefined, so those cases are handled apart here and
  // in the two lines below.
  std::uint64_t kept = dropped >= 64 ? 0 : quotient >> dropped;
  if (dropped > 0) {
    const std::uint64_t half = dropped > 64 ? 0 : std::uint64_t{1} << (dropped - 1);
    const std::uint64_t rest = dropped >= 64 ? (dropped == 64 ? quotient : 0) : quotient & ((half << 1) - 1);
    if (dropped > 64) inexact = inexact || quotient != 0;
    // Above half rounds up; exactly half rounds up only if a remainder lies below it or kept is
    // odd. With dropped at 65, half is 0 and kept stays 0.
    if (rest > half || (rest == half && half != 0 && (inexact || (kept & 1)))) kept++;
  }
  // Rounding up may turn kept into 2^53, which a double still holds exactly. ldexp then only
  // scales, and gives infinity when the value is too large.
  const double magnitude = std::ldexp(static_cast<double>(kept), static_cast<int>(dropped - shift));
  return mantissa.negative ? -magnitude : magnitude;
}

bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isBinaryCharacter(char c) {
  // A string_view search leaves out the terminator, so the '\0' that peek gives at the end of the
  // text does not match and the loops over binary characters stop there.
  return std::string_view("+-*/\\<>=~@%&?,|!").find(c) != std::string_view::npos;
}

int digitValue(char c) {
  if (isDigit(c)) return c - '0';
  if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
  // 99 exceeds the largest radix, 36, so it ends a run of digits. Lowercase letters are no digits,
  // which leaves `e` and `r` free as markers: 16r1E is 30, while 16r1e2 is 256.
  return 99;
}

class Lexer {
 public:
  Lexer(const std::string& file, const std::string& text) : file_(file), text_(text) {}

  // The list always closes with one End token, also for an empty text.
  std::vector<Token> run() {
    std::vector<Token> tokens;
    for (;;) {
      skipSpaceAndComments();
      Token token = next();
      const bool end = token.kind == TokenKind::End;
      tokens.push_back(std::move(token));
      if (end) return tokens;
    }
  }

 private:
  // Gives '\0' past the end, so lookahead needs no bounds check of its own.
  char peek(std::size_t ahead = 0) const { return at_ + ahead < text_.size() ? text_[at_ + ahead] : '\0'; }
  bool atEnd() const { return at_ >= text_.size(); }
  // Must not be called at the end of the text. Moving at_ only through here keeps line and column
  // in step; columns count bytes.
  char advance() {
    const char c = text_[at_++];
    if (c == '\n') {
      line_++;
      column_ = 1;
    } else {
      column_++;
    }
    return c;
  }
  SourcePosition here() const { return {&file_, line_, column_}; }

  void skipSpaceAndComments() {
    // Loops because blanks and comments can alternate. A doubled quote inside a comment closes one
    // and opens the next, which skips the same text.
    for (;;) {
      while (!atEnd() && static_cast<unsigned char>(peek()) <= ' ') advance();
      if (peek() != '"') return;
      // Kept so that an unterminated comment is reported where it opens, not at the end of the
      // file.
      const SourcePosition start = here();
      advance();
      while (!atEnd() && peek() != '"') advance();
      if (atEnd()) fail(start, "unterminated comment");
      advance();
    }
  }

  Token make(TokenKind kind, const SourcePosition& where, std::size_t start) {
    Token token;
    token.kind = kind;
    token.where = where;
    token.start = start;
    // The end is wherever the cursor stands now, so a reader that makes its token first has to set
    // end again once it has read the rest.
    token.end = at_;
    return token;
  }

  Token next() {
    const SourcePosition where = here();
    const std::size_t start = at_;
    if (atEnd()) return make(TokenKind::End, where, start);
    const char c = peek();
    if (isLetter(c)) return identifier(where, start);
    if (isDigit(c)) return number(where, start);
    if (c == '\'') {
      Token token = make(TokenKind::String, where, start);
      token.text = stringBody(where);
      token.end = at_;
      return token;
    }
    if (c == '$') {
      advance();
      if (atEnd()) fail(where, "character literal without its character");
      Token token = make(TokenKind::Character, where, start);
      token.character = static_cast<unsigned char>(advance());
      token.end = at_;
      return token;
    }
    if (c == '#') return hash(where, start);
    if (c == ':') {
      advance();
      if (peek() == '=') {
        advance();
        return make(TokenKind::Assign, where, start);
      }
      return make(TokenKind::Colon, where, start);
    }
    // Has to come before the binary selectors, since `-` is one of their characters. Four or more
    // dashes make one separator, while `---` remains a selector.
    if (c == '-' && peek(1) == '-' && peek(2) == '-' && peek(3) == '-') {
      while (peek() == '-') advance();
      return make(TokenKind::Separator, where, start);
    }
    if (isBinaryCharacter(c)) {
      Token token = make(TokenKind::Binary, where, start);
      token.text = binarySelector();
      token.end = at_;
      return token;
    }
    // Consumed before the switch so that make records an end just past the character.
    advance();
    switch (c) {
      case '^': return make(TokenKind::Caret, where, start);
      case '.': return make(TokenKind::Period, where, start);
      case ';': return make(TokenKind::Semicolon, where, start);
      case '(': return make(TokenKind::LeftParen, where, start);
      case ')': return make(TokenKind::RightParen, where, start);
      case '[': return make(TokenKind::LeftBracket, where, start);
      case ']': return make(TokenKind::RightBracket, where, start);
      case '{': return make(TokenKind::LeftBrace, where, start);
      case '}': return make(TokenKind::RightBrace, where, start);
      default: break;
    }
    fail(where, std::string("unexpected character '") + c + "'");
  }

  std::string binarySelector() {
    std::string text;
    while (isBinaryCharacter(peek())) {
      // A minus after the first character starts a negative number: `3--4`, `x>-1`.
      if (!text.empty() && peek() == '-' && isDigit(peek(1))) break;
      text += advance();
    }
    if (text.empty()) text += advance();
    return text;
  }

  std::string identifierText() {
    std::string text;
    while (isLetter(peek()) || isDigit(peek())) text += advance();
    return text;
  }

  // `at:put` gives the keyword `at:` and then `put`, but `x:=1` leaves the colon to the
  // assignment.
  Token identifier(const SourcePosition& where, std::size_t start) {
    Token token = make(TokenKind::Identifier, where, start);
    token.text = identifierText();
    if (peek() == ':' && peek(1) != '=') {
      advance();
      token.kind = TokenKind::Keyword;
      token.text += ':';
    }
    token.end = at_;
    return token;
  }

  // Starts on the opening quote. A doubled quote stands for one, so 'it''s' yields it's; a single
  // one closes the string, also as the last character of the file.
  std::string stringBody(const SourcePosition& where) {
    advance();
    std::string text;
    for (;;) {
      if (atEnd()) fail(where, "unterminated string");
      const char c = advance();
      if (c == '\'') {
        if (peek() != '\'') return text;
        advance();
      }
      text += c;
    }
  }

  Token hash(const SourcePosition& where, std::size_t start) {
    advance();
    Token token = make(TokenKind::Symbol, where, start);
    const char c = peek();
    if (c == '(') {
      advance();
      token.kind = TokenKind::LiteralArrayStart;
    } else if (c == '[') {
      advance();
      token.kind = TokenKind::ByteArrayStart;
    } else if (c == '\'') {
      token.text = stringBody(where);
    } else if (isLetter(c)) {
      token.text = identifierText();
      // Joins the parts of a keyword symbol, as in #at:put:, and stops before `:=`.
      while (peek() == ':' && peek(1) != '=') {
        token.text += advance();
        if (!isLetter(peek())) break;
        token.text += identifierText();
      }
      // Once there is a colon, the last part must end in one too: #at:put is rejected, #at and
      // #at: are accepted.
      if (token.text.back() != ':' && token.text.find(':') != std::string::npos)
        fail(where, "malformed keyword symbol #" + token.text);
    } else if (isBinaryCharacter(c)) {
      while (isBinaryCharacter(peek())) token.text += advance();
    } else {
      fail(where, "malformed symbol literal");
    }
    token.end = at_;
    return token;
  }

  // Counts leading zeros as well, though they leave no trace in the magnitude; a fraction's scale
  // depends on them, as 01 and 1 differ after the point.
  std::vector<std::uint8_t> digits(std::uint32_t radix, const SourcePosition& where, std::size_t* count) {
    std::vector<std::uint8_t> magnitude;
    *count = 0;
    while (digitValue(peek()) < static_cast<int>(radix)) {
      multiplyAdd(magnitude, radix, static_cast<std::uint32_t>(digitValue(advance())));
      ++*count;
    }
    // Rejects a letter glued to the number, such as the G in 16rFG. `e` and `r` pass because the
    // callers may read them as exponent or radix marker.
    if (isLetter(peek()) && peek() != 'e' && peek() != 'r')
      fail(where, std::string("digit '") + peek() + "' is too large for radix " + std::to_string(radix));
    return magnitude;
  }

  Token number(const SourcePosition& where, std::size_t start) {
    std::size_t count = 0;
    std::vector<std::uint8_t> magnitude = digits(10, where, &count);
    std::uint32_t radix = 10;
    if (peek() == 'r') {
      const BigInteger radixValue{false, magnitude};
      // fitsInt64 goes first because toInt64 is valid only for values that fit.
      if (!radixValue.fitsInt64() || radixValue.toInt64() < 2 || radixValue.toInt64() > 36)
        fail(where, "radix must lie between 2 and 36");
      radix = static_cast<std::uint32_t>(radixValue.toInt64());
      advance();
      bool negative = false;
      if (peek() == '-') {
        advance();
        negative = true;
      }
      magnitude = digits(radix, where, &count);
      if (count == 0) fail(where, "number without digits after its radix");
      Token token = make(TokenKind::Integer, where, start);
      token.integer = BigInteger{negative, magnitude};
      // A period followed by a digit of the radix continues the mantissa: 2r1.1 is 1.5, while
      // 2r1. 1 ends a statement after 2r1.
      if (peek() == '.' && digitValue(peek(1)) < static_cast<int>(radix)) {
        advance();
        std::size_t fraction = 0;
        token.integer.magnitude = digits(radix, where, &fraction);
        token.integer.magnitude = mantissaWithFraction(magnitude, radix, fraction, token.integer.magnitude);
        // Each fraction digit lowers the power by one. 2r1.01 has whole part 1, fraction 1 and
        // count 2: the mantissa is 1 * 4 + 1 = 5 and the power -2, which gives 1.25.
        const std::int64_t power = exponentValue(token) - static_cast<std::int64_t>(fraction);
        return radixFloat(std::move(token), radix, power);
      }
      trim(token.integer);
      return exponent(std::move(token), radix);
    }
    Token token = make(TokenKind::Integer, where, start);
    token.integer = BigInteger{false, magnitude};
    trim(token.integer);
    // Without a digit after it the period ends a statement, so `3.` gives an integer and then a
    // Period.
    if (peek() == '.' && isDigit(peek(1))) {
      advance();
      while (isDigit(peek())) advance();
      std::string literal = text_.substr(start, at_ - start);
      token.kind = TokenKind::Float;
      if (peek() == 'e' && (isDigit(peek(1)) || (peek(1) == '-' && isDigit(peek(2))))) {
        literal += advance();
        if (peek() == '-') literal += advance();
        while (isDigit(peek())) literal += advance();
      }
      token.floating = std::strtod(literal.c_str(), nullptr);
      token.end = at_;
      return token;
    }
    return exponent(std::move(token), radix);
  }

  static void trim(BigInteger& integer) {
    while (!integer.magnitude.empty() && integer.magnitude.back() == 0) integer.magnitude.pop_back();
    // Zero drops its sign, so that 2r-0 equals 0 under the member-wise comparison.
    if (integer.magnitude.empty()) integer.negative = false;
  }

  // The integer and fraction digits read as one integer: whole * radix^count + fraction.
  static std::vector<std::uint8_t> mantissaWithFraction(std::vector<std::uint8_t> whole, std::uint32_t radix,
                                                        std::size_t count,
                                                        const std::vector<std::uint8_t>& fraction) {
    for (std::size_t i = 0; i < count; i++) multiplyAdd(whole, radix, 0);
    std::uint32_t carry = 0;
    // Goes on past the fraction's bytes while a carry is left, and lengthens whole when the sum
    // outgrows it.
    for (std::size_t i = 0; i < fraction.size() || carry; i++) {
      if (i == whole.size()) whole.push_back(0);
      const std::uint32_t sum = whole[i] + (i < fraction.size() ? fraction[i] : 0u) + carry;
      whole[i] = static_cast<std::uint8_t>(sum);
      carry = sum >> 8;
    }
    return whole;
  }

  std::int64_t exponentValue(const Token& token) {
    // Consumes nothing unless a digit follows the `e`, directly or after a minus; the letter is
    // then left for the next token.
    if (!(peek() == 'e' && (isDigit(peek(1)) || (peek(1) == '-' && isDigit(peek(2)))))) return 0;
    advance();
    bool negative = false;
    if (peek() == '-') {
      advance();
      negative = true;
    }
    std::int64_t power = 0;
    while (isDigit(peek())) {  // checked at each digit, before a long exponent can wrap around
      power = power * 10 + (advance() - '0');
      // The limit also bounds the loops that multiply by the radix once for each step of the
      // exponent.
      if (power > 10000) fail(token.where, "exponent too large");
    }
    return negative ? -power : power;
  }

  // A float in a radix other than ten: the mantissa's digits times the radix to the power of the
  // exponent less the count of fraction digits, rounded once to the nearest double.
  Token radixFloat(Token token, std::uint32_t radix, std::int64_t power) {
    token.kind = TokenKind::Float;
    // Radix ten leaves power unused: strtod reads the exponent from the literal's text, so the
    // cursor must already stand past it.
    token.floating = radix == 10 ? std::strtod(decimalDigits(token).c_str(), nullptr)
                                 : nearestDouble(token.integer, radix, power);
    token.end = at_;
    return token;
  }

  // The digits after the radix, as the float literal of radix ten reads them.
  std::string decimalDigits(const Token& token) const {
    std::string decimal = text_.substr(token.start, at_ - token.start);  // 10r1.5e-3, 10r123e-5
    if (const auto r = decimal.find('r'); r != std::string::npos) decimal.erase(0, r + 1);
    return decimal;
  }

  Token exponent(Token token, std::uint32_t radix) {
    const std::size_t before = at_;
    const std::int64_t power = exponentValue(token);
    // A negative exponent makes a Float even if the value is whole: 10e-1 is 1.0. A positive one
    // keeps an exact Integer, so 5e3 is 5000.
    if (power < 0) return radixFloat(std::move(token), radix, power);
    if (at_ != before)
      for (std::int64_t i = 0; i < power; i++) multiplyAdd(token.integer.magnitude, radix, 0);
    token.end = at_;
    return token;
  }

  const std::string& file_;
  const std::string& text_;
  std::size_t at_ = 0;
  std::uint32_t line_ = 1, column_ = 1;
};

}  // namespace

// The tokens' positions point at `file` itself, so that string must outlive them.
std::vector<Token> tokenize(const std::string& file, const std::string& text) {
  return Lexer(file, text).run();
}

}  // namespace jexlet::imagebuilder
