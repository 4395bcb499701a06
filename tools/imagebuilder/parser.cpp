#include <utility>

#include "tools/imagebuilder/syntax.h"

namespace jexlet::imagebuilder {
namespace {

const std::vector<std::pair<std::string, ClassKind>> classKindWords = {
    {"variable", ClassKind::Variable},
    {"bytes", ClassKind::Bytes},
    {"words", ClassKind::Words},
    {"shorts", ClassKind::Shorts},
    {"doubleWords", ClassKind::DoubleWords},
    {"weak", ClassKind::Weak},
    {"ephemeron", ClassKind::Ephemeron},
    {"immediate", ClassKind::Immediate},
    {"method", ClassKind::Method},
    {"fixed", ClassKind::Fixed},
};

class Parser {
 public:
  Parser(const std::string& file, const std::string& text) : tokens_(tokenize(file, text)) {}

  std::vector<ClassDefinition> classFile() {
    std::vector<ClassDefinition> classes;
    while (!at(TokenKind::End)) classes.push_back(classDefinition());
    return classes;
  }

  MethodDefinition singleMethod() {
    MethodDefinition method = methodDefinition();
    expect(TokenKind::End, "end of input");
    return method;
  }

 private:
  const Token& peek(std::size_t ahead = 0) const {
    return tokens_[std::min(position_ + ahead, tokens_.size() - 1)];
  }
  bool at(TokenKind kind) const { return peek().kind == kind; }
  bool atBinary(const char* text) const { return at(TokenKind::Binary) && peek().text == text; }
  const Token& take() {
    const Token& token = tokens_[position_];
    if (position_ + 1 < tokens_.size()) position_++;
    return token;
  }
  const Token& expect(TokenKind kind, const char* what) {
    if (!at(kind)) fail(peek().where, std::string("expected ") + what + describeFound());
    return take();
  }
  // The lexer reads `||` as one binary selector; where it closes block arguments and opens
  // temporaries, the first bar is taken off it and the token keeps the other.
  void giveUpFirstBar() {
    Token& token = tokens_[position_];
    token.text = "|";
    token.start++;
    token.where.column++;
  }
  void expectBinary(const char* text, const char* what) {
    if (!atBinary(text)) fail(peek().where, std::string("expected ") + what + describeFound());
    take();
  }
  std::string describeFound() const {
    const Token& token = peek();
    switch (token.kind) {
      case TokenKind::End: return ", found the end of the file";
      case TokenKind::Identifier:
      case TokenKind::Keyword:
      case TokenKind::Binary: return ", found '" + token.text + "'";
      default: return "";
    }
  }

  ClassDefinition classDefinition() {
    ClassDefinition definition;
    definition.where = peek().where;
    definition.name = expect(TokenKind::Identifier, "a class name").text;
    if (at(TokenKind::Identifier) && peek().text == "extend") {
      take();
      definition.extension = true;
    } else {
      expectBinary("=", "'=' or 'extend' after the class name");
      const Token& superclass = expect(TokenKind::Identifier, "a superclass name");
      if (superclass.text != "nil") definition.superclassName = superclass.text;
      if (at(TokenKind::Identifier)) {
        const Token& word = take();
        bool known = false;
        for (const auto& [text, kind] : classKindWords)
          if (text == word.text) {
            definition.kind = kind;
            known = true;
          }
        if (!known) fail(word.where, "unknown class kind '" + word.text + "'");
      }
    }
    expect(TokenKind::LeftParen, "'(' to open the class body");
    definition.instanceVariables = optionalNames();
    while (!at(TokenKind::Separator) && !at(TokenKind::RightParen) && !at(TokenKind::End))
      definition.methods.push_back(methodDefinition());
    if (at(TokenKind::Separator)) {
      take();
      definition.classInstanceVariables = optionalNames();
      while (!at(TokenKind::RightParen) && !at(TokenKind::End))
        definition.classMethods.push_back(methodDefinition());
    }
    expect(TokenKind::RightParen, "')' to close the class body");
    return definition;
  }

