/*
 * Builds an object memory image from class sources, in a fixed series of passes over one shared
 * object space. Class definitions become models, sorted so that superclasses come first and
 * numbered for the class table; the models then get class objects, compiled methods and filled-in
 * slots. References, interned symbols and global associations made by one pass are kept in the
 * builder and looked up by later ones, so the passes cannot be reordered freely. A problem found
 * in the sources is thrown as a BuildError, which buildImage hands back in place of the image.
 */
#include "tools/imagebuilder/image_builder.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <set>

#include "tools/imagebuilder/compiler.h"
#include "tools/imagebuilder/object_space.h"
#include "tools/imagebuilder/syntax.h"
#include "vm/memory/well_known.h"

namespace jexlet::imagebuilder {
namespace {

// The running count of indices starts at the first entry of page 1, so it never hands out an entry
// of page 0.
inline constexpr std::uint32_t firstClassIndex = classTablePageSize;  // pages 0 and 1 always exist
inline constexpr std::uint32_t minClassTablePages = 2;
// The image's own slot of the special objects: the Array of global associations.
inline constexpr std::uint32_t globalsSlot = 8;

// The name of a class decides here: a source class called String gets the ByteString index. A
// class found here takes no number from the running count, though its metaclass still does.
const std::map<std::string, ClassIndex> fixedClassIndices = {
    {"SmallInteger", ClassIndex::SmallInteger},
    {"Character", ClassIndex::Character},
    {"LargeNegativeInteger", ClassIndex::LargeNegativeInteger},
    {"LargePositiveInteger", ClassIndex::LargePositiveInteger},
    {"Float", ClassIndex::Float},
    {"Message", ClassIndex::Message},
    {"MethodContext", ClassIndex::MethodContext},
    {"BlockClosure", ClassIndex::BlockClosure},
    {"Array", ClassIndex::Array},
    {"String", ClassIndex::ByteString},
};

// Special objects that are classes, by class name.
const std::pair<SpecialObject, const char*> specialClasses[] = {
    {SpecialObject::ClassBitmap, "Bitmap"},
    {SpecialObject::ClassSmallInteger, "SmallInteger"},
    {SpecialObject::ClassString, "String"},
    {SpecialObject::ClassArray, "Array"},
    {SpecialObject::ClassFloat, "Float"},
    {SpecialObject::ClassMethodContext, "MethodContext"},
    {SpecialObject::ClassPoint, "Point"},
    {SpecialObject::ClassLargePositiveInteger, "LargePositiveInteger"},
    {SpecialObject::ClassMessage, "Message"},
    {SpecialObject::ClassSemaphore, "Semaphore"},
    {SpecialObject::ClassCharacter, "Character"},
    {SpecialObject::ClassByteArray, "ByteArray"},
    {SpecialObject::ClassBlockClosure, "BlockClosure"},
    {SpecialObject::ClassLargeNegativeInteger, "LargeNegativeInteger"},
};

// The selectors the VM sends by itself.
const std::pair<SpecialObject, const char*> specialSelectorsSent[] = {
    {SpecialObject::SelectorDoesNotUnderstand, "doesNotUnderstand:"},
    {SpecialObject::SelectorCannotReturn, "cannotReturn:"},
    {SpecialObject::SelectorMustBeBoolean, "mustBeBoolean"},
    {SpecialObject::SelectorCannotInterpret, "cannotInterpret:"},
    {SpecialObject::SelectorAboutToReturn, "aboutToReturn:through:"},
    {SpecialObject::SelectorRunWithIn, "run:with:in:"},
    {SpecialObject::SelectorUnknownBytecode, "unusedBytecode"},
};

// Names of the primitive failure codes, from code 1.
const char* const primitiveErrorNames[] = {
    "generic",
    "bad receiver",
    "bad argument",
    "bad index",
    "bad number of arguments",
    "inappropriate operation",
    "unsupported operation",
    "no modification",
    "insufficient object memory",
    "insufficient C memory",
    "not found",
    "bad method",
    "internal error in named primitive machinery",
    "object may move",
    "resource limit exceeded",
    "object is pinned",
    "primitive write beyond end of object",
};

// Classes that the builder looks up by a fixed name are in this list. Checking them once up front
// lets classNamed and newInstance use them later without a test; a new lookup by a fixed name
// needs an entry here too.
const char* const requiredClasses[] = {
    "Object",
    "Class",
    "Metaclass",
    "UndefinedObject",
    "True",
    "False",
    "Symbol",
    "Association",
    "MethodDictionary",
    "CompiledMethod",
    "ProcessorScheduler",
    "LinkedList",
    "Process",
    "System",
    "ByteArray",
    "LargePositiveInteger",
    "LargeNegativeInteger",
    "Float",
    "MethodContext",
    "BlockClosure",
    "Array",
    "String",
    "SmallInteger",
    "Character",
    "Message",
    "Semaphore",
    "Point",
    "Bitmap",
};

// What the builder knows of one class and its metaclass. It is filled in stages: definition and
// name, superclass, variables and kind, methods, indices, and last the heap objects. A reference
// of 0 means that the object has not been made yet.
struct ClassModel {
  const ClassDefinition* definition = nullptr;
  std::string name;
  // Not owned, since classes_ holds the models. Null for a root class.
  ClassModel* superclass = nullptr;
  ClassKind kind = ClassKind::Fixed;
  std::vector<std::string> instanceVariables;       // all, inherited first
  std::vector<std::string> classInstanceVariables;  // the class side's own, inherited first
  // These point into definitions_, which no longer changes once parsing is over.
  std::vector<const MethodDefinition*> methods, classMethods;
  std::uint32_t index = 0, metaIndex = 0;
  ObjectRef object = 0, metaObject = 0;
  ObjectRef methodDictionary = 0, metaMethodDictionary = 0;
  bool isContextClass = false;
};

// The count of named variables matters for two kinds: a Variable class with 2 of them gives
// FixedAndIndexable and with none Array, while a Fixed class with none gives Empty. Inherit has to
// be resolved beforehand, since it would fall to the default as if it were Fixed.
ObjectFormat instanceFormat(ClassKind kind, std::size_t fixed) {
  switch (kind) {
    case ClassKind::Variable: return fixed ? ObjectFormat::FixedAndIndexable : ObjectFormat::Array;
    case ClassKind::Bytes: return ObjectFormat::Bytes;
    case ClassKind::Words: return ObjectFormat::Longs;
    case ClassKind::Shorts: return ObjectFormat::Shorts;
    case ClassKind::DoubleWords: return ObjectFormat::DoubleLongs;
    case ClassKind::Weak: return ObjectFormat::Weak;
    case ClassKind::Ephemeron: return ObjectFormat::Ephemeron;
    case ClassKind::Immediate: return ObjectFormat::Immediate;
    case ClassKind::Method: return ObjectFormat::CompiledMethod;
    default: return fixed ? ObjectFormat::Fixed : ObjectFormat::Empty;
  }
}

// Packs both numbers into one word, the field count in the lowest fixedFieldsFieldWidth bits and
// the format above them. They are joined with an or, so the count has to fit in that width to
// leave the format intact.
std::uint32_t formatWord(ObjectFormat format, std::size_t fixed) {
  return bits(format) << fixedFieldsFieldWidth | static_cast<std::uint32_t>(fixed);
}

// One builder makes one image: run fills the members and does not clear them, so a second run
// would meet the classes of the first as duplicates.
class Builder {
 public:
  // Keeps a reference, so the vector of sources has to outlive the builder.
  explicit Builder(const std::vector<SourceFile>& sources) : sources_(sources) {}

