/*
 * Turns one parsed method into bytecodes, literals and header values. A first pass over the tree
 * resolves names, finds the variables that closures share and fixes the frame slots; a second pass
 * emits code against those slots while it tracks the stack depth. Variables both captured and
 * assigned live in vectors that closures share, and other captured ones are copied into the
 * closure. Control-flow sends with literal blocks become jumps, and both passes decide this with
 * the same test, so they agree on which blocks have a scope of their own.
 */
#include "tools/imagebuilder/compiler.h"

#include <algorithm>
#include <map>
#include <memory>

namespace jexlet::imagebuilder {

// The position in this table is the operand of the send bytecode, so the order must not change:
// at:put: stands at 17 and is sent with operand 17. compileSend compares the argument count as
// well as the selector.
const SpecialSelectorEntry specialSelectorTable[numSpecialSelectors] = {
    {"+", 1},         {"-", 1},     {"<", 1},        {">", 1},      {"<=", 1},   {">=", 1},
    {"=", 1},         {"~=", 1},    {"*", 1},        {"/", 1},      {"\\\\", 1}, {"@", 1},
    {"bitShift:", 1}, {"//", 1},    {"bitAnd:", 1},  {"bitOr:", 1}, {"at:", 1},  {"at:put:", 2},
    {"size", 0},      {"next", 0},  {"nextPut:", 1}, {"atEnd", 0},  {"==", 1},   {"class", 0},
    {"~~", 1},        {"value", 0}, {"value:", 1},   {"do:", 1},    {"new", 0},  {"new:", 1},
    {"x", 0},         {"y", 0},
};

namespace {

using namespace bytecode;

struct Scope;
struct TempVector;

// There is one of these for each declaration, and unnamed ones for a loop's hidden limit and for
// the slots that hold vectors. What index means depends on the kind and on remote(), and for
// arguments and temporaries it is valid only after layOut.
struct Variable {
  enum class Kind {
    Argument,
    Temporary,
    InstanceVariable,
    Global,
    Self,
    Super,
    Nil,
    True,
    False,
    ThisContext
  };
  Kind kind = Kind::Temporary;
  std::string name;
  Scope* owner = nullptr;   // the real scope whose frame or vector holds it
  std::uint32_t index = 0;  // frame slot, instance variable number, or vector element
  bool captured = false, assigned = false;
  TempVector* loopVector = nullptr;  // when remote: the vector of the inlined loop that declares it
  // A captured variable that is not assigned can be copied, since its value does not change under
  // the closure. One that is assigned needs a shared cell. The answer can turn true until the last
  // statement is analysed, so slots are handed out after that.
  bool remote() const { return captured && assigned; }
};

// The vector that an inlined loop makes afresh at the start of each of its iterations, for the
// captured and assigned variables declared inside it, so that each iteration's closures see
// variables of their own, as they would if the loop's blocks were real.
struct TempVector {
  std::vector<Variable*> remotes;
  // Stays null when none of the loop's variables is remote, and then no vector is made.
  Variable* slot = nullptr;  // the frame slot of the scope that runs the loop
};

// An inlined block's own declarations. Inside a loop it starts again at each entry: its
// temporaries nil and its loop vector new.
struct InlinedBlock {
  std::vector<Variable*> temporaries;
  TempVector* loopVector = nullptr;  // for the blocks that a loop evaluates at each iteration
  bool insideLoop = false;
};

// A method or a block that is a real closure. Inlined blocks lend their variables to the scope
// around them.
struct Scope {
  Scope* outer = nullptr;
  const Node* block = nullptr;  // null for the method
  std::vector<Variable*> arguments, locals;
  // Scopes between a use and the owner list the variable too, since a closure can copy only from
  // the scope directly around it.
  std::vector<Variable*> needed;  // variables of outer scopes it reads or writes, in order
  // Worked out after the analysis:
  std::vector<Variable*> copied;  // copied values: a variable, or the vector of an outer scope
  std::vector<Variable*> remotes;
  Variable* vector = nullptr;
  std::vector<TempVector*> loopVectors;  // of the inlined loops it runs, in the order of the source
  // The deepest stack above the temporaries. checkFrame adds the two to get the size of the frame.
  std::uint32_t maxStack = 0;
};

bool isLiteralBlock(const Node& node, std::size_t parameters) {
  return node.kind == Node::Kind::Block && node.parameters.size() == parameters;
}

// The block of ifNotNil: may take the receiver as its argument.
bool isNotNilBlock(const Node& node) { return isLiteralBlock(node, 0) || isLiteralBlock(node, 1); }

// The selector alone is not enough: the blocks must be written in place with the right number of
// parameters, otherwise an ordinary send is compiled. The answer depends on the tree alone, so the
// analysis and the emission get the same one for a node.
bool isInlined(const Node& send) {
  if (send.kind != Node::Kind::Send) return false;
  const std::string& s = send.selector;
  const auto& a = send.arguments;
  if (s == "ifTrue:" || s == "ifFalse:" || s == "and:" || s == "or:" || s == "ifNil:")
    return isLiteralBlock(*a[0], 0);
  if (s == "ifTrue:ifFalse:" || s == "ifFalse:ifTrue:")
    return isLiteralBlock(*a[0], 0) && isLiteralBlock(*a[1], 0);
  if (s == "ifNotNil:") return isNotNilBlock(*a[0]);
  if (s == "ifNil:ifNotNil:") return isLiteralBlock(*a[0], 0) && isNotNilBlock(*a[1]);
  if (s == "ifNotNil:ifNil:") return isNotNilBlock(*a[0]) && isLiteralBlock(*a[1], 0);
  if (s == "whileTrue:" || s == "whileFalse:")
    return isLiteralBlock(*send.receiver, 0) && isLiteralBlock(*a[0], 0);
  if (s == "whileTrue" || s == "whileFalse") return isLiteralBlock(*send.receiver, 0);
  if (s == "to:do:") return isLiteralBlock(*a[1], 1);
  // The sign of the step chooses the comparison at compile time, so the step must be a literal
  // integer. An empty magnitude is zero, which would give no direction, and a step outside the
  // small integers is left to the real send.
  if (s == "to:by:do:") {
    const Node& step = *a[1];
    return isLiteralBlock(*a[2], 1) && step.kind == Node::Kind::Literal &&
           step.literal.kind == LiteralValue::Kind::Integer && !step.literal.integer.magnitude.empty() &&
           step.literal.integer.fitsInt64() && isIntegerValue(step.literal.integer.toInt64());
  }
  return false;
}

[[noreturn]] void limit(const SourcePosition& where, const std::string& what) {
  fail(where, "method beyond a limit: " + what);
}

// An instance compiles one method: run is called once, and the maps it fills are keyed by the
// addresses of tree nodes. The tree and the context are held by reference and must stay in place
// until run returns.
class MethodCompiler {
 public:
  MethodCompiler(const MethodDefinition& method, const CompilationContext& context)
      : method_(method), context_(context) {}

