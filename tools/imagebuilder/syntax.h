// The parsed form of class files: class definitions holding methods, and the expression tree of
// each method. The compiler walks these trees; nothing here knows about objects or bytecodes.
#pragma once

#include <bit>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tools/imagebuilder/lexer.h"

namespace jexlet::imagebuilder {

struct LiteralValue {
  enum class Kind { Nil, True, False, Integer, Float, String, Symbol, Character, Array, ByteArray };
  Kind kind = Kind::Nil;
  BigInteger integer;
  double floating = 0;
  std::string text;  // String and Symbol
  std::uint32_t character = 0;
  std::vector<LiteralValue> elements;  // Array
  std::vector<std::uint8_t> bytes;     // ByteArray

  // Floats are the same literal only when their bits are: 0.0 and -0.0 are two.
  bool operator==(const LiteralValue& other) const {
    return kind == other.kind && integer == other.integer &&
           std::bit_cast<std::uint64_t>(floating) == std::bit_cast<std::uint64_t>(other.floating) &&
           text == other.text && character == other.character && elements == other.elements &&
           bytes == other.bytes;
  }
};

struct Node;
using NodePtr = std::unique_ptr<Node>;

struct Node {
  enum class Kind {
    Literal,
    Variable,         // name
    Assignment,       // name := value
    Send,             // receiver selector arguments
    Cascade,          // receiver, then parts whose innermost receiver is a CascadeReceiver
    CascadeReceiver,  // the value that every part of a cascade is sent to
    Block,            // parameters temporaries statements
    Brace,            // { statements }
    Return,           // ^ value
  };
  Kind kind;
  SourcePosition where;
  LiteralValue literal;
  std::string name;                // Variable, Assignment
  std::string selector;            // Send
  NodePtr receiver;                // Send, Cascade
  NodePtr value;                   // Assignment, Return
  std::vector<NodePtr> arguments;  // Send; the parts of a Cascade
  std::vector<std::string> parameters, temporaries;
  std::vector<NodePtr> statements;  // Block, Brace
};

struct PrimitiveDeclaration {
  std::uint32_t number = 0;    // 0: none
  std::string module, name;    // a named primitive when name is not empty
  std::string errorTemporary;  // receives the failure code
  SourcePosition where;
};

struct MethodDefinition {
  std::string selector;
  std::vector<std::string> parameters, temporaries;
  PrimitiveDeclaration primitive;
  std::vector<NodePtr> statements;
  SourcePosition where;
};

// How a class's instances are shaped beyond their named slots.
enum class ClassKind {
  Inherit,
  Fixed,
  Variable,
  Bytes,
  Words,
  Shorts,
  DoubleWords,
  Weak,
  Ephemeron,
  Immediate,
  Method
};

struct ClassDefinition {
  std::string name;
  std::string superclassName;  // empty for nil
  bool extension = false;      // Name extend ( ... )
  ClassKind kind = ClassKind::Inherit;
  std::vector<std::string> instanceVariables, classInstanceVariables;
  std::vector<MethodDefinition> methods, classMethods;
  SourcePosition where;
};

std::vector<ClassDefinition> parseClassFile(const std::string& file, const std::string& text);

// One method, as written inside a class body; for tests and tools that compile a single method.
MethodDefinition parseMethod(const std::string& file, const std::string& text);

}  // namespace jexlet::imagebuilder