  // The order carries the dependencies. The roots need the class indices, and methods need the
  // global associations that come with the class objects. The processes need the compiled methods
  // of System. The symbol table comes last, because the passes before it still intern symbols.
  std::vector<std::uint8_t> run() {
    parse();
    defineClasses();
    createRoots();
    createClassObjects();
    compileMethods();
    fillClasses();
    createProcesses();
    createSpecialObjects();
    fillClassTable();
    fillSymbolTable();
    return space_.write(ImageSettings{}, specialObjects_, hashes_.state());
  }

 private:
  // ---- Classes ---------------------------------------------------------------------------------

  void parse() {
    for (const SourceFile& source : sources_) {
      names_.push_back(source.name);
      // The parser gets the stored copy of the name, because source positions keep a pointer to
      // it. A deque leaves its elements in place as it grows, so pointers from earlier files stay
      // valid.
      for (auto& definition : parseClassFile(names_.back(), source.text))
        definitions_.push_back(std::move(definition));
    }
  }

  // The place given for errors that belong to no particular line. With no sources the file is
  // null, which fail prints as `<builder>`.
  SourcePosition firstPosition() const { return {names_.empty() ? nullptr : &names_.front(), 1, 1}; }

  // Throws std::out_of_range for an unknown name, which buildImage does not catch; names that come
  // from the sources are tested with isClass first.
  ClassModel& classNamed(const std::string& name) { return *classes_.at(name); }
  bool isClass(const std::string& name) const { return classes_.count(name) != 0; }

  // Works in steps that each need the ones before: names, superclass links, sorting, variables,
  // methods, indices. Superclasses are linked in a loop of their own, so a class may be defined
  // ahead of its superclass.
  void defineClasses() {
    for (const ClassDefinition& definition : definitions_) {
      // An extension makes no model. addMethods merges it in later, so it may even come before the
      // class it extends.
      if (definition.extension) continue;
      if (classes_.count(definition.name))
        fail(definition.where, "class " + definition.name + " is defined twice");
      auto model = std::make_unique<ClassModel>();
      model->definition = &definition;
      model->name = definition.name;
      order_.push_back(model.get());
      classes_[definition.name] = std::move(model);
    }
    for (const char* name : requiredClasses)
      if (!isClass(name)) fail(firstPosition(), std::string("the kernel class ") + name + " is missing");
    if (!isClass("Main"))
      fail({names_.empty() ? nullptr : &names_.back(), 1, 1},
           "no class Main: an image starts with `Main new run`");
    for (ClassModel* model : order_) {
      const std::string& superName = model->definition->superclassName;
      // An empty superclass name marks a root, whose superclass stays null.
      if (superName.empty()) continue;
      if (!isClass(superName)) fail(model->definition->where, "unknown superclass '" + superName + "'");
      model->superclass = &classNamed(superName);
    }
    // Superclasses before subclasses, otherwise in the order of definition.
    std::vector<ClassModel*> sorted;
    std::set<ClassModel*> placed;
    // Places the superclass first by walking up the chain. Among n classes a chain without a cycle
    // reaches depth n - 1 at most, so a depth above n proves a cycle: a lone class that names
    // itself fails at depth 2.
    std::function<void(ClassModel*, std::size_t)> place = [&](ClassModel* model, std::size_t depth) {
      if (placed.count(model)) return;
      if (depth > order_.size())
        fail(model->definition->where, "class " + model->name + " inherits from itself");
      if (model->superclass) place(model->superclass, depth + 1);
      placed.insert(model);
      sorted.push_back(model);
    };
    for (ClassModel* model : order_) place(model, 0);
    order_ = sorted;
    // This has to follow the sorted order, since shapeClass copies the finished lists of the
    // superclass.
    for (ClassModel* model : order_) shapeClass(*model);
    for (const ClassDefinition& definition : definitions_) addMethods(definition);
    assignClassIndices();
  }