  CompiledMethodModel run() {
    // Slots and captures have to be known before the first byte is emitted, because the choice of
    // bytecode depends on both.
    analyse();
    CompiledMethodModel model;
    model.selector = method_.selector;
    // The list is still empty here, so the description of the external call becomes literal 0,
    // ahead of the literals the body adds.
    if (!method_.primitive.name.empty())
      literals_.push_back(
          {MethodLiteral::Kind::ExternalCall, {}, method_.primitive.name, method_.primitive.module});
    std::uint32_t primitive = method_.primitive.name.empty() ? method_.primitive.number : 117;
    checkQuickPrimitive(primitive);
    // A primitive that the source states goes first; a quick one is derived from the body only
    // when there is none.
    if (primitive == 0) primitive = quickPrimitive();
    if (primitive != 0) {
      code_ = &methodCode_;
      emit(callPrimitive);
      // The number follows with its low byte first: 257 is emitted as 1, 1. The length of a
      // closure goes the other way round.
      emit(primitive & 0xFF);
      emit(primitive >> 8);
      // The store comes straight after the primitive call, ahead of the body's own code. depth_ is
      // left alone, as no bytecode emitted here has pushed a value for it.
      if (errorTemporary_) {
        emit(extendedStore);
        emit(bits(ExtendedKind::Temporary) << extendedKindShift | errorTemporary_->index);
      }
    }
    compileMethodBody();
    // These two are appended without a search for an equal literal, so that they are the last two.
    // If the body sends the method's own selector, literalIndex has already entered that symbol
    // earlier in the list, and sharing it would leave the end without one.
    literals_.push_back({MethodLiteral::Kind::Symbol, {}, method_.selector, {}});
    literals_.push_back({MethodLiteral::Kind::MethodClass, {}, {}, {}});
    model.primitive = primitive;
    model.literals = literals_;
    model.bytecodes = methodCode_;
    model.header.literalCount = static_cast<std::uint32_t>(literals_.size());
    model.header.argumentCount = static_cast<std::uint32_t>(method_.parameters.size());
    // The count includes the arguments and the copied values, and not just the declared
    // temporaries.
    model.header.temporaryCount = frameTemporaries(*methodScope_);
    model.header.hasPrimitive = primitive != 0;
    model.header.largeFrame = largeFrame_;
    // The limits of the header's fields are tested once the counts are final. limit does not
    // return, so a model that breaks one does not reach the caller.
    if (model.header.argumentCount >= method_header::argumentCount.limit())
      limit(method_.where, "more than 15 arguments");
    if (model.header.temporaryCount >= method_header::temporaryCount.limit())
      limit(method_.where, "more than 63 temporaries");
    if (literals_.size() >= method_header::literalCount.limit()) limit(method_.where, "too many literals");
    return model;
  }

 private:
  // ---- Analysis: scopes, names, captures --------------------------------------------------------

  struct NameFrame {
    std::map<std::string, Variable*> names;
  };

  // The variables are owned by unique pointers, so the raw pointers kept in scopes and maps stay
  // valid while the vector grows.
  Variable* newVariable(Variable::Kind kind, const std::string& name, Scope* owner) {
    variables_.push_back(std::make_unique<Variable>());
    Variable* variable = variables_.back().get();
    variable->kind = kind;
    variable->name = name;
    variable->owner = owner;
    return variable;
  }

  // Scopes are stored in the order of creation, outer before inner, and the layout relies on that
  // order. The method's own scope is entered under a null block.
  Scope* newScope(Scope* outer, const Node* block) {
    scopes_.push_back(std::make_unique<Scope>());
    Scope* scope = scopes_.back().get();
    scope->outer = outer;
    scope->block = block;
    blockScopes_[block] = scope;
    return scope;
  }

  void declare(const std::string& name, Variable* variable, const SourcePosition& where) {
    static const char* reserved[] = {"self", "super", "nil", "true", "false", "thisContext"};
    for (const char* word : reserved)
      if (name == word) fail(where, "'" + name + "' cannot be declared");
    // The innermost frame alone is searched for duplicates, so a block may reuse a name from
    // outside and hide it, while two equal names in one block fail.
    NameFrame& frame = frames_.back();
    if (frame.names.count(name)) fail(where, "'" + name + "' is declared twice");
    frame.names[name] = variable;
  }

  void analyse() {
    methodScope_ = newScope(nullptr, nullptr);
    // Instance variables go into a frame of their own and not through declare, so a parameter or
    // temporary of the same name is allowed and hides them.
    for (std::size_t i = 0; i < context_.instanceVariables.size(); i++) {
      Variable* variable =
          newVariable(Variable::Kind::InstanceVariable, context_.instanceVariables[i], nullptr);
      variable->index = static_cast<std::uint32_t>(i);
      instanceFrame_.names[context_.instanceVariables[i]] = variable;
    }
    frames_.emplace_back();
    for (const auto& name : method_.parameters) {
      Variable* variable = newVariable(Variable::Kind::Argument, name, methodScope_);
      declare(name, variable, method_.where);
      methodScope_->arguments.push_back(variable);
    }
    for (const auto& name : method_.temporaries) {
      Variable* variable = newVariable(Variable::Kind::Temporary, name, methodScope_);
      declare(name, variable, method_.where);
      methodScope_->locals.push_back(variable);
    }
    // The error temporary can be looked up like the others but is kept out of the scope's locals,
    // because layOut gives it the slot after all of them.
    if (!method_.primitive.errorTemporary.empty()) {
      errorTemporary_ =
          newVariable(Variable::Kind::Temporary, method_.primitive.errorTemporary, methodScope_);
      declare(method_.primitive.errorTemporary, errorTemporary_, method_.primitive.where);
    }
    for (const auto& statement : method_.statements) analyseNode(*statement, methodScope_);
    frames_.pop_back();
    // A variable can become captured or assigned in the last statement, so no slot is given before
    // the whole tree has been seen.
    for (auto& scope : scopes_) layOut(*scope);
  }

  Variable* lookUp(const std::string& name, const SourcePosition& where) {
    // The search goes from the innermost block outward, then to the instance variables, the
    // reserved words and last the globals. A name found in none of them stops the compilation.
    for (auto frame = frames_.rbegin(); frame != frames_.rend(); ++frame) {
      auto found = frame->names.find(name);
      if (found != frame->names.end()) return found->second;
    }
    auto field = instanceFrame_.names.find(name);
    if (field != instanceFrame_.names.end()) return field->second;
    static const std::pair<const char*, Variable::Kind> pseudo[] = {
        {"self", Variable::Kind::Self},   {"super", Variable::Kind::Super},
        {"nil", Variable::Kind::Nil},     {"true", Variable::Kind::True},
        {"false", Variable::Kind::False}, {"thisContext", Variable::Kind::ThisContext}};
    for (const auto& [word, kind] : pseudo)
      if (name == word) return pseudoVariable(kind, name);
    // The callback may be unset, in which case no name counts as a global.
    if (context_.isGlobal && context_.isGlobal(name)) {
      auto& global = globals_[name];
      if (!global) global = newVariable(Variable::Kind::Global, name, nullptr);
      return global;
    }
    fail(where, "unknown name '" + name + "'");
  }

  Variable* pseudoVariable(Variable::Kind kind, const std::string& name) {
    // The reserved words share the map with the globals. The leading control character keeps the
    // two sets of keys apart.
    auto& variable = globals_["\x01" + name];
    if (!variable) variable = newVariable(kind, name, nullptr);
    return variable;
  }

  void noteUse(Variable* variable, Scope* scope) {
    if (variable->kind != Variable::Kind::Argument && variable->kind != Variable::Kind::Temporary) return;
    // An inlined block uses the scope around it, so a use inside one arrives here with the owner's
    // own scope and captures nothing.
    if (variable->owner == scope) return;
    variable->captured = true;
    // If a method's temporary is used in a block within a block, both blocks list it: the outer
    // one has to receive the value to pass it on. The search keeps a second use from listing it
    // twice.
    for (Scope* s = scope; s && s != variable->owner; s = s->outer)
      if (std::find(s->needed.begin(), s->needed.end(), variable) == s->needed.end())
        s->needed.push_back(variable);
  }