  // | a b c |, or nothing.
  std::vector<std::string> optionalNames() {
    std::vector<std::string> names;
    if (!atBinary("|")) return names;
    take();
    while (at(TokenKind::Identifier)) names.push_back(take().text);
    expectBinary("|", "'|' after the names");
    return names;
  }

  MethodDefinition methodDefinition() {
    MethodDefinition method;
    method.where = peek().where;
    if (at(TokenKind::Identifier)) {
      method.selector = take().text;
    } else if (at(TokenKind::Binary)) {
      method.selector = take().text;
      method.parameters.push_back(expect(TokenKind::Identifier, "an argument name").text);
    } else if (at(TokenKind::Keyword)) {
      while (at(TokenKind::Keyword)) {
        method.selector += take().text;
        method.parameters.push_back(expect(TokenKind::Identifier, "an argument name").text);
      }
    } else {
      fail(peek().where, "expected a method pattern" + describeFound());
    }
    expectBinary("=", "'=' after the method pattern");
    expect(TokenKind::LeftParen, "'(' to open the method body");
    method.temporaries = optionalNames();
    if (atBinary("<")) {
      method.primitive = primitiveDeclaration();
      if (method.temporaries.empty()) method.temporaries = optionalNames();
    }
    method.statements = statements(TokenKind::RightParen);
    expect(TokenKind::RightParen, "')' to close the method body");
    return method;
  }

  PrimitiveDeclaration primitiveDeclaration() {
    PrimitiveDeclaration primitive;
    primitive.where = peek().where;
    take();
    const Token& keyword = expect(TokenKind::Keyword, "'primitive:'");
    if (keyword.text != "primitive:")
      fail(keyword.where, "expected 'primitive:', found '" + keyword.text + "'");
    if (at(TokenKind::Integer)) {
      const Token& number = take();
      if (!number.integer.fitsInt64() || number.integer.toInt64() < 1 || number.integer.toInt64() > 65535)
        fail(number.where, "primitive number out of range");
      primitive.number = static_cast<std::uint32_t>(number.integer.toInt64());
    } else if (at(TokenKind::String)) {
      primitive.name = take().text;
      if (primitive.name.empty()) fail(primitive.where, "empty primitive name");
      if (at(TokenKind::Keyword) && peek().text == "module:") {
        take();
        primitive.module = expect(TokenKind::String, "a module name").text;
      }
    } else {
      fail(peek().where, "expected a primitive number or name");
    }
    if (at(TokenKind::Keyword) && peek().text == "error:") {
      take();
      primitive.errorTemporary = expect(TokenKind::Identifier, "the name of the error temporary").text;
    }
    expectBinary(">", "'>' to close the primitive");
    return primitive;
  }

  std::vector<NodePtr> statements(TokenKind closer) {
    std::vector<NodePtr> list;
    while (!at(closer)) {
      if (at(TokenKind::Caret)) {
        auto node = makeNode(Node::Kind::Return, take().where);
        node->value = expression();
        list.push_back(std::move(node));
        while (at(TokenKind::Period)) take();
        if (!at(closer)) fail(peek().where, "statement after a return");
        break;
      }
      list.push_back(expression());
      if (!at(TokenKind::Period)) break;
      while (at(TokenKind::Period)) take();
    }
    if (!at(closer)) fail(peek().where, "expected a period or the end of the statements" + describeFound());
    return list;
  }

  static NodePtr makeNode(Node::Kind kind, const SourcePosition& where) {
    auto node = std::make_unique<Node>();
    node->kind = kind;
    node->where = where;
    return node;
  }

