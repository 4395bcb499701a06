// Splits a source file into tokens. Numbers are read here in full: an integer keeps its exact
// magnitude, whatever its size or radix, and the parser decides what object it becomes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/imagebuilder/diagnostic.h"

namespace jexlet::imagebuilder {

// An integer of any size: a sign and the magnitude's bytes, least significant first, without
// leading zero bytes (zero has none).
struct BigInteger {
  bool negative = false;
  std::vector<std::uint8_t> magnitude;

  bool fitsInt64() const;
  std::int64_t toInt64() const;  // only when it fits
  double toDouble() const;
  bool operator==(const BigInteger&) const = default;
};

enum class TokenKind {
  Identifier,
  Keyword,  // an identifier with its colon: `at:`
  Binary,   // a binary selector, `|` and `<`, `>` included
  Integer,
  Float,
  String,
  Symbol,
  Character,
  LiteralArrayStart,  // #(
  ByteArrayStart,     // #[
  Colon,
  Assign,
  Caret,
  Period,
  Semicolon,
  LeftParen,
  RightParen,
  LeftBracket,
  RightBracket,
  LeftBrace,
  RightBrace,
  Separator,  // ---- opens the class side
  End,
};

struct Token {
  TokenKind kind = TokenKind::End;
  std::string text;  // identifier, keyword, selector, string or symbol contents
  BigInteger integer;
  double floating = 0;
  std::uint32_t character = 0;
  SourcePosition where;
  std::size_t start = 0, end = 0;  // offsets in the file, to tell adjacent tokens apart
};

std::vector<Token> tokenize(const std::string& file, const std::string& text);

}  // namespace jexlet::imagebuilder