  void analyseNode(const Node& node, Scope* scope) {
    switch (node.kind) {
      case Node::Kind::Literal:
      case Node::Kind::CascadeReceiver: return;
      // The result of the lookup is kept by node, since the frames of names are gone by the time
      // code is emitted.
      case Node::Kind::Variable: noteUse(resolved_[&node] = lookUp(node.name, node.where), scope); return;
      case Node::Kind::Assignment: {
        Variable* variable = resolved_[&node] = lookUp(node.name, node.where);
        switch (variable->kind) {
          case Variable::Kind::Temporary:
          case Variable::Kind::InstanceVariable:
          case Variable::Kind::Global: break;
          case Variable::Kind::Argument:
            // Because source code cannot store into an argument, a captured argument is not marked
            // as assigned and can be copied into a closure.
            fail(node.where, "cannot store into the argument '" + node.name + "'");
          default: fail(node.where, "cannot store into '" + node.name + "'");
        }
        // The mark is set here alone. The stores that the compiler makes itself, into loop
        // counters and not-nil arguments, do not set it, so those variables stay plain frame
        // slots.
        variable->assigned = true;
        noteUse(variable, scope);
        analyseNode(*node.value, scope);
        return;
      }
      case Node::Kind::Return: analyseNode(*node.value, scope); return;
      case Node::Kind::Brace:
        for (const auto& element : node.statements) analyseNode(*element, scope);
        return;
      case Node::Kind::Cascade:
        analyseNode(*node.receiver, scope);
        for (const auto& part : node.arguments) analyseNode(*part, scope);
        return;
      case Node::Kind::Block: analyseBlock(node, scope); return;
      case Node::Kind::Send:
        if (isInlined(node)) {
          analyseInlinedSend(node, scope);
          return;
        }
        analyseNode(*node.receiver, scope);
        for (const auto& argument : node.arguments) analyseNode(*argument, scope);
        return;
    }
  }

  // A real block is a scope of its own; an inlined one declares its names in the scope around it,
  // and those of a loop's blocks in the loop's vector when they are captured and assigned.
  enum class Inlining { None, Once, Loop };

  // The counter of an inlined to:do: is the argument of its block, which the loop alone advances.
  void analyseInlinedSend(const Node& send, Scope* scope) {
    if (send.selector.rfind("to:", 0) == 0) {
      // The start and the limit are evaluated once, before the loop, so they are analysed outside
      // the vector that belongs to its iterations.
      analyseNode(*send.receiver, scope);
      analyseNode(*send.arguments[0], scope);
      // The limit needs a slot to last through the loop. Its name is empty and it is not declared,
      // so no source name can reach it. It is remembered by the send, which keeps nested loops
      // apart.
      Variable* limitVariable = newVariable(Variable::Kind::Temporary, "", scope);
      scope->locals.push_back(limitVariable);
      hiddenLimits_[&send] = limitVariable;
      analyseBlock(*send.arguments.back(), scope, Inlining::Loop);
      return;
    }
    const bool loop = send.selector.rfind("while", 0) == 0;
    // The receiver of a while loop is a block that runs again at each test, so it gets a loop
    // vector of its own, separate from that of the body.
    if (loop)
      analyseBlock(*send.receiver, scope, Inlining::Loop);
    else
      analyseNode(*send.receiver, scope);
    for (const auto& argument : send.arguments)
      analyseBlock(*argument, scope, loop ? Inlining::Loop : Inlining::Once);
  }

  void analyseBlock(const Node& block, Scope* scope, Inlining inlining = Inlining::None) {
    const bool inlined = inlining != Inlining::None;
    Scope* target = inlined ? scope : newScope(scope, &block);
    TempVector* const outerLoop = currentLoop_;
    InlinedBlock* record = inlined ? &inlinedBlocks_[&block] : nullptr;
    if (!inlined) {
      // A real block inside a loop has a fresh frame at each activation, so its own variables do
      // not belong in the loop's vector. The old value is put back at the end.
      currentLoop_ = nullptr;
    } else if (inlining == Inlining::Loop) {
      loopVectors_.push_back(std::make_unique<TempVector>());
      currentLoop_ = record->loopVector = loopVectors_.back().get();
      scope->loopVectors.push_back(currentLoop_);
    }
    // A block that runs once, such as that of ifTrue:, leaves currentLoop_ as it was. Inside a
    // loop it is therefore marked as well and puts its captured, assigned temporaries into that
    // loop's vector.
    if (record) record->insideLoop = currentLoop_ != nullptr;
    frames_.emplace_back();
    for (const auto& name : block.parameters) {
      Variable* variable = newVariable(Variable::Kind::Argument, name, target);
      declare(name, variable, block.where);
      // An inlined block has no activation of its own, so its parameters become locals of the
      // scope around it. The emission finds them again through inlinedParameters_ in order to
      // store into them.
      if (inlined) {
        target->locals.push_back(variable);
        inlinedParameters_[&block].push_back(variable);
      } else {
        target->arguments.push_back(variable);
      }
    }
    for (const auto& name : block.temporaries) {
      Variable* variable = newVariable(Variable::Kind::Temporary, name, target);
      declare(name, variable, block.where);
      variable->loopVector = currentLoop_;
      target->locals.push_back(variable);
      if (record) record->temporaries.push_back(variable);
    }
    for (const auto& statement : block.statements) analyseNode(*statement, target);
    frames_.pop_back();
    currentLoop_ = outerLoop;
  }

  // Gives every variable of a scope its slot: arguments, copied values, locals (the loops' vectors,
  // then the scope's own vector last), and the method's error temporary after all of them. Scopes
  // are laid out outer first, so the vectors they copy exist.
  void layOut(Scope& scope) {
    std::vector<Variable*> locals;
    for (Variable* variable : scope.locals) {
      // For a remote variable index is its element in the vector, and it takes no frame slot. The
      // others are collected and numbered below.
      if (variable->remote()) {
        auto& remotes = variable->loopVector ? variable->loopVector->remotes : scope.remotes;
        variable->index = static_cast<std::uint32_t>(remotes.size());
        remotes.push_back(variable);
      } else {
        locals.push_back(variable);
      }
    }
    for (TempVector* loop : scope.loopVectors) {
      // A loop without remote variables gets no slot, and its null slot later tells
      // enterInlinedBlock to make no vector.
      if (loop->remotes.empty()) continue;
      loop->slot = newVariable(Variable::Kind::Temporary, "", &scope);
      locals.push_back(loop->slot);
    }
    // The scope's vector must be added last: compileClosure sets the other locals to nil first and
    // then pushes the vector, which has to land in its slot.
    if (!scope.remotes.empty()) {
      scope.vector = newVariable(Variable::Kind::Temporary, "", &scope);
      locals.push_back(scope.vector);
    }
    for (Variable* variable : scope.needed) {
      // Remote variables of one vector share one copied value, so a closure that uses three of
      // them takes the vector once. The search removes the repeats.
      Variable* carried = variable->remote() ? vectorHolding(variable) : variable;
      if (std::find(scope.copied.begin(), scope.copied.end(), carried) == scope.copied.end())
        scope.copied.push_back(carried);
    }
    scope.locals = locals;
    // With one argument, two copied values and two locals, the argument has slot 0, the copied
    // values 1 and 2, and the locals 3 and 4. slotIn computes the places of the copied values by
    // the same rule.
    std::uint32_t slot = 0;
    for (Variable* variable : scope.arguments) variable->index = slot++;
    slot += static_cast<std::uint32_t>(scope.copied.size());
    for (Variable* variable : scope.locals) variable->index = slot++;
    if (&scope == methodScope_ && errorTemporary_) {
      errorTemporary_->index = slot++;
      // Added to the locals after the numbering so that frameTemporaries counts its slot.
      scope.locals.push_back(errorTemporary_);
    }
  }