  NodePtr expression() {
    if (at(TokenKind::Identifier) && peek(1).kind == TokenKind::Assign) {
      const Token& name = take();
      take();
      auto node = makeNode(Node::Kind::Assignment, name.where);
      node->name = name.text;
      node->value = expression();
      return node;
    }
    NodePtr first = keywordExpression(primary());
    if (!at(TokenKind::Semicolon)) return first;
    if (first->kind != Node::Kind::Send) fail(peek().where, "a cascade needs a message before it");
    auto cascade = makeNode(Node::Kind::Cascade, first->where);
    cascade->receiver = std::move(first->receiver);
    first->receiver = makeNode(Node::Kind::CascadeReceiver, first->where);
    cascade->arguments.push_back(std::move(first));
    while (at(TokenKind::Semicolon)) {
      const Token& semicolon = take();
      NodePtr part = keywordExpression(makeNode(Node::Kind::CascadeReceiver, semicolon.where));
      if (part->kind != Node::Kind::Send) fail(peek().where, "expected a message after ';'");
      cascade->arguments.push_back(std::move(part));
    }
    return cascade;
  }

  NodePtr unaryExpression(NodePtr receiver) {
    while (at(TokenKind::Identifier) && peek(1).kind != TokenKind::Assign) {
      const Token& name = take();
      auto send = makeNode(Node::Kind::Send, name.where);
      send->receiver = std::move(receiver);
      send->selector = name.text;
      receiver = std::move(send);
    }
    return receiver;
  }

  NodePtr binaryExpression(NodePtr receiver) {
    receiver = unaryExpression(std::move(receiver));
    while (at(TokenKind::Binary)) {
      const Token& op = take();
      auto send = makeNode(Node::Kind::Send, op.where);
      send->receiver = std::move(receiver);
      send->selector = op.text;
      send->arguments.push_back(unaryExpression(primary()));
      receiver = std::move(send);
    }
    return receiver;
  }

  NodePtr keywordExpression(NodePtr receiver) {
    receiver = binaryExpression(std::move(receiver));
    if (!at(TokenKind::Keyword)) return receiver;
    auto send = makeNode(Node::Kind::Send, peek().where);
    send->receiver = std::move(receiver);
    while (at(TokenKind::Keyword)) {
      send->selector += take().text;
      send->arguments.push_back(binaryExpression(primary()));
    }
    return send;
  }

  NodePtr primary() {
    const Token& token = peek();
    switch (token.kind) {
      case TokenKind::Identifier: {
        take();
        auto node = makeNode(Node::Kind::Variable, token.where);
        node->name = token.text;
        return node;
      }
      case TokenKind::LeftParen: {
        take();
        NodePtr inner = expression();
        expect(TokenKind::RightParen, "')'");
        return inner;
      }
      case TokenKind::LeftBracket: return block();
      case TokenKind::LeftBrace: {
        take();
        auto node = makeNode(Node::Kind::Brace, token.where);
        node->statements = statements(TokenKind::RightBrace);
        for (const auto& element : node->statements)
          if (element->kind == Node::Kind::Return) fail(element->where, "a return inside a brace array");
        expect(TokenKind::RightBrace, "'}'");
        return node;
      }
      default: break;
    }
    auto node = makeNode(Node::Kind::Literal, token.where);
    node->literal = literal(false);
    return node;
  }

  NodePtr block() {
    auto node = makeNode(Node::Kind::Block, take().where);
    if (at(TokenKind::Colon)) {
      while (at(TokenKind::Colon)) {
        take();
        node->parameters.push_back(expect(TokenKind::Identifier, "a block argument name").text);
      }
      if (atBinary("|"))
        take();
      else if (atBinary("||"))
        giveUpFirstBar();  // [:x || t | ...]: the rest opens the temporaries
      else if (!at(TokenKind::RightBracket))
        fail(peek().where, "expected '|' after the block arguments" + describeFound());
    }
    node->temporaries = optionalNames();
    node->statements = statements(TokenKind::RightBracket);
    expect(TokenKind::RightBracket, "']' to close the block");
    return node;
  }