  // Derives the variables and the kind from the superclass. Inherited variables come first, so
  // that a variable keeps its slot index in subclasses: with a and b inherited, an own c is at
  // index 2.
  void shapeClass(ClassModel& model) {
    const ClassDefinition& definition = *model.definition;
    const ClassModel* super = model.superclass;
    if (super) {
      model.instanceVariables = super->instanceVariables;
      model.classInstanceVariables = super->classInstanceVariables;
      model.isContextClass = super->isContextClass;
    }
    // The or keeps a flag that was inherited, so subclasses of MethodContext count as context
    // classes too.
    model.isContextClass |= model.name == "MethodContext";
    for (const auto& name : definition.instanceVariables) {
      // The list already holds the inherited names, so this refuses a repeat of one of those as
      // well as a repeat within the definition.
      if (std::find(model.instanceVariables.begin(), model.instanceVariables.end(), name) !=
          model.instanceVariables.end())
        fail(definition.where, "instance variable '" + name + "' is already defined");
      model.instanceVariables.push_back(name);
    }
    for (const auto& name : definition.classInstanceVariables) model.classInstanceVariables.push_back(name);
    model.kind = definition.kind;
    if (model.kind == ClassKind::Inherit) {
      model.kind = super ? super->kind : ClassKind::Fixed;
      // An inherited kind carries over unchanged except for Immediate: a subclass that names no
      // kind of its own becomes Fixed there. Method is passed on.
      if (model.kind == ClassKind::Immediate || model.kind == ClassKind::Method)
        model.kind = model.kind == ClassKind::Method ? ClassKind::Method : ClassKind::Fixed;
    }
    // These kinds leave no pointer slots for named variables. The test below looks at the full
    // list, so inherited variables are refused as well as own ones.
    const bool bits = model.kind == ClassKind::Bytes || model.kind == ClassKind::Words ||
                      model.kind == ClassKind::Shorts || model.kind == ClassKind::DoubleWords ||
                      model.kind == ClassKind::Immediate;
    if (bits && !model.instanceVariables.empty())
      fail(definition.where, "class " + model.name + " cannot have named instance variables");
  }

  // Adds the methods of a definition or an extension to the class's model. A method whose selector
  // is already in the list takes the place of the earlier one, so the later in source order wins
  // and a selector occurs once per side.
  void addMethods(const ClassDefinition& definition) {
    if (!isClass(definition.name))
      fail(definition.where, "cannot extend the unknown class " + definition.name);
    ClassModel& model = classNamed(definition.name);
    // The variables of this class and its subclasses are settled by now, so an extension comes too
    // late to add one.
    if (definition.extension &&
        (!definition.instanceVariables.empty() || !definition.classInstanceVariables.empty()))
      fail(definition.where, "an extension cannot add variables");
    auto add = [](std::vector<const MethodDefinition*>& list, const MethodDefinition& method) {
      for (auto& existing : list)
        if (existing->selector == method.selector) {
          existing = &method;
          return;
        }
      list.push_back(&method);
    };
    for (const auto& method : definition.methods) add(model.methods, method);
    for (const auto& method : definition.classMethods) add(model.classMethods, method);
  }

  // Numbers classes and metaclasses from one running count. When the count stands at n, an
  // ordinary class gets n and its metaclass n + 1, while a class with a fixed index leaves n to
  // its metaclass.
  void assignClassIndices() {
    std::uint32_t next = firstClassIndex;
    for (ClassModel* model : order_) {
      auto fixed = fixedClassIndices.find(model->name);
      model->index = fixed != fixedClassIndices.end() ? bits(fixed->second) : next++;
      model->metaIndex = next++;
    }
    // Rounds up to whole pages. With P entries to a page, a next of 2P needs 2 pages and 2P + 1
    // needs 3.
    classTablePages_ = std::max(minClassTablePages, (next + classTablePageSize - 1) / classTablePageSize);
    if (classTablePages_ > maxClassTablePages) fail(firstPosition(), "too many classes");
  }

  // ---- Objects ---------------------------------------------------------------------------------

  std::uint32_t indexOf(const char* name) { return classNamed(name).index; }

  // Makes the first objects of the heap, in this order: nil, false, true, the zeroed words of the
  // free lists, the hidden roots and the class-table pages. nil is given to the space before
  // another object is allocated.
  void createRoots() {
    nil_ = space_.addPointers(indexOf("UndefinedObject"), ObjectFormat::Empty, 0);
    space_.setNil(nil_);
    false_ = space_.addPointers(indexOf("False"), ObjectFormat::Empty, 0);
    true_ = space_.addPointers(indexOf("True"), ObjectFormat::Empty, 0);
    space_.addBits(bits(ClassIndex::HiddenWords), ObjectFormat::Longs,
                   std::vector<std::uint8_t>(numFreeLists * wordSize));
    hiddenRoots_ =
        space_.addPointers(bits(ClassIndex::HiddenPointers), ObjectFormat::Array, HiddenRootSlot::count);
    for (std::uint32_t page = 0; page < classTablePages_; page++) {
      const ObjectRef object =
          space_.addPointers(bits(ClassIndex::HiddenPointers), ObjectFormat::Array, classTablePageSize);
      // Page p goes into hidden root slot p, and classTable_ keeps the same order for
      // fillClassTable.
      space_.setSlot(hiddenRoots_, page, SlotValue::to(object));
      classTable_.push_back(object);
    }
  }