  // The frame slot of the vector that holds a remote variable.
  static Variable* vectorHolding(const Variable* variable) {
    return variable->loopVector ? variable->loopVector->slot : variable->owner->vector;
  }

  std::uint32_t frameTemporaries(const Scope& scope) const {
    return static_cast<std::uint32_t>(scope.arguments.size() + scope.copied.size() + scope.locals.size());
  }

  // ---- Quick methods ---------------------------------------------------------------------------

  std::uint32_t quickPrimitive() {
    // Answers 0 unless the whole method is one return of a small constant, a reserved word or an
    // instance variable. The body is compiled either way.
    if (!method_.parameters.empty() || !method_.temporaries.empty() || method_.statements.size() != 1)
      return 0;
    const Node& statement = *method_.statements[0];
    if (statement.kind != Node::Kind::Return) return 0;
    const Node& value = *statement.value;
    if (value.kind == Node::Kind::Literal && value.literal.kind == LiteralValue::Kind::Integer &&
        value.literal.integer.fitsInt64()) {
      const std::int64_t n = value.literal.integer.toInt64();
      // The four integers have consecutive primitives: -1 gives returnMinusOne itself and 2 gives
      // the one 3 places later.
      if (n >= -1 && n <= 2) return quick_primitive::returnMinusOne + static_cast<std::uint32_t>(n + 1);
      return 0;
    }
    if (value.kind != Node::Kind::Variable) return 0;
    // Comparing the spelling is enough, because declare refuses these words and a method that gets
    // this far has no parameters or temporaries.
    if (value.name == "self") return quick_primitive::returnSelf;
    if (value.name == "true") return quick_primitive::returnTrue;
    if (value.name == "false") return quick_primitive::returnFalse;
    if (value.name == "nil") return quick_primitive::returnNil;
    auto field = instanceFrame_.names.find(value.name);
    if (field == instanceFrame_.names.end()) return 0;
    const std::uint32_t index = field->second->index;
    // An index beyond the range of these primitives, or one of a context's own slots, is left to
    // the bytecodes.
    if (index >= quick_primitive::instVarLimit || isContextSlot(index)) return 0;
    return quick_primitive::returnInstVarFirst + index;
  }

  // The VM answers the slot that a quick primitive names without looking at the receiver, so a
  // written one must name a slot that every instance of the class has.
  void checkQuickPrimitive(std::uint32_t primitive) const {
    if (primitive < quick_primitive::returnInstVarFirst || primitive >= quick_primitive::end) return;
    const std::uint32_t index = quickPrimitiveInstVarIndexFor(primitive);
    // In a class with two instance variables indices 0 and 1 pass. Index 2 is refused, and the
    // message counts from 1 and so speaks of instance variable 3.
    const auto slots = context_.instanceVariables.size();
    if (index >= slots)
      fail(method_.primitive.where, "primitive " + std::to_string(primitive) + " answers instance variable " +
                                        std::to_string(index + 1) + ", but " + context_.className + " has " +
                                        std::to_string(slots));
  }

  // These slots take neither the quick primitives nor the shorter bytecodes: reads and stores of
  // them go through the double extended form, whatever their index.
  bool isContextSlot(std::uint32_t index) const {
    return context_.isContextClass && index <= ContextSlot::receiver;
  }

  // ---- Code ------------------------------------------------------------------------------------

  void emit(std::uint32_t byte) { code_->push_back(static_cast<std::uint8_t>(byte)); }

  // depth_ follows the effect of the emitted code on the stack, and the largest value reached is
  // kept for the size of the frame. An emitter that forgets its push or pop would give a wrong
  // frame size.
  void push(std::uint32_t count = 1) {
    depth_ += count;
    scope_->maxStack = std::max(scope_->maxStack, depth_);
  }
  // The depth is unsigned, so a pop without its push would wrap to a huge value, and the next push
  // would record that as the maximum.
  void pop(std::uint32_t count = 1) { depth_ -= count; }

  std::uint32_t literalIndex(const MethodLiteral& literal, const SourcePosition& where) {
    // Equal literals share one entry, which keeps the indices low and the bytecodes short.
    auto found = std::find(literals_.begin(), literals_.end(), literal);
    if (found != literals_.end()) return static_cast<std::uint32_t>(found - literals_.begin());
    literals_.push_back(literal);
    // The test comes after the insertion, so 256 literals are allowed and the highest index, 255,
    // still fits in the one operand byte.
    if (literals_.size() > doubleExtendedIndexLimit) limit(where, "more than 256 literals");
    return static_cast<std::uint32_t>(literals_.size() - 1);
  }

  void emitPushLiteral(std::uint32_t index) {
    // The shortest encoding that can hold the index is taken: one byte, then two with the kind and
    // index packed together, then three with the index in a byte of its own. The effect on the
    // stack is one push in all three.
    if (index < pushLiteralConstant.count) {
      emit(pushLiteralConstant.withOperand(index));
    } else if (index < extendedIndexLimit) {
      emit(extendedPush);
      emit(bits(ExtendedKind::LiteralConstant) << extendedKindShift | index);
    } else {
      emit(doubleExtended);
      emit(bits(DoubleExtendedOperation::PushLiteralConstant) << doubleExtendedOperationShift);
      emit(index);
    }
    push();
  }

  void emitPushLiteralVariable(std::uint32_t index) {
    if (index < pushLiteralVariable.count) {
      emit(pushLiteralVariable.withOperand(index));
    } else if (index < extendedIndexLimit) {
      emit(extendedPush);
      emit(bits(ExtendedKind::LiteralVariable) << extendedKindShift | index);
    } else {
      emit(doubleExtended);
      emit(bits(DoubleExtendedOperation::PushLiteralVariable) << doubleExtendedOperationShift);
      emit(index);
    }
    push();
  }

  void emitPushTemporary(std::uint32_t index) {
    if (index < pushTemporary.count)
      emit(pushTemporary.withOperand(index));
    else {
      emit(extendedPush);
      emit(bits(ExtendedKind::Temporary) << extendedKindShift | index);
    }
    push();
  }

  void emitStoreTemporary(std::uint32_t index, bool popIt) {
    // The one-byte form exists for a store that pops. A store that leaves its value takes the
    // two-byte form even for slot 0.
    if (popIt && index < popIntoTemporary.count) {
      emit(popIntoTemporary.withOperand(index));
    } else {
      emit(popIt ? extendedStoreAndPop : extendedStore);
      emit(bits(ExtendedKind::Temporary) << extendedKindShift | index);
    }
    if (popIt) pop();
  }

