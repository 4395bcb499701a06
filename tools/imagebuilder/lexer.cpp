#include "tools/imagebuilder/lexer.h"

#include <cmath>
#include <string_view>

namespace jexlet::imagebuilder {

bool BigInteger::fitsInt64() const {
  if (magnitude.size() > 8) return false;
  std::uint64_t value = 0;
  for (std::size_t i = magnitude.size(); i-- > 0;) value = value << 8 | magnitude[i];
  return negative ? value <= (std::uint64_t{1} << 63) : value < (std::uint64_t{1} << 63);
}

std::int64_t BigInteger::toInt64() const {
  std::uint64_t value = 0;
  for (std::size_t i = magnitude.size(); i-- > 0;) value = value << 8 | magnitude[i];
  return negative ? static_cast<std::int64_t>(0 - value) : static_cast<std::int64_t>(value);
}

double BigInteger::toDouble() const {
  double value = 0;
  for (std::size_t i = magnitude.size(); i-- > 0;) value = value * 256 + magnitude[i];
  return negative ? -value : value;
}

namespace {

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

bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isBinaryCharacter(char c) {
  return std::string_view("+-*/\\<>=~@%&?,|!").find(c) != std::string_view::npos;
}

int digitValue(char c) {
  if (isDigit(c)) return c - '0';
  if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
  return 99;
}

class Lexer {
 public:
  Lexer(const std::string& file, const std::string& text) : file_(file), text_(text) {}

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
  char peek(std::size_t ahead = 0) const { return at_ + ahead < text_.size() ? text_[at_ + ahead] : '\0'; }
  bool atEnd() const { return at_ >= text_.size(); }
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
    for (;;) {
      while (!atEnd() && static_cast<unsigned char>(peek()) <= ' ') advance();
      if (peek() != '"') return;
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
      while (peek() == ':' && peek(1) != '=') {
        token.text += advance();
        if (!isLetter(peek())) break;
        token.text += identifierText();
      }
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

  std::vector<std::uint8_t> digits(std::uint32_t radix, const SourcePosition& where, std::size_t* count) {
    std::vector<std::uint8_t> magnitude;
    *count = 0;
    while (digitValue(peek()) < static_cast<int>(radix)) {
      multiplyAdd(magnitude, radix, static_cast<std::uint32_t>(digitValue(advance())));
      ++*count;
    }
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
      while (!token.integer.magnitude.empty() && token.integer.magnitude.back() == 0)
        token.integer.magnitude.pop_back();
      if (token.integer.magnitude.empty()) token.integer.negative = false;
      return exponent(std::move(token), radix, where);
    }
    Token token = make(TokenKind::Integer, where, start);
    token.integer = BigInteger{false, magnitude};
    while (!token.integer.magnitude.empty() && token.integer.magnitude.back() == 0)
      token.integer.magnitude.pop_back();
    if (peek() == '.' && isDigit(peek(1))) {
      const std::size_t fractionStart = at_;
      advance();
      while (isDigit(peek())) advance();
      std::string literal = text_.substr(start, at_ - start);
      (void)fractionStart;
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
    return exponent(std::move(token), radix, where);
  }

  // An integer with a negative exponent is the float nearest to its exact value: a decimal one is
  // read as the float literal of the same digits is; in another radix the mantissa is divided by
  // the radix's power, one rounding while both are exact doubles.
  double scaledDown(const Token& token, std::uint32_t radix, std::uint32_t power) const {
    if (radix == 10) {
      std::string decimal = text_.substr(token.start, at_ - token.start);  // 123e-5 or 10r123e-5
      if (const auto r = decimal.find('r'); r != std::string::npos) decimal.erase(0, r + 1);
      return std::strtod(decimal.c_str(), nullptr);
    }
    return token.integer.toDouble() / std::pow(static_cast<double>(radix), static_cast<double>(power));
  }

  Token exponent(Token token, std::uint32_t radix, const SourcePosition&) {
    if (peek() == 'e' && (isDigit(peek(1)) || (peek(1) == '-' && isDigit(peek(2))))) {
      advance();
      bool negative = false;
      if (peek() == '-') {
        advance();
        negative = true;
      }
      std::uint32_t power = 0;
      while (isDigit(peek())) power = power * 10 + static_cast<std::uint32_t>(advance() - '0');
      if (power > 10000) fail(token.where, "exponent too large");
      if (negative) {
        token.kind = TokenKind::Float;
        token.floating = scaledDown(token, radix, power);
      } else {
        for (std::uint32_t i = 0; i < power; i++) multiplyAdd(token.integer.magnitude, radix, 0);
      }
    }
    token.end = at_;
    return token;
  }

  const std::string& file_;
  const std::string& text_;
  std::size_t at_ = 0;
  std::uint32_t line_ = 1, column_ = 1;
};

}  // namespace

std::vector<Token> tokenize(const std::string& file, const std::string& text) {
  return Lexer(file, text).run();
}

}  // namespace jexlet::imagebuilder