  // Interns a text: equal texts give the same object, so symbols can be compared by reference, as
  // lookUpMethod does. The hash is drawn at the first use and remembered, because the method
  // dictionaries place their selectors by it.
  ObjectRef symbol(const std::string& text) {
    auto found = symbols_.find(text);
    if (found != symbols_.end()) return found->second;
    const ObjectRef object =
        space_.addBits(indexOf("Symbol"), ObjectFormat::Bytes, {text.begin(), text.end()});
    const std::uint32_t hash = hashes_.next();
    space_.setHash(object, hash);
    symbolHashes_[object] = hash;
    symbols_[text] = object;
    symbolOrder_.push_back(object);
    return object;
  }

  // Makes a new object at each call; equal texts are not shared here.
  ObjectRef string(const std::string& text) {
    return space_.addBits(indexOf("String"), ObjectFormat::Bytes, {text.begin(), text.end()});
  }

  // Allocates the named variables of the class followed by the indexable slots. The class must
  // have been shaped and numbered before.
  ObjectRef newInstance(const char* className, std::uint32_t indexable = 0) {
    ClassModel& model = classNamed(className);
    const auto fixed = static_cast<std::uint32_t>(model.instanceVariables.size());
    return space_.addPointers(model.index, instanceFormat(model.kind, fixed), fixed + indexable);
  }

  ObjectRef array(const std::vector<SlotValue>& elements) {
    const ObjectRef object = space_.addPointers(bits(ClassIndex::Array), ObjectFormat::Array,
                                                static_cast<std::uint32_t>(elements.size()));
    for (std::size_t i = 0; i < elements.size(); i++)
      space_.setSlot(object, static_cast<std::uint32_t>(i), elements[i]);
    return object;
  }

  ObjectRef association(SlotValue key, SlotValue value) {
    const ObjectRef object = newInstance("Association");
    space_.setSlot(object, AssociationSlot::key, key);
    space_.setSlot(object, AssociationSlot::value, value);
    return object;
  }

  // Allocates the class and metaclass objects and their global associations, and leaves the slots
  // of the classes to fillClasses. They exist before the first method is compiled, so code can
  // refer to a class that is sorted after its own.
  void createClassObjects() {
    ClassModel& classClass = classNamed("Class");
    ClassModel& metaclassClass = classNamed("Metaclass");
    for (ClassModel* model : order_) {
      // A class object has the variables of Class plus its class-instance variables. If Class had
      // 6 and the class side 1, this would give 7 slots.
      const auto slots = static_cast<std::uint32_t>(classClass.instanceVariables.size() +
                                                    model->classInstanceVariables.size());
      model->object = space_.addPointers(model->metaIndex, ObjectFormat::Fixed, slots);
      // The hash of a class is its own class-table index, the same at which fillClassTable enters
      // it. The metaclass below follows the same rule.
      space_.setHash(model->object, model->index);
      model->metaObject =
          space_.addPointers(metaclassClass.index, ObjectFormat::Fixed,
                             static_cast<std::uint32_t>(metaclassClass.instanceVariables.size()));
      space_.setHash(model->metaObject, model->metaIndex);
    }
    for (ClassModel* model : order_) {
      globals_[model->name] = association(SlotValue::to(symbol(model->name)), SlotValue::to(model->object));
      globalOrder_.push_back(globals_[model->name]);
    }
    // Made with its slots still unset, so that Processor is a known global when methods are
    // compiled; createProcesses fills it in.
    scheduler_ = newInstance("ProcessorScheduler");
    globals_["Processor"] = association(SlotValue::to(symbol("Processor")), SlotValue::to(scheduler_));
    globalOrder_.push_back(globals_["Processor"]);
  }

  // Gives an immediate value for characters and small integers and a reference for the other
  // kinds. An Array literal recurses, so its elements are made before the array itself.
  SlotValue literalObject(const LiteralValue& value) {
    using K = LiteralValue::Kind;
    switch (value.kind) {
      case K::Nil: return SlotValue::to(nil_);
      case K::True: return SlotValue::to(true_);
      case K::False: return SlotValue::to(false_);
      case K::Character: return SlotValue::immediate(characterObjectOf(value.character));
      case K::String: return SlotValue::to(string(value.text));
      case K::Symbol: return SlotValue::to(symbol(value.text));
      case K::Float: {
        std::uint64_t raw;
        std::memcpy(&raw, &value.floating, sizeof raw);
        std::vector<std::uint8_t> bytes(8);
        // Shifting the bytes out makes their order independent of the host. 1.0 is
        // 0x3FF0000000000000 and becomes 00 00 00 00 00 00 F0 3F.
        for (int i = 0; i < 8; i++) bytes[i] = static_cast<std::uint8_t>(raw >> (8 * i));  // low word first
        return SlotValue::to(space_.addBits(bits(ClassIndex::Float), ObjectFormat::Longs, bytes));
      }
      case K::Integer: {
        // fitsInt64 is tested first, so toInt64 is asked only for a value that it can hold.
        if (value.integer.fitsInt64() && isIntegerValue(value.integer.toInt64()))
          return SlotValue::integer(static_cast<std::int32_t>(value.integer.toInt64()));
        // The sign goes into the class and the magnitude into the bytes. A magnitude of fewer than
        // 4 bytes is filled up with zeros at its end; a longer one keeps its length.
        std::vector<std::uint8_t> bytes = value.integer.magnitude;
        bytes.resize(std::max<std::size_t>(bytes.size(), 4), 0);
        return SlotValue::to(space_.addBits(bits(value.integer.negative ? ClassIndex::LargeNegativeInteger
                                                                        : ClassIndex::LargePositiveInteger),
                                            ObjectFormat::Bytes, bytes));
      }
      case K::ByteArray:
        return SlotValue::to(space_.addBits(indexOf("ByteArray"), ObjectFormat::Bytes, value.bytes));
      case K::Array: {
        std::vector<SlotValue> elements;
        for (const auto& element : value.elements) elements.push_back(literalObject(element));
        return SlotValue::to(array(elements));
      }
    }
    return SlotValue::to(nil_);
  }