  void emitPushConstant(const LiteralValue& value, const SourcePosition& where) {
    using K = LiteralValue::Kind;
    if (value.kind == K::Nil || value.kind == K::True || value.kind == K::False) {
      emit(value.kind == K::Nil ? pushNil : value.kind == K::True ? pushTrue : pushFalse);
      push();
      return;
    }
    if (value.kind == K::Integer && value.integer.fitsInt64()) {
      const std::int64_t n = value.integer.toInt64();
      // The integers from -1 to 2 have bytecodes of their own in ascending order, so 2 is
      // pushMinusOne + 3 and takes no literal.
      if (n >= -1 && n <= 2) {
        emit(pushMinusOne + static_cast<std::uint32_t>(n + 1));
        push();
        return;
      }
    }
    emitPushLiteral(literalIndex({MethodLiteral::Kind::Constant, value, {}, {}}, where));
  }

  void emitVariable(Variable* variable, const SourcePosition& where) {
    switch (variable->kind) {
      case Variable::Kind::Self:
      // Both words push the receiver. What sets super apart is the lookup, which compileSend
      // handles.
      case Variable::Kind::Super:
        emit(pushReceiver);
        push();
        return;
      case Variable::Kind::Nil:
        emit(pushNil);
        push();
        return;
      case Variable::Kind::True:
        emit(pushTrue);
        push();
        return;
      case Variable::Kind::False:
        emit(pushFalse);
        push();
        return;
      case Variable::Kind::ThisContext:
        emit(pushThisContext);
        push();
        return;
      case Variable::Kind::InstanceVariable: {
        const std::uint32_t index = variable->index;
        // Context slots fall through both short forms to the last branch, whose index has a full
        // byte and so must stay below 256.
        if (index < pushReceiverVariable.count && !isContextSlot(index)) {
          emit(pushReceiverVariable.withOperand(index));
        } else if (index < extendedIndexLimit && !isContextSlot(index)) {
          emit(extendedPush);
          emit(bits(ExtendedKind::ReceiverVariable) << extendedKindShift | index);
        } else {
          if (index >= doubleExtendedIndexLimit) limit(where, "instance variable beyond 255");
          emit(doubleExtended);
          emit(bits(DoubleExtendedOperation::PushReceiverVariable) << doubleExtendedOperationShift);
          emit(index);
        }
        push();
        return;
      }
      case Variable::Kind::Global:
        emitPushLiteralVariable(literalIndex({MethodLiteral::Kind::Global, {}, variable->name, {}}, where));
        return;
      case Variable::Kind::Argument:
      case Variable::Kind::Temporary: {
        // The operands are the element first and then the frame slot of the vector as seen from
        // the current scope, which may be one of its copied values.
        if (variable->remote()) {
          emit(pushRemoteTemp);
          emit(variable->index);
          emit(slotIn(vectorHolding(variable)));
          push();
        } else {
          emitPushTemporary(slotIn(variable));
        }
        return;
      }
    }
  }

  // The frame slot of a variable, or of the copied value that carries it into this scope.
  std::uint32_t slotIn(Variable* variable) {
    // A variable from outside must be among the copied values, which noteUse and layOut see to.
    // The second copied value in a scope with one argument is at slot 1 + 1 = 2.
    if (variable->owner == scope_) return variable->index;
    auto found = std::find(scope_->copied.begin(), scope_->copied.end(), variable);
    return static_cast<std::uint32_t>(scope_->arguments.size() + (found - scope_->copied.begin()));
  }

  // With popIt the value is consumed, as for a statement. Without it the value stays on the stack,
  // as an assignment used as an expression needs.
  void emitStore(Variable* variable, bool popIt, const SourcePosition& where) {
    switch (variable->kind) {
      case Variable::Kind::InstanceVariable: {
        const std::uint32_t index = variable->index;
        if (popIt && index < popIntoReceiverVariable.count && !isContextSlot(index)) {
          emit(popIntoReceiverVariable.withOperand(index));
        } else if (index < extendedIndexLimit && !isContextSlot(index)) {
          emit(popIt ? extendedStoreAndPop : extendedStore);
          emit(bits(ExtendedKind::ReceiverVariable) << extendedKindShift | index);
        } else {
          if (index >= doubleExtendedIndexLimit) limit(where, "instance variable beyond 255");
          emit(doubleExtended);
          emit(bits(popIt ? DoubleExtendedOperation::StoreAndPopReceiverVariable
                          : DoubleExtendedOperation::StoreReceiverVariable)
               << doubleExtendedOperationShift);
          emit(index);
        }
        if (popIt) pop();
        return;
      }
      case Variable::Kind::Global: {
        const std::uint32_t index =
            literalIndex({MethodLiteral::Kind::Global, {}, variable->name, {}}, where);
        if (index < extendedIndexLimit) {
          emit(popIt ? extendedStoreAndPop : extendedStore);
          emit(bits(ExtendedKind::LiteralVariable) << extendedKindShift | index);
          if (popIt) pop();
        } else {
          emit(doubleExtended);
          emit(bits(DoubleExtendedOperation::StoreLiteralVariable) << doubleExtendedOperationShift);
          emit(index);
          // The double extended store of a literal variable leaves the value on the stack, so a
          // pop of its own has to follow.
          if (popIt) {
            emit(bytecode::pop);
            pop();
          }
        }
        return;
      }
      default:
        // Arguments reach this branch too: the compiler itself stores into loop counters and into
        // the argument of a not-nil block.
        if (variable->remote()) {
          emit(popIt ? storeAndPopRemoteTemp : storeRemoteTemp);
          emit(variable->index);
          emit(slotIn(vectorHolding(variable)));
          if (popIt) pop();
        } else {
          emitStoreTemporary(slotIn(variable), popIt);
        }
        return;
    }
  }

  // ---- Jumps -----------------------------------------------------------------------------------

  enum class Jump { Always, IfTrue, IfFalse };

  std::size_t emitForwardJump(Jump kind) {
    // The distance is not known yet, so the opcode of the run's first jump and a zero byte are
    // written and completed by land. The answer is the position after the jump, from which
    // distances are counted.
    emit(kind == Jump::Always   ? longJump.first
         : kind == Jump::IfTrue ? longJumpIfTrue.first
                                : longJumpIfFalse.first);
    emit(0);
    // A conditional jump consumes the Boolean on both of its paths, so the depth after it holds
    // for either.
    if (kind != Jump::Always) pop();
    return code_->size();
  }

  void land(std::size_t jumpEnd, const SourcePosition& where) {
    // jumpEnd must come from emitForwardJump on the same code buffer, since a closure's body is
    // compiled into another one.
    const std::int32_t distance = static_cast<std::int32_t>(code_->size() - jumpEnd);
    if (distance > longJumpMax) limit(where, "a jump of more than 1023 bytes");
    std::uint8_t& opcode = (*code_)[jumpEnd - 2];
    // The high bits of the distance go into the opcode and the low byte follows. A distance of 300
    // adds 1 to the opcode and leaves 44. The unconditional jump can also go backward, so its
    // opcode carries a bias that the conditional ones lack.
    if (opcode == longJump.first)
      opcode = static_cast<std::uint8_t>(longJump.first + longJumpBias + (distance >> 8));
    else
      opcode = static_cast<std::uint8_t>(opcode + (distance >> 8));
    (*code_)[jumpEnd - 1] = static_cast<std::uint8_t>(distance & 0xFF);
  }