  // A literal; inside a literal array, bare words are symbols and parentheses open arrays.
  LiteralValue literal(bool insideArray) {
    const Token& token = peek();
    LiteralValue value;
    switch (token.kind) {
      case TokenKind::Integer:
        value.kind = LiteralValue::Kind::Integer;
        value.integer = take().integer;
        return value;
      case TokenKind::Float:
        value.kind = LiteralValue::Kind::Float;
        value.floating = take().floating;
        return value;
      case TokenKind::String:
        value.kind = LiteralValue::Kind::String;
        value.text = take().text;
        return value;
      case TokenKind::Symbol:
        value.kind = LiteralValue::Kind::Symbol;
        value.text = take().text;
        return value;
      case TokenKind::Character:
        value.kind = LiteralValue::Kind::Character;
        value.character = take().character;
        return value;
      case TokenKind::LiteralArrayStart: take(); return literalArray();
      case TokenKind::ByteArrayStart: take(); return byteArray();
      case TokenKind::Binary:
        if (token.text == "-" && (peek(1).kind == TokenKind::Integer || peek(1).kind == TokenKind::Float) &&
            peek(1).start == token.end) {
          take();
          value = literal(insideArray);
          value.integer.negative = !value.integer.magnitude.empty();
          value.floating = -value.floating;
          return value;
        }
        if (insideArray) {
          value.kind = LiteralValue::Kind::Symbol;
          value.text = take().text;
          return value;
        }
        break;
      case TokenKind::Identifier:
      case TokenKind::Keyword:
        if (insideArray) {
          if (token.kind == TokenKind::Identifier &&
              (token.text == "nil" || token.text == "true" || token.text == "false")) {
            value.kind = token.text == "nil"    ? LiteralValue::Kind::Nil
                         : token.text == "true" ? LiteralValue::Kind::True
                                                : LiteralValue::Kind::False;
            take();
            return value;
          }
          value.kind = LiteralValue::Kind::Symbol;
          value.text = take().text;
          while (token.kind == TokenKind::Keyword && at(TokenKind::Keyword) &&
                 peek().start == tokens_[position_ - 1].end)
            value.text += take().text;
          return value;
        }
        break;
      case TokenKind::LeftParen:
        if (insideArray) {
          take();
          return literalArray();
        }
        break;
      case TokenKind::LeftBracket:
        if (insideArray) {
          take();
          return byteArray();
        }
        break;
      default: break;
    }
    fail(token.where,
         std::string(insideArray ? "expected a literal in the array" : "expected an expression") +
             describeFound());
  }

  LiteralValue literalArray() {
    LiteralValue value;
    value.kind = LiteralValue::Kind::Array;
    while (!at(TokenKind::RightParen)) {
      if (at(TokenKind::End)) fail(peek().where, "unterminated literal array");
      value.elements.push_back(literal(true));
    }
    take();
    return value;
  }

  LiteralValue byteArray() {
    LiteralValue value;
    value.kind = LiteralValue::Kind::ByteArray;
    while (!at(TokenKind::RightBracket)) {
      const Token& byte = expect(TokenKind::Integer, "a byte value in the byte array");
      if (!byte.integer.fitsInt64() || byte.integer.toInt64() < 0 || byte.integer.toInt64() > 255)
        fail(byte.where, "byte value out of range");
      value.bytes.push_back(static_cast<std::uint8_t>(byte.integer.toInt64()));
    }
    take();
    return value;
  }

  std::vector<Token> tokens_;
  std::size_t position_ = 0;
};

}  // namespace

std::vector<ClassDefinition> parseClassFile(const std::string& file, const std::string& text) {
  return Parser(file, text).classFile();
}

MethodDefinition parseMethod(const std::string& file, const std::string& text) {
  return Parser(file, text).singleMethod();
}

}  // namespace jexlet::imagebuilder