  // Answers from the associations, so it is false for each name until createClassObjects has run.
  // The compiler reaches it through the compilation context.
  bool isGlobal(const std::string& name) const { return globals_.count(name) != 0; }

  void compileMethods() {
    for (ClassModel* model : order_) {
      CompilationContext instanceSide{model->name, model->instanceVariables, model->isContextClass,
                                      [this](const std::string& name) { return isGlobal(name); }};
      // Class-side methods have the class object as receiver, so their variables are those of
      // Class followed by the class-instance ones, the layout that createClassObjects allocates.
      std::vector<std::string> classSlots = classNamed("Class").instanceVariables;
      classSlots.insert(classSlots.end(), model->classInstanceVariables.begin(),
                        model->classInstanceVariables.end());
      CompilationContext classSide{model->name + " class", classSlots, false,
                                   [this](const std::string& name) { return isGlobal(name); }};
      // The last argument becomes the value of MethodClass literals: the class for instance
      // methods, the metaclass for class-side ones.
      model->methodDictionary = methodDictionary(model->methods, instanceSide, model->object);
      model->metaMethodDictionary = methodDictionary(model->classMethods, classSide, model->metaObject);
    }
  }

  // Compiles one method and turns its symbolic literals into objects. They are kept in the order
  // of the literal frame, since bytecodes refer to literals by position, and they are made before
  // the method that holds them.
  ObjectRef compiledMethod(const MethodDefinition& definition, const CompilationContext& context,
                           ObjectRef owner) {
    const CompiledMethodModel model = compileMethod(definition, context);
    std::vector<SlotValue> literals;
    std::vector<ObjectRef> cleanBlockContexts;
    for (const MethodLiteral& literal : model.literals) {
      switch (literal.kind) {
        case MethodLiteral::Kind::Constant: literals.push_back(literalObject(literal.constant)); break;
        case MethodLiteral::Kind::Symbol: literals.push_back(SlotValue::to(symbol(literal.name))); break;
        case MethodLiteral::Kind::Global: literals.push_back(SlotValue::to(globals_.at(literal.name))); break;
        case MethodLiteral::Kind::ExternalCall:
          // Four elements: the symbol of the module, or nil when none is named, the symbol of the
          // function, and two zeros.
          literals.push_back(SlotValue::to(
              array({literal.module.empty() ? SlotValue::to(nil_) : SlotValue::to(symbol(literal.module)),
                     SlotValue::to(symbol(literal.name)), SlotValue::integer(0), SlotValue::integer(0)})));
          break;
        case MethodLiteral::Kind::MethodClass:
          // A new association for each such literal, not the one in globals_. On the class side
          // its key has ` class` at the end, as in `Point class`.
          literals.push_back(
              SlotValue::to(association(SlotValue::to(symbol(context.className)), SlotValue::to(owner))));
          break;
        case MethodLiteral::Kind::CleanBlock: {
          // The closure refers to this context and the context to the method, while the method
          // holds the closure as a literal. To close that ring, the context is made first and gets
          // its method in the loop after addMethod.
          const ObjectRef outer = cleanBlockContext(model.header.largeFrame);
          cleanBlockContexts.push_back(outer);
          literals.push_back(SlotValue::to(cleanBlock(outer, literal)));
          break;
        }
      }
    }
    const ObjectRef method =
        space_.addMethod(indexOf("CompiledMethod"), methodHeaderFor(model.header), literals, model.bytecodes);
    for (const ObjectRef outer : cleanBlockContexts)
      space_.setSlot(outer, ContextSlot::method, SlotValue::to(method));
    return method;
  }

  // The outer context of a clean block: a context of its method, which gets it once it exists, with
  // no sender, pc or receiver, since it never runs.
  ObjectRef cleanBlockContext(bool largeFrame) {
    // The frame size comes from the header of the method, so the context is as large as its method
    // asks for.
    const ObjectRef context =
        space_.addPointers(bits(ClassIndex::MethodContext), ObjectFormat::FixedAndIndexable,
                           largeFrame ? ContextSlot::largeCount : ContextSlot::smallCount);
    space_.setSlot(context, ContextSlot::stackPointer, SlotValue::integer(0));
    return context;
  }