  void emitBackwardJump(std::size_t target, const SourcePosition& where) {
    const std::int32_t distance =
        static_cast<std::int32_t>(target) - static_cast<std::int32_t>(code_->size() + 2);
    if (distance < longJumpMin) limit(where, "a loop of more than 1024 bytes");
    const std::int32_t high = distance >> 8;  // arithmetic: -4 to -1
    emit(static_cast<std::uint32_t>(static_cast<std::int32_t>(longJump.first) + longJumpBias + high));
    // The low byte must come out positive. For a distance of -10 the high part is -1 and the low
    // byte -10 + 256 = 246.
    emit(static_cast<std::uint32_t>(distance - high * 256));
  }

  // ---- Expressions -----------------------------------------------------------------------------

  void compileMethodBody() {
    scope_ = methodScope_;
    depth_ = 0;
    // methodCode_ may already hold the primitive call, and the body is appended to it.
    code_ = &methodCode_;
    enterScope();
    compileBody(method_.statements, true);
    // The maximum depth is known only after the body has been compiled, so the frame is checked
    // last.
    checkFrame(*methodScope_, method_.where);
  }

  // Creates the scope's temp vector.
  void enterScope() {
    if (!scope_->vector) return;
    emitNewVector(scope_->remotes);
    if (scope_->block) return;  // a block's vector is its last local, pushed in place
    // The method's frame already has a slot for the vector, so the vector is pushed and then moved
    // there by a store that pops.
    emitStoreTemporary(scope_->vector->index, true);
  }

  void emitNewVector(const std::vector<Variable*>& remotes) {
    if (remotes.size() >= newArraySizeLimit) limit(method_.where, "too many shared variables");
    // The operand is the plain size without newArrayPopFlag, so the array takes no elements from
    // the stack.
    emit(pushNewArray);
    emit(static_cast<std::uint32_t>(remotes.size()));
    push();
  }

  // Inside a loop an inlined block begins each evaluation as a real block would: with a new loop
  // vector and its temporaries nil.
  void enterInlinedBlock(const Node& block) {
    const InlinedBlock& record = inlinedBlocks_.at(&block);
    // Outside a loop the block runs at most once in an activation, and the slots of its
    // temporaries still hold their first nil.
    if (!record.insideLoop) return;
    if (record.loopVector && record.loopVector->slot) {
      emitNewVector(record.loopVector->remotes);
      emitStoreTemporary(slotIn(record.loopVector->slot), true);
    }
    for (Variable* temporary : record.temporaries) {
      // Remote temporaries were renewed together with the vector. The plain ones still hold the
      // values of the last iteration and are set to nil one by one.
      if (temporary->remote()) continue;
      emit(pushNil);
      push();
      emitStoreTemporary(slotIn(temporary), true);
    }
  }

  void checkFrame(const Scope& scope, const SourcePosition& where) {
    const std::uint32_t slots = frameTemporaries(scope) + scope.maxStack;
    if (slots > largeFrameSlots)
      limit(where, "needs a frame of " + std::to_string(slots) + " slots, more than " +
                       std::to_string(largeFrameSlots));
    // The flag belongs to the whole method: one block that needs the larger frame sets it, and
    // nothing clears it.
    if (slots > smallFrameSlots) largeFrame_ = true;
  }

  // Method bodies answer self unless they return; block bodies answer their last value.
  void compileBody(const std::vector<NodePtr>& statements, bool isMethod) {
    for (std::size_t i = 0; i < statements.size(); i++) {
      const Node& statement = *statements[i];
      const bool last = i + 1 == statements.size();
      if (statement.kind == Node::Kind::Return) {
        compileReturn(statement);
        // Statements after a return cannot be reached, so no code is made for them, although the
        // analysis has already checked their names.
        return;
      }
      if (last && !isMethod) {
        compileValue(statement);
        emit(blockReturnTop);
        return;
      }
      compileEffect(statement);
    }
    if (isMethod) {
      emit(returnReceiver);
    } else {
      // An empty block answers nil. The depth is left raised here and compileClosure puts the
      // outer depth back.
      emit(pushNil);
      push();
      emit(blockReturnTop);
    }
  }

  void compileReturn(const Node& statement) {
    const Node& value = *statement.value;
    if (value.kind == Node::Kind::Variable) {
      const std::pair<const char*, std::uint32_t> simple[] = {
          {"self", returnReceiver}, {"true", returnTrue}, {"false", returnFalse}, {"nil", returnNil}};
      // Returning one of these words takes one bytecode and no push. super is not in the list and
      // goes through the general path below.
      for (const auto& [name, opcode] : simple)
        if (value.name == name) {
          emit(opcode);
          return;
        }
    }
    compileValue(value);
    emit(returnTop);
    pop();
  }

  void compileEffect(const Node& node) {
    if (node.kind == Node::Kind::Assignment) {
      compileValue(*node.value);
      // A store that pops replaces a store followed by a pop.
      emitStore(resolved_.at(&node), true, node.where);
      return;
    }
    // Pushing a literal or a variable just to drop it has no effect, so nothing is emitted.
    if (node.kind == Node::Kind::Literal || (node.kind == Node::Kind::Variable)) return;
    compileValue(node);
    emit(bytecode::pop);
    pop();
  }

  // Leaves the depth one higher than before, whatever the node. The exception is the cascade
  // receiver, whose value the cascade has already put there.
  void compileValue(const Node& node) {
    switch (node.kind) {
      case Node::Kind::Literal: emitPushConstant(node.literal, node.where); return;
      case Node::Kind::Variable: emitVariable(resolved_.at(&node), node.where); return;
      case Node::Kind::CascadeReceiver: return;  // already on the stack
      case Node::Kind::Assignment:
        compileValue(*node.value);
        emitStore(resolved_.at(&node), false, node.where);
        return;
      case Node::Kind::Return: fail(node.where, "a return cannot be a value");
      case Node::Kind::Brace: {
        if (node.statements.size() >= newArraySizeLimit)
          limit(node.where, "a brace array of more than 127 elements");
        for (const auto& element : node.statements) compileValue(*element);
        emit(pushNewArray);
        // The flag makes the bytecode take the elements off the stack, so three elements go and
        // one array comes.
        emit(newArrayPopFlag | static_cast<std::uint32_t>(node.statements.size()));
        pop(static_cast<std::uint32_t>(node.statements.size()));
        push();
        return;
      }
      case Node::Kind::Cascade: {
        compileValue(*node.receiver);
        // An argument of a cascade part can hold another cascade, so the flag is saved here and
        // put back at the end.
        const bool outerCascadeToSuper = cascadeToSuper_;
        cascadeToSuper_ = node.receiver->kind == Node::Kind::Variable && node.receiver->name == "super";
        for (std::size_t i = 0; i < node.arguments.size(); i++) {
          const bool last = i + 1 == node.arguments.size();
          // The parts except the last work on a copy of the receiver and drop their answer. The
          // last one consumes the receiver itself, and its answer is that of the cascade.
          if (!last) {
            emit(duplicateTop);
            push();
          }
          compileValue(*node.arguments[i]);
          if (!last) {
            emit(bytecode::pop);
            pop();
          }
        }
        cascadeToSuper_ = outerCascadeToSuper;
        return;
      }
      case Node::Kind::Block: compileClosure(node); return;
      case Node::Kind::Send:
        if (isInlined(node))
          compileInlined(node);
        else
          compileSend(node);
        return;
    }
  }

