// Compiles one method into the parts of a compiled method: its header fields, its literal frame
// and its bytecodes. Literals stay symbolic here (a constant, a selector, a global's binding); the
// object space turns them into objects.
//
// Blocks are real closures except where a control structure takes literal blocks (conditionals,
// the nil tests, and:, or:, the while loops, to:do: and to:by:do:), which are compiled in line.
// A variable that a block captures and that anyone assigns lives in a temp vector shared by all
// who see it; the other captured variables are copied into each closure. An inlined loop keeps
// the meaning of the real blocks it replaces: the variables declared in its blocks are new at
// each iteration (nil, and in a vector made afresh when captured and assigned), and its counter
// is an argument that only the loop advances, so each closure copies the value of its own
// iteration.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "tools/imagebuilder/syntax.h"
#include "vm/interpreter/method_header.h"

namespace jexlet::imagebuilder {

struct MethodLiteral {
  enum class Kind { Constant, Symbol, Global, ExternalCall, MethodClass };
  Kind kind = Kind::Constant;
  LiteralValue constant;  // Constant
  std::string name;       // Symbol, Global, and the function of an ExternalCall
  std::string module;     // ExternalCall

  bool operator==(const MethodLiteral&) const = default;
};

struct CompiledMethodModel {
  std::string selector;
  MethodHeaderFields header;
  std::uint32_t primitive = 0;
  std::vector<MethodLiteral> literals;
  std::vector<std::uint8_t> bytecodes;
};

// What a method may name besides its own variables.
struct CompilationContext {
  std::string className;
  std::vector<std::string> instanceVariables;  // inherited ones first
  // MethodContext's methods reach its first six slots through the context-aware bytecode.
  bool isContextClass = false;
  std::function<bool(const std::string&)> isGlobal;
};

// The selectors that have bytecodes of their own, in the order of the special-selectors array.
struct SpecialSelectorEntry {
  const char* selector;
  std::uint32_t argumentCount;
};
extern const SpecialSelectorEntry specialSelectorTable[numSpecialSelectors];

CompiledMethodModel compileMethod(const MethodDefinition& method, const CompilationContext& context);

}  // namespace jexlet::imagebuilder