  // The object ends at the slot where the first copied value would go, so such a closure carries
  // none.
  ObjectRef cleanBlock(ObjectRef outer, const MethodLiteral& literal) {
    const ObjectRef closure = space_.addPointers(
        bits(ClassIndex::BlockClosure), ObjectFormat::FixedAndIndexable, ClosureSlot::firstCopiedValue);
    space_.setSlot(closure, ClosureSlot::outerContext, SlotValue::to(outer));
    space_.setSlot(closure, ClosureSlot::startPC,
                   SlotValue::integer(static_cast<std::int32_t>(literal.startpc)));
    space_.setSlot(closure, ClosureSlot::numArgs,
                   SlotValue::integer(static_cast<std::int32_t>(literal.arguments)));
    return closure;
  }

  // Keys from slot 2 at their hash modulo a power-of-two capacity, probing linearly; the methods
  // in the Array of slot 1 at the same places.
  ObjectRef methodDictionary(const std::vector<const MethodDefinition*>& methods,
                             const CompilationContext& context, ObjectRef owner) {
    // Doubles until at most three quarters of the slots are used, which leaves a free one to end
    // the probing below. 3 methods fit in 4 slots, since 12 > 12 is false; 4 methods need 8, and 7
    // need 16. An empty list still gets 4.
    std::uint32_t capacity = 4;
    while (methods.size() * 4 > capacity * 3) capacity *= 2;
    const ObjectRef dictionary = newInstance("MethodDictionary", capacity);
    const ObjectRef values = space_.addPointers(bits(ClassIndex::Array), ObjectFormat::Array, capacity);
    space_.setSlot(dictionary, MethodDictionarySlot::tally,
                   SlotValue::integer(static_cast<std::int32_t>(methods.size())));
    space_.setSlot(dictionary, MethodDictionarySlot::methods, SlotValue::to(values));
    // addMethods has left one method per selector, so the loop does not look for a key that is
    // already present.
    for (const MethodDefinition* method : methods) {
      const ObjectRef selector = symbol(method->selector);
      const ObjectRef compiled = compiledMethod(*method, context, owner);
      // The mask works as the modulo because the capacity is a power of two. With 8 slots a hash
      // of 13 starts at 5, and if 5, 6 and 7 are taken the probe wraps round to 0. A slot that
      // still holds nil is free.
      std::uint32_t at = symbolHash(selector) & (capacity - 1);
      while (space_.slot(dictionary, MethodDictionarySlot::firstSelector + at).bits != nil_)
        at = (at + 1) & (capacity - 1);
      space_.setSlot(dictionary, MethodDictionarySlot::firstSelector + at, SlotValue::to(selector));
      space_.setSlot(values, at, SlotValue::to(compiled));
    }
    return dictionary;
  }

  std::uint32_t symbolHash(ObjectRef symbol) const { return symbolHashes_.at(symbol); }

  // ---- Filling in ------------------------------------------------------------------------------

  void setNamed(ObjectRef object, const std::vector<std::string>& names, const std::string& name,
                SlotValue value, bool required) {
    // The position of a name in the list is its slot index, so the list has to be complete, with
    // inherited variables first. A missing name ends the build if the caller requires it and is
    // passed over otherwise.
    auto found = std::find(names.begin(), names.end(), name);
    if (found == names.end()) {
      if (required) fail(firstPosition(), "the kernel's classes need an instance variable '" + name + "'");
      return;
    }
    space_.setSlot(object, static_cast<std::uint32_t>(found - names.begin()), value);
  }

  ObjectRef namesArray(const std::vector<std::string>& names) {
    std::vector<SlotValue> elements;
    for (const auto& name : names) elements.push_back(SlotValue::to(symbol(name)));
    return array(elements);
  }

  // Fills the class objects by variable name, so the kernel sources may declare the variables of
  // Class and Metaclass in a different order. Both method dictionaries of each class must exist by
  // now.
  void fillClasses() {
    const auto& classSlots = classNamed("Class").instanceVariables;
    const auto& metaSlots = classNamed("Metaclass").instanceVariables;
    ClassModel& classClass = classNamed("Class");
    for (ClassModel* model : order_) {
      const ObjectFormat format = instanceFormat(model->kind, model->instanceVariables.size());
      const auto superclass =
          model->superclass ? SlotValue::to(model->superclass->object) : SlotValue::to(nil_);
      setNamed(model->object, classSlots, "superclass", superclass, true);
      setNamed(model->object, classSlots, "methodDict", SlotValue::to(model->methodDictionary), true);
      setNamed(
          model->object, classSlots, "format",
          SlotValue::integer(static_cast<std::int32_t>(formatWord(format, model->instanceVariables.size()))),
          true);
      // Holds the class's own names, while the format above counts the inherited ones too: with 2
      // inherited and 1 own, the format says 3 and this array has 1 element.
      setNamed(model->object, classSlots, "instanceVariables",
               SlotValue::to(namesArray(model->definition->instanceVariables)), false);
      setNamed(model->object, classSlots, "name", SlotValue::to(symbol(model->name)), true);
      // A metaclass's superclass is the superclass's metaclass; the root's is Class.
      const auto metaSuper =
          model->superclass ? SlotValue::to(model->superclass->metaObject) : SlotValue::to(classClass.object);
      // Has to equal the slot count that createClassObjects used, since the metaclass's format
      // describes the class object.
      const auto metaFixed = classSlots.size() + model->classInstanceVariables.size();
      setNamed(model->metaObject, metaSlots, "superclass", metaSuper, true);
      setNamed(model->metaObject, metaSlots, "methodDict", SlotValue::to(model->metaMethodDictionary), true);
      setNamed(model->metaObject, metaSlots, "format",
               SlotValue::integer(static_cast<std::int32_t>(formatWord(ObjectFormat::Fixed, metaFixed))),
               true);
      setNamed(model->metaObject, metaSlots, "instanceVariables",
               SlotValue::to(namesArray(model->definition->classInstanceVariables)), false);
      setNamed(model->metaObject, metaSlots, "thisClass", SlotValue::to(model->object), true);
    }
  }