  void compileSend(const Node& send) {
    // In a cascade the receiver node has no name, so whether it was super comes from the flag that
    // the cascade set.
    const bool toSuper = (send.receiver->kind == Node::Kind::Variable && send.receiver->name == "super") ||
                         (send.receiver->kind == Node::Kind::CascadeReceiver && cascadeToSuper_);
    compileValue(*send.receiver);
    for (const auto& argument : send.arguments) compileValue(*argument);
    const auto arguments = static_cast<std::uint32_t>(send.arguments.size());
    // A super send has to name its selector in a literal, so the special selectors are not used
    // for it.
    if (!toSuper) {
      for (std::uint32_t n = 0; n < numSpecialSelectors; n++)
        if (send.selector == specialSelectorTable[n].selector &&
            arguments == specialSelectorTable[n].argumentCount) {
          emit(specialSelectorSend.withOperand(n));
          // The receiver and the arguments are replaced by the answer, so the depth falls by the
          // number of arguments alone.
          pop(arguments);
          return;
        }
    }
    const std::uint32_t index =
        literalIndex({MethodLiteral::Kind::Symbol, {}, send.selector, {}}, send.where);
    if (arguments >= doubleExtendedCountLimit) limit(send.where, "a send of more than 31 arguments");
    if (toSuper) {
      if (index < singleExtendedLiteralLimit && arguments < singleExtendedArgsLimit) {
        emit(singleExtendedSuper);
        emit(arguments << singleExtendedArgsShift | index);
      } else {
        emit(doubleExtended);
        emit(bits(DoubleExtendedOperation::SuperSend) << doubleExtendedOperationShift | arguments);
        emit(index);
      }
    } else if (arguments <= 2 && index < sendLiteralSelector0Args.count) {
      const BytecodeRun& run = arguments == 0   ? sendLiteralSelector0Args
                               : arguments == 1 ? sendLiteralSelector1Arg
                                                : sendLiteralSelector2Args;
      emit(run.withOperand(index));
    } else if (index < singleExtendedLiteralLimit && arguments < singleExtendedArgsLimit) {
      emit(singleExtendedSend);
      emit(arguments << singleExtendedArgsShift | index);
    } else if (index < secondExtendedLiteralLimit && arguments < secondExtendedArgsLimit) {
      emit(secondExtendedSend);
      emit(arguments << secondExtendedArgsShift | index);
    } else {
      emit(doubleExtended);
      emit(bits(DoubleExtendedOperation::Send) << doubleExtendedOperationShift | arguments);
      emit(index);
    }
    pop(arguments);
  }

  void compileClosure(const Node& block) {
    Scope* inner = blockScopes_.at(&block);
    if (inner->arguments.size() >= closureArgsLimit) limit(block.where, "a block of more than 15 arguments");
    if (inner->copied.size() >= closureCopiedLimit)
      limit(block.where, "a block that captures more than 15 values");
    // The copied values are pushed while the outer scope is still current, in the order of the
    // copied list, because slotIn derives their slots from their places in it.
    for (Variable* carried : inner->copied) emitVariableForCopy(carried, block.where);
    // The length stands before the body in the code, so the body is compiled into a buffer of its
    // own first. Its jumps are relative, which is why it can be inserted afterwards without
    // change.
    std::vector<std::uint8_t> body;
    std::vector<std::uint8_t>* outerCode = code_;
    Scope* outerScope = scope_;
    const std::uint32_t outerDepth = depth_;
    code_ = &body;
    scope_ = inner;
    depth_ = 0;
    // The vector is left out of the nils, since enterScope pushes the vector itself as the last
    // local.
    const std::size_t plainLocals = inner->locals.size() - (inner->vector ? 1 : 0);
    for (std::size_t i = 0; i < plainLocals; i++) {
      emit(pushNil);
      push();
    }
    enterScope();
    depth_ = 0;  // the locals count as temporaries, not as stack
    inner->maxStack = 0;
    compileBody(block.statements, false);
    checkFrame(*inner, block.where);
    code_ = outerCode;
    scope_ = outerScope;
    depth_ = outerDepth;
    if (body.size() >= closureBodyLimit) limit(block.where, "a block of more than 65535 bytes");
    emit(pushClosure);
    // One byte holds the number of copied values above the number of arguments, and both were
    // checked against their limits above.
    emit(static_cast<std::uint32_t>(inner->copied.size()) << closureCopiedShift |
         static_cast<std::uint32_t>(inner->arguments.size()));
    // The length goes out with its high byte first: a body of 300 bytes gives 1 and 44.
    emit(static_cast<std::uint32_t>(body.size() >> 8));
    emit(static_cast<std::uint32_t>(body.size() & 0xFF));
    code_->insert(code_->end(), body.begin(), body.end());
    // The closure takes its copied values off the stack and leaves itself in their place.
    pop(static_cast<std::uint32_t>(inner->copied.size()));
    push();
  }

  // A copied value is pushed as this scope sees it: a vector is pushed whole.
  void emitVariableForCopy(Variable* carried, const SourcePosition&) { emitPushTemporary(slotIn(carried)); }

  // ---- Inlined control structures --------------------------------------------------------------

  // The statements of an inlined block, leaving one value.
  void compileInlinedValue(const Node& block) {
    enterInlinedBlock(block);
    const auto& statements = block.statements;
    // An empty block still has to leave a value, because the code after it counts on one.
    if (statements.empty()) {
      emit(pushNil);
      push();
      return;
    }
    // A return in the block takes its own value off again, so the depth is rebuilt from this mark.
    const std::uint32_t start = depth_;
    for (std::size_t i = 0; i < statements.size(); i++) {
      const Node& statement = *statements[i];
      if (statement.kind == Node::Kind::Return) {
        compileReturn(statement);
        depth_ = start;
        push();  // the path ends here; the code after it sees the depth of a value
        return;
      }
      if (i + 1 == statements.size())
        compileValue(statement);
      else
        compileEffect(statement);
    }
  }

  // The conditionals: what they test of the receiver, and the jump that passes over their first
  // block. A one-armed one answers nil where its block does not run.
  struct Conditional {
    const char* selector;
    bool testsNil;  // receiver == nil, rather than the receiver as a Boolean
    Jump passesFirst;
  };
  // These share one shape: test, jump over the first block, first block, jump over the rest,
  // second block or nil. ifNil:, and: and or: answer something other than a block's value or nil
  // on one path and are compiled apart.
  static constexpr Conditional conditionals[] = {
      {"ifTrue:", false, Jump::IfFalse},         {"ifFalse:", false, Jump::IfTrue},
      {"ifTrue:ifFalse:", false, Jump::IfFalse}, {"ifFalse:ifTrue:", false, Jump::IfTrue},
      {"ifNotNil:", true, Jump::IfTrue},         {"ifNil:ifNotNil:", true, Jump::IfFalse},
      {"ifNotNil:ifNil:", true, Jump::IfTrue}};

  void compileConditional(const Node& send, const Conditional& conditional) {
    if (conditional.testsNil)
      compileNilTest(send);
    else
      compileValue(*send.receiver);
    const std::size_t other = emitForwardJump(conditional.passesFirst);
    compileInlinedValue(*send.arguments[0]);
    const std::size_t done = emitForwardJump(Jump::Always);
    land(other, send.where);
    // This pop emits nothing. The two arms are alternatives that each leave one value, so the
    // value of the first must not be counted when the second is compiled.
    pop();
    if (send.arguments.size() == 2) {
      compileInlinedValue(*send.arguments[1]);
    } else {
      emit(pushNil);
      push();
    }
    land(done, send.where);
  }