  // Symbol keeps the table of all symbols, so that the image can intern new ones.
  void fillSymbolTable() {
    const auto& classSlots = classNamed("Class").instanceVariables;
    ClassModel& symbolClass = classNamed("Symbol");
    // `table` is looked up among the class-side variables of Symbol, which follow those of Class.
    // If the kernel declares no such variable, the table is left out without an error.
    std::vector<std::string> symbolSide = classSlots;
    symbolSide.insert(symbolSide.end(), symbolClass.classInstanceVariables.begin(),
                      symbolClass.classInstanceVariables.end());
    symbol("Processor");
    for (const auto& [selector, arguments] : specialSelectorTable) symbol(selector);
    for (const auto& [slot, selector] : specialSelectorsSent) symbol(selector);
    // A snapshot in the order of interning. A symbol made after this loop would be missing from
    // the table, so a pass that interns names has to run earlier.
    std::vector<SlotValue> table;
    for (ObjectRef each : symbolOrder_) table.push_back(SlotValue::to(each));
    setNamed(symbolClass.object, symbolSide, "table", SlotValue::to(array(table)), false);
  }

  // ---- Processes -------------------------------------------------------------------------------

  const MethodDefinition& startMethod(const char* selector) {
    // Searches the merged class-side list, so an extension of System can supply the method as
    // well. fail does not return, so nothing has to follow it.
    for (const MethodDefinition* method : classNamed("System").classMethods)
      if (method->selector == selector) return *method;
    fail(classNamed("System").definition->where,
         std::string("System needs the class-side method ") + selector);
  }

  // Makes the context in which a process begins, with a class-side method of System as its code
  // and the class System as its receiver.
  ObjectRef firstContext(const char* selector) {
    ClassModel& system = classNamed("System");
    const MethodDefinition& definition = startMethod(selector);
    std::vector<std::string> classSlots = classNamed("Class").instanceVariables;
    classSlots.insert(classSlots.end(), system.classInstanceVariables.begin(),
                      system.classInstanceVariables.end());
    const CompilationContext compilation{"System class", classSlots, false,
                                         [this](const std::string& name) { return isGlobal(name); }};
    // Compiled a second time for its header and literal count; the method object itself is taken
    // from the dictionary. The context above has to match the one in compileMethods, or the count
    // could differ from that of the stored method.
    const CompiledMethodModel model = compileMethod(definition, compilation);
    const ObjectRef method = lookUpMethod(system.metaMethodDictionary, selector);
    const std::uint32_t slots = model.header.largeFrame ? ContextSlot::largeCount : ContextSlot::smallCount;
    const ObjectRef context =
        space_.addPointers(bits(ClassIndex::MethodContext), ObjectFormat::FixedAndIndexable, slots);
    const auto literals = static_cast<std::int32_t>(model.literals.size());
    // The pc counts bytes from 1, beginning with the method header. Header and literals take 4
    // bytes each, so with 3 literals the first bytecode is at 4 * 3 + 5 = 17.
    space_.setSlot(context, ContextSlot::pc, SlotValue::integer(4 * literals + 5));
    // The temporaries count as already pushed, so the first value the method pushes lands after
    // them and does not overwrite one.
    space_.setSlot(context, ContextSlot::stackPointer,
                   SlotValue::integer(static_cast<std::int32_t>(model.header.temporaryCount)));
    space_.setSlot(context, ContextSlot::method, SlotValue::to(method));
    space_.setSlot(context, ContextSlot::receiver, SlotValue::to(system.object));
    return context;
  }

  // Compares each key by reference and makes no use of the hashes. This works because symbol gives
  // one object per text. The result is nil when the selector is absent.
  ObjectRef lookUpMethod(ObjectRef dictionary, const char* selector) {
    const ObjectRef key = symbol(selector);
    const ObjectRef values = space_.slot(dictionary, MethodDictionarySlot::methods).bits;
    for (std::uint32_t i = 0; i < space_.slotCount(values); i++)
      if (space_.slot(dictionary, MethodDictionarySlot::firstSelector + i).bits == key)
        return space_.slot(values, i).bits;
    return nil_;
  }

  ObjectRef process(ObjectRef context, std::uint32_t priority) {
    const ObjectRef object = newInstance("Process");
    // A Process class with fewer variables would have no room for the slots written here and in
    // createProcesses, so it is refused before the first write.
    if (space_.slotCount(object) <= ProcessSlot::myList)
      fail(firstPosition(), "Process needs at least four slots");
    space_.setSlot(object, ProcessSlot::suspendedContext, SlotValue::to(context));
    space_.setSlot(object, ProcessSlot::priority, SlotValue::integer(static_cast<std::int32_t>(priority)));
    return object;
  }