  // Leaves whether the receiver is nil, once the argument of the not-nil block holds it.
  void compileNilTest(const Node& send) {
    compileValue(*send.receiver);
    // The receiver is stored even when it turns out to be nil; the block that would see it is then
    // passed over. The store leaves the receiver on the stack for the test.
    for (const auto& block : send.arguments)
      if (!block->parameters.empty()) emitStore(inlinedParameters_.at(block.get())[0], false, send.where);
    emitIsNil();
  }

  void emitIsNil() {
    emit(pushNil);
    push();
    emit(bytecodeFor(SpecialSelector::Identical));
    // The comparison takes two values and leaves one, so the depth ends where it was before the
    // nil was pushed.
    pop();
  }

  // ifNil: answers its receiver when that is not nil.
  void compileIfNil(const Node& send) {
    compileValue(*send.receiver);
    // The test consumes one copy. The other stays as the answer if the jump is taken; otherwise it
    // is dropped and the block's value takes its place, so both paths meet at the same depth.
    emit(duplicateTop);
    push();
    emitIsNil();
    const std::size_t done = emitForwardJump(Jump::IfFalse);
    emit(bytecode::pop);
    pop();
    compileInlinedValue(*send.arguments[0]);
    land(done, send.where);
  }

  void compileInlined(const Node& send) {
    const std::string& s = send.selector;
    for (const Conditional& conditional : conditionals)
      if (s == conditional.selector) {
        compileConditional(send, conditional);
        return;
      }
    if (s == "ifNil:") {
      compileIfNil(send);
      return;
    }
    if (s == "and:" || s == "or:") {
      compileValue(*send.receiver);
      // The jump has consumed the receiver's Boolean, so the short cut pushes the known answer
      // again: false for and:, true for or:.
      const std::size_t shortCut = emitForwardJump(s == "and:" ? Jump::IfFalse : Jump::IfTrue);
      compileInlinedValue(*send.arguments[0]);
      const std::size_t done = emitForwardJump(Jump::Always);
      land(shortCut, send.where);
      // Adjusts the count alone, since the value of the argument block is not on the stack along
      // this path.
      pop();
      emit(s == "and:" ? pushFalse : pushTrue);
      push();
      land(done, send.where);
      return;
    }
    if (s.rfind("while", 0) == 0) {
      const bool whileTrue = s == "whileTrue:" || s == "whileTrue";
      // The mark lies before the code that enters the receiver block, so a jump back also makes a
      // new loop vector and clears the temporaries again.
      const std::size_t top = code_->size();
      compileInlinedValue(*send.receiver);
      const std::size_t exit = emitForwardJump(whileTrue ? Jump::IfFalse : Jump::IfTrue);
      // whileTrue and whileFalse have no body: the receiver block does the work and also gives the
      // test.
      if (!send.arguments.empty()) compileInlinedEffect(*send.arguments[0]);
      emitBackwardJump(top, send.where);
      land(exit, send.where);
      // The loops leave nothing on the stack at their exit, and the value of the expression is
      // nil.
      emit(pushNil);
      push();
      return;
    }
    // Of the selectors that isInlined accepts, to:do: and to:by:do: are the ones left here.
    compileToDo(send);
  }

  // Leaves the depth as it found it, so it can stand inside a loop whose jump back needs the same
  // depth at the top and the bottom.
  void compileInlinedEffect(const Node& block) {
    enterInlinedBlock(block);
    for (const auto& statement : block.statements) {
      if (statement->kind == Node::Kind::Return) {
        compileReturn(*statement);
        return;
      }
      compileEffect(*statement);
    }
  }

  void compileToDo(const Node& send) {
    const Node& body = *send.arguments.back();
    Variable* counter = inlinedParameters_.at(&body)[0];
    Variable* limitVariable = hiddenLimits_.at(&send);
    std::int64_t step = 1;
    const Node* stepNode = send.arguments.size() == 3 ? send.arguments[1].get() : nullptr;
    // The conversion is within range because isInlined has required a literal that is a small
    // integer.
    if (stepNode) step = stepNode->literal.integer.toInt64();
    // The loop answers its receiver, as the sent to:do: does: a literal is pushed again at the end,
    // any other start is kept beneath the loop.
    const bool literalStart = send.receiver->kind == Node::Kind::Literal;
    compileValue(*send.receiver);
    if (!literalStart) {
      emit(duplicateTop);
      push();
    }
    emitStore(counter, true, send.where);
    // The limit is evaluated once, after the start, and kept in its hidden slot, so later changes
    // to what it was computed from do not affect the loop.
    compileValue(*send.arguments[0]);
    emitStore(limitVariable, true, send.where);
    const std::size_t top = code_->size();
    emitVariable(counter, send.where);
    emitVariable(limitVariable, send.where);
    // For 1 to: 5 by: 2 the counter takes 1, 3 and 5, and 7 fails the test. A negative step counts
    // down and uses the opposite comparison.
    emit(bytecodeFor(step > 0 ? SpecialSelector::LessOrEqual : SpecialSelector::GreaterOrEqual));
    pop();
    const std::size_t exit = emitForwardJump(Jump::IfFalse);
    compileInlinedEffect(body);
    // The body cannot have stored into the counter, as it is an argument. Closures made in the
    // body hold a copy of it, so this step does not change what they see.
    emitVariable(counter, send.where);
    if (stepNode)
      emitPushConstant(stepNode->literal, send.where);
    else {
      emit(pushOne);
      push();
    }
    emit(bytecodeFor(SpecialSelector::Add));
    pop();
    emitStore(counter, true, send.where);
    emitBackwardJump(top, send.where);
    land(exit, send.where);
    if (literalStart) emitPushConstant(send.receiver->literal, send.where);
  }

  const MethodDefinition& method_;
  const CompilationContext& context_;
  std::vector<std::unique_ptr<Variable>> variables_;
  std::vector<std::unique_ptr<Scope>> scopes_;
  // The second pass finds through these maps what the first decided about a node. It reads most of
  // them with at, so a node that was not analysed raises an exception.
  std::map<const Node*, Scope*> blockScopes_;
  std::map<const Node*, std::vector<Variable*>> inlinedParameters_;
  std::map<const Node*, Variable*> hiddenLimits_;
  std::map<const Node*, InlinedBlock> inlinedBlocks_;
  std::vector<std::unique_ptr<TempVector>> loopVectors_;
  TempVector* currentLoop_ = nullptr;  // of the innermost inlined loop in the scope being analysed
  // Holds the reserved words as well, so a name has one variable however often it is used.
  std::map<std::string, Variable*> globals_;
  std::vector<NameFrame> frames_;
  NameFrame instanceFrame_;
  Scope* methodScope_ = nullptr;
  Variable* errorTemporary_ = nullptr;
  std::map<const Node*, Variable*> resolved_;
  bool cascadeToSuper_ = false;

  // The current scope, code buffer and depth belong together: compileClosure replaces all three
  // for a block's body and puts them back afterwards.
  Scope* scope_ = nullptr;
  std::vector<std::uint8_t>* code_ = nullptr;
  std::vector<std::uint8_t> methodCode_;
  std::uint32_t depth_ = 0;
  std::vector<MethodLiteral> literals_;
  bool largeFrame_ = false;
};

}  // namespace

// A new compiler is made for the call, so no state passes from one method to the next. Errors
// leave through fail and give no partial model.
CompiledMethodModel compileMethod(const MethodDefinition& method, const CompilationContext& context) {
  return MethodCompiler(method, context).run();
}

}  // namespace jexlet::imagebuilder