  // Gives the scheduler its two processes, with `start` as the active one and `idle` waiting in
  // the list of its priority.
  void createProcesses() {
    std::vector<SlotValue> lists;
    for (std::uint32_t i = 0; i < numPriorities; i++)
      lists.push_back(SlotValue::to(newInstance("LinkedList")));
    const ObjectRef main = process(firstContext("start"), userPriority);
    const ObjectRef idle = process(firstContext("idle"), idlePriority);
    // Priorities count from 1 and the lists from 0, so priority p is at p - 1. The idle process is
    // the single element of its list, hence both its first and its last link, and it refers back
    // to the list.
    const ObjectRef idleList = lists[idlePriority - 1].bits;
    space_.setSlot(idleList, LinkedListSlot::firstLink, SlotValue::to(idle));
    space_.setSlot(idleList, LinkedListSlot::lastLink, SlotValue::to(idle));
    space_.setSlot(idle, ProcessSlot::myList, SlotValue::to(idleList));
    space_.setSlot(scheduler_, SchedulerSlot::processLists, SlotValue::to(array(lists)));
    // The active process is put in no list, so its myList slot is not set here.
    space_.setSlot(scheduler_, SchedulerSlot::activeProcess, SlotValue::to(main));
  }

  // Fills the array in which the VM finds objects by fixed slot numbers. It needs the class
  // objects and the Processor association, and it still interns symbols, so it has to stay ahead
  // of fillSymbolTable.
  void createSpecialObjects() {
    specialObjects_ = space_.addPointers(bits(ClassIndex::Array), ObjectFormat::Array, numSpecialObjects);
    auto set = [this](SpecialObject slot, SlotValue value) {
      space_.setSlot(specialObjects_, static_cast<std::uint32_t>(slot), value);
    };
    set(SpecialObject::Nil, SlotValue::to(nil_));
    set(SpecialObject::False, SlotValue::to(false_));
    set(SpecialObject::True, SlotValue::to(true_));
    set(SpecialObject::SchedulerAssociation, SlotValue::to(globals_.at("Processor")));
    for (const auto& [slot, name] : specialClasses) set(slot, SlotValue::to(classNamed(name).object));
    for (const auto& [slot, selector] : specialSelectorsSent) set(slot, SlotValue::to(symbol(selector)));
    // Flat pairs: counting from 0, entry i has its selector at 2i and its argument count at 2i +
    // 1.
    std::vector<SlotValue> selectors;
    for (const auto& [selector, arguments] : specialSelectorTable) {
      selectors.push_back(SlotValue::to(symbol(selector)));
      selectors.push_back(SlotValue::integer(static_cast<std::int32_t>(arguments)));
    }
    set(SpecialObject::SpecialSelectors, SlotValue::to(array(selectors)));
    set(SpecialObject::ExternalObjects, SlotValue::to(array({})));
    std::vector<SlotValue> errors;
    // The position of a name gives its code: `bad argument` is third and stands for code 3.
    // Inserting a name would shift the codes after it.
    for (const char* name : primitiveErrorNames) errors.push_back(SlotValue::to(symbol(name)));
    set(SpecialObject::PrimitiveErrorTable, SlotValue::to(array(errors)));
    std::vector<SlotValue> globals;
    // The classes in sorted order, then Processor. These are the same associations that Global
    // literals hold, so a value stored through one path is seen through the other.
    for (ObjectRef each : globalOrder_) globals.push_back(SlotValue::to(each));
    space_.setSlot(specialObjects_, globalsSlot, SlotValue::to(array(globals)));
  }

  void fillClassTable() {
    auto enter = [this](std::uint32_t index, ObjectRef object) {
      // The high bits of the index choose the page and the low bits the entry. With P entries to a
      // page, index P + 2 is entry 2 of page 1.
      space_.setSlot(classTable_[index >> classTableMajorIndexShift], index & classTableMinorIndexMask,
                     SlotValue::to(object));
    };
    for (ClassModel* model : order_) {
      enter(model->index, model->object);
      enter(model->metaIndex, model->metaObject);
    }
    // The loop enters a class at one index, but SmallInteger has a second one, which leads to the
    // same class object.
    enter(bits(ClassIndex::OddSmallInteger), classNamed("SmallInteger").object);
  }

  const std::vector<SourceFile>& sources_;
  std::deque<std::string> names_;
  std::deque<ClassDefinition> definitions_;
  // Owns the models, to which order_ and the superclass links point. A model stays at one address
  // while the map grows.
  std::map<std::string, std::unique_ptr<ClassModel>> classes_;
  // In the order of definition at first, then with superclasses before subclasses once
  // defineClasses has sorted it. Index numbering and object creation follow it.
  std::vector<ClassModel*> order_;
  std::uint32_t classTablePages_ = minClassTablePages;

  ObjectSpace space_;
  HashGenerator hashes_;
  ObjectRef nil_ = 0, false_ = 0, true_ = 0, hiddenRoots_ = 0, scheduler_ = 0, specialObjects_ = 0;
  std::vector<ObjectRef> classTable_;
  std::map<std::string, ObjectRef> symbols_;
  // Kept beside the map, which sorts by text, so that the table in the image has the order of
  // creation. globalOrder_ does the same for globals_.
  std::vector<ObjectRef> symbolOrder_;
  std::map<ObjectRef, std::uint32_t> symbolHashes_;
  std::map<std::string, ObjectRef> globals_;
  std::vector<ObjectRef> globalOrder_;
};

}  // namespace

// Gives either the bytes of the image or the error with no bytes. An exception other than
// BuildError passes through to the caller.
BuildResult buildImage(const std::vector<SourceFile>& sources) {
  try {
    return {Builder(sources).run(), std::nullopt};
  } catch (const BuildError& error) {
    return {{}, error};
  }
}

}  // namespace jexlet::imagebuilder
