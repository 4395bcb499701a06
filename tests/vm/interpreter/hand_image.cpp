#include "tests/vm/interpreter/hand_image.h"

#include <algorithm>
#include <cstring>

#include "vm/interpreter/method_cache.h"
#include "vm/interpreter/method_header.h"
#include "vm/memory/object.h"
#include "vm/memory/spaces.h"

namespace jexlet {

namespace {

constexpr std::uint32_t nilIndex = 40, falseIndex = 41, trueIndex = 42, classClassIndex = 43,
                        associationIndex = 44, schedulerIndex = 45, processIndex = 46, linkedListIndex = 47,
                        symbolIndex = 48, dictionaryIndex = 49, semaphoreIndex = 54, compiledMethodIndex = 59;
constexpr std::uint32_t tag(std::int32_t value) { return static_cast<std::uint32_t>(value) << 1 | 1; }

}  // namespace

std::uint32_t HandImage::add(std::uint32_t numSlots, ObjectFormat format, std::uint32_t classIndex,
                             const std::vector<std::uint32_t>& slots, std::uint32_t hash) {
  if (numSlots >= numSlotsMask) {
    words.push_back(numSlots);
    words.push_back(overflowMarker);
  }
  const std::uint32_t object = oldBase + static_cast<std::uint32_t>(words.size()) * 4;
  const ObjectHeader objectHeader =
      headerForSlotsformatclassIndex(std::min(numSlots, numSlotsMask), format, ClassIndex{classIndex});
  words.push_back(objectHeader.classWord);
  words.push_back(objectHeader.sizeWord | hash);
  std::vector<std::uint32_t> body = slots;
  body.resize(bodyBytesForSlots(numSlots) / 4, 0);
  words.insert(words.end(), body.begin(), body.end());
  return object;
}

std::uint32_t HandImage::symbol(const std::string& name) {
  if (auto found = symbols.find(name); found != symbols.end()) return found->second;
  const auto length = static_cast<std::uint32_t>(name.size());
  std::vector<std::uint32_t> body((length + 3) / 4, 0);
  std::memcpy(body.data(), name.data(), length);
  const std::uint32_t object = add(static_cast<std::uint32_t>(body.size()),
                                   byteFormatFor(ObjectFormat::Bytes, length), symbolIndex, body);
  symbols[name] = object;
  return object;
}

HandImage::HandImage(const std::vector<Method>& methods, std::int32_t waiterPriority) {
  const std::uint32_t nil = add(0, ObjectFormat::Empty, nilIndex);
  add(0, ObjectFormat::Empty, falseIndex);
  add(0, ObjectFormat::Empty, trueIndex);
  add(numFreeLists, ObjectFormat::Longs, bits(ClassIndex::HiddenWords));
  std::vector<std::uint32_t> roots(HiddenRootSlot::count, nil);
  const std::uint32_t hiddenRoots =
      add(HiddenRootSlot::count, ObjectFormat::Array, bits(ClassIndex::HiddenPointers), roots);
  std::vector<std::uint32_t> emptyPage(classTablePageSize, nil);
  const std::uint32_t page0 =
      add(classTablePageSize, ObjectFormat::Array, bits(ClassIndex::HiddenPointers), emptyPage);
  const std::uint32_t page1 =
      add(classTablePageSize, ObjectFormat::Array, bits(ClassIndex::HiddenPointers), emptyPage);
  slot(hiddenRoots, 0) = page0;
  slot(hiddenRoots, 1) = page1;

  // Every class has a method dictionary, empty unless given methods: a nil one would ask the image
  // to interpret the message itself.
  const std::uint32_t noMethods = add(0, ObjectFormat::Array, bits(ClassIndex::Array));
  const std::uint32_t emptyDictionary = add(2, ObjectFormat::Fixed, dictionaryIndex, {tag(0), noMethods});
  auto makeClass = [&](std::uint32_t index, const char* name, std::uint32_t formatWord,
                       std::uint32_t superclass) {
    const std::uint32_t aClass = add(
        7, ObjectFormat::Fixed, classClassIndex,
        {superclass, emptyDictionary, tag(static_cast<std::int32_t>(formatWord)), nil, nil, nil, nil}, index);
    slot(aClass, 6) = symbol(name);
    slot(page0, index) = aClass;
    return aClass;
  };
  const std::uint32_t object = makeClass(50, "Object", 0, nil);
  const std::uint32_t arrayClass =
      makeClass(bits(ClassIndex::Array), "Array", bits(ObjectFormat::Array) << 16, object);
  makeClass(classClassIndex, "Class", bits(ObjectFormat::Fixed) << 16 | 7, object);
  std::map<ClassIndex, std::uint32_t> known;
  // Each with the format word its instances have: the format above the instance size.
  const auto formatWord = [](ObjectFormat format, std::uint32_t fixed) { return bits(format) << 16 | fixed; };
  struct Known {
    ClassIndex index;
    const char* name;
    std::uint32_t formatWord;
  };
  for (const Known& each :
       {Known{ClassIndex::LargeNegativeInteger, "LargeNegativeInteger", formatWord(ObjectFormat::Bytes, 0)},
        {ClassIndex::LargePositiveInteger, "LargePositiveInteger", formatWord(ObjectFormat::Bytes, 0)},
        {ClassIndex::Float, "Float", formatWord(ObjectFormat::Longs, 0)},
        {ClassIndex::BlockClosure, "BlockClosure", formatWord(ObjectFormat::FixedAndIndexable, 3)},
        {ClassIndex::MethodContext, "MethodContext", formatWord(ObjectFormat::FixedAndIndexable, 6)},
        {ClassIndex::SmallInteger, "SmallInteger", 0},
        {ClassIndex::Message, "Message", formatWord(ObjectFormat::Fixed, 3)}}) {
    known[each.index] = makeClass(bits(each.index), each.name, each.formatWord, object);
  }
  for (std::uint32_t index : {nilIndex, falseIndex, trueIndex}) makeClass(index, "Hidden", 0, object);
  // Their instances have fixed slots only (dictionaries as many as they are made with).
  for (std::uint32_t index :
       {associationIndex, schedulerIndex, processIndex, linkedListIndex, dictionaryIndex})
    makeClass(index, "Hidden", bits(ObjectFormat::Fixed) << 16, object);
  makeClass(symbolIndex, "ByteSymbol", bits(ObjectFormat::Bytes) << 16, object);
  const std::uint32_t mainClass =
      makeClass(mainClassIndex, "Main", bits(ObjectFormat::Fixed) << 16 | 1, object);
  const std::uint32_t methodClass =
      makeClass(compiledMethodIndex, "CompiledMethod", bits(ObjectFormat::CompiledMethod) << 16, object);
  const std::uint32_t association =
      add(2, ObjectFormat::Fixed, associationIndex, {symbol("Main"), mainClass});

  // Main's methods in a dictionary that is searched linearly.
  const auto makeMethod = [&](const Method& m) {
    std::vector<std::uint32_t> literals;
    for (const std::string& name : m.selectorLiterals) literals.push_back(symbol(name));
    for (std::int32_t value : m.integerLiterals) literals.push_back(tag(value));
    literals.push_back(association);
    std::vector<std::uint8_t> code;
    if (m.primitive != 0) {
      code = {139, static_cast<std::uint8_t>(m.primitive), static_cast<std::uint8_t>(m.primitive >> 8)};
    }
    code.insert(code.end(), m.bytecodes.begin(), m.bytecodes.end());
    const auto numLiterals = static_cast<std::uint32_t>(literals.size());
    const auto codeBytes = static_cast<std::uint32_t>(code.size());
    std::vector<std::uint32_t> body{bits(methodHeaderFor({.literalCount = numLiterals,
                                                          .argumentCount = m.numArgs,
                                                          .temporaryCount = m.numTemps,
                                                          .hasPrimitive = m.primitive != 0}))};
    body.insert(body.end(), literals.begin(), literals.end());
    const std::size_t firstByteWord = body.size();
    body.resize(firstByteWord + (codeBytes + 3) / 4, 0);
    std::memcpy(body.data() + firstByteWord, code.data(), codeBytes);
    return add(static_cast<std::uint32_t>(body.size()),
               byteFormatFor(ObjectFormat::CompiledMethod, codeBytes), compiledMethodIndex, body);
  };
  std::vector<std::uint32_t> methodObjects;
  std::uint32_t runMethod = 0;
  std::uint32_t waiterMethod = 0;
  for (const Method& m : methods) {
    const std::uint32_t aMethod = makeMethod(m);
    methodObjects.push_back(aMethod);
    if (m.selector == "run") runMethod = aMethod;
    if (m.selector == "waiter") waiterMethod = aMethod;
  }
  // SmallInteger's arithmetic and comparisons, which machine code sends where the interpreter
  // answers inline; a failed primitive answers nil.
  std::vector<std::uint32_t> integerMethods;
  std::vector<std::uint32_t> integerDictionary{0, 0};
  for (const auto& [selector, primitive] : {std::pair{"+", 1},
                                            {"-", 2},
                                            {"<", 3},
                                            {">", 4},
                                            {"<=", 5},
                                            {">=", 6},
                                            {"=", 7},
                                            {"~=", 8},
                                            {"*", 9}}) {
    integerMethods.push_back(makeMethod({.selector = selector,
                                         .numArgs = 1,
                                         .numTemps = 1,
                                         .bytecodes = {115, 124},
                                         .primitive = static_cast<std::uint32_t>(primitive)}));
    integerDictionary.push_back(symbol(selector));
  }
  integerDictionary[0] = tag(static_cast<std::int32_t>(integerMethods.size()));
  integerDictionary[1] = add(static_cast<std::uint32_t>(integerMethods.size()), ObjectFormat::Array,
                             bits(ClassIndex::Array), integerMethods);
  slot(known[ClassIndex::SmallInteger], ClassSlot::methodDictionary) =
      add(static_cast<std::uint32_t>(integerDictionary.size()), ObjectFormat::Fixed, dictionaryIndex,
          integerDictionary);
  // Methods marked for contexts go to MethodContext's dictionary, those for methods to
  // CompiledMethod's, the others to Main's.
  const auto holderOf = [&](const Method& m) {
    return m.forContexts ? known[ClassIndex::MethodContext] : m.forMethods ? methodClass : mainClass;
  };
  for (const std::uint32_t holder : {mainClass, known[ClassIndex::MethodContext], methodClass}) {
    std::vector<std::uint32_t> chosen;
    std::vector<std::uint32_t> dictionary{0, 0};
    for (std::size_t i = 0; i < methods.size(); ++i) {
      if (holderOf(methods[i]) != holder) continue;
      chosen.push_back(methodObjects[i]);
      dictionary.push_back(symbol(methods[i].selector));
    }
    if (chosen.empty()) continue;
    dictionary[0] = tag(static_cast<std::int32_t>(chosen.size()));
    dictionary[1] =
        add(static_cast<std::uint32_t>(chosen.size()), ObjectFormat::Array, bits(ClassIndex::Array), chosen);
    slot(holder, ClassSlot::methodDictionary) =
        add(static_cast<std::uint32_t>(dictionary.size()), ObjectFormat::Fixed, dictionaryIndex, dictionary);
  }

  // One process at priority 4, running Main new run.
  const std::uint32_t receiver = add(1, ObjectFormat::Fixed, mainClassIndex, {nil});
  std::vector<std::uint32_t> contextSlots(ContextSlot::smallCount, nil);
  contextSlots[ContextSlot::pc] = tag(static_cast<std::int32_t>(
      4 + 4 * (methods.front().selectorLiterals.size() + methods.front().integerLiterals.size() + 1) + 1));
  const std::uint32_t context = add(ContextSlot::smallCount, ObjectFormat::FixedAndIndexable,
                                    bits(ClassIndex::MethodContext), contextSlots);
  slot(context, ContextSlot::stackPointer) = tag(0);
  slot(context, ContextSlot::method) = runMethod;
  slot(context, ContextSlot::receiver) = receiver;
  const std::uint32_t process = add(4, ObjectFormat::Fixed, processIndex, {nil, context, tag(4), nil});
  std::vector<std::uint32_t> listObjects;
  for (int i = 0; i < 8; ++i) listObjects.push_back(add(2, ObjectFormat::Fixed, linkedListIndex, {nil, nil}));
  const std::uint32_t semaphoreClass =
      makeClass(semaphoreIndex, "Semaphore", bits(ObjectFormat::Fixed) << 16 | 3, object);
  if (waiterPriority != 0) {
    const std::uint32_t semaphore = add(3, ObjectFormat::Fixed, semaphoreIndex, {nil, nil, tag(0)});
    std::vector<std::uint32_t> waiterSlots(ContextSlot::smallCount, nil);
    waiterSlots[ContextSlot::pc] = tag(static_cast<std::int32_t>(
        4 + 4 * (methods.back().selectorLiterals.size() + methods.back().integerLiterals.size() + 1) + 1));
    waiterSlots[ContextSlot::stackPointer] = tag(0);
    waiterSlots[ContextSlot::method] = waiterMethod;
    waiterSlots[ContextSlot::receiver] = receiver;
    const std::uint32_t waiterContext = add(ContextSlot::smallCount, ObjectFormat::FixedAndIndexable,
                                            bits(ClassIndex::MethodContext), waiterSlots);
    const std::uint32_t waiter =
        add(4, ObjectFormat::Fixed, processIndex, {nil, waiterContext, tag(waiterPriority), semaphore});
    slot(semaphore, LinkedListSlot::firstLink) = waiter;
    slot(semaphore, LinkedListSlot::lastLink) = waiter;
    slot(receiver, 0) = semaphore;
  }
  const std::uint32_t lists = add(8, ObjectFormat::Array, bits(ClassIndex::Array), listObjects);
  const std::uint32_t scheduler = add(2, ObjectFormat::Fixed, schedulerIndex, {lists, process});
  const std::uint32_t schedulerAssociation =
      add(2, ObjectFormat::Fixed, associationIndex, {symbol("Processor"), scheduler});

  std::vector<std::uint32_t> specialSelectors;
  const char* names[] = {"+",          "-",       "<",      ">",    "<=",        ">=",    "=",       "~=",
                         "*",          "/",       "\\\\",   "@",    "bitShift:", "//",    "bitAnd:", "bitOr:",
                         "at:",        "at:put:", "size",   "next", "nextPut:",  "atEnd", "==",      "class",
                         "blockCopy:", "value",   "value:", "do:",  "new",       "new:",  "x",       "y"};
  const int counts[] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
                        1, 2, 0, 0, 1, 0, 1, 0, 1, 0, 1, 1, 0, 1, 0, 0};
  for (int i = 0; i < 32; ++i) {
    specialSelectors.push_back(symbol(names[i]));
    specialSelectors.push_back(tag(counts[i]));
  }
  const std::uint32_t selectorArray = add(64, ObjectFormat::Array, bits(ClassIndex::Array), specialSelectors);
  std::vector<std::uint32_t> specials(numSpecialObjects, nil);
  auto set = [&](SpecialObject which, std::uint32_t value) {
    specials[static_cast<std::uint32_t>(which)] = value;
  };
  set(SpecialObject::False, nil + 16);
  set(SpecialObject::True, nil + 32);
  set(SpecialObject::SchedulerAssociation, schedulerAssociation);
  set(SpecialObject::ClassArray, arrayClass);
  set(SpecialObject::ClassFloat, known[ClassIndex::Float]);
  set(SpecialObject::ClassMethodContext, known[ClassIndex::MethodContext]);
  set(SpecialObject::ClassLargePositiveInteger, known[ClassIndex::LargePositiveInteger]);
  set(SpecialObject::ClassLargeNegativeInteger, known[ClassIndex::LargeNegativeInteger]);
  set(SpecialObject::ClassBlockClosure, known[ClassIndex::BlockClosure]);
  set(SpecialObject::ClassSmallInteger, known[ClassIndex::SmallInteger]);
  set(SpecialObject::ClassMessage, known[ClassIndex::Message]);
  set(SpecialObject::SelectorDoesNotUnderstand, symbol("doesNotUnderstand:"));
  set(SpecialObject::SelectorCannotReturn, symbol("cannotReturn:"));
  set(SpecialObject::SelectorMustBeBoolean, symbol("mustBeBoolean"));
  set(SpecialObject::SpecialSelectors, selectorArray);
  set(SpecialObject::ClassSemaphore, semaphoreClass);
  set(SpecialObject::SelectorAboutToReturn, symbol("aboutToReturn:through:"));
  set(SpecialObject::ClassBlockClosure, known[ClassIndex::BlockClosure]);
  const std::uint32_t specialObjects =
      add(numSpecialObjects, ObjectFormat::Array, bits(ClassIndex::Array), specials);

  // The closing bridge of the only segment.
  const auto bridge = encodeBridge(0, 0);
  words.insert(words.end(), bridge.begin(), bridge.end());
  header.dataSize = static_cast<std::uint32_t>(words.size() * 4);
  header.firstSegmentSize = header.dataSize;
  header.oldBaseAddress = oldBase;
  header.specialObjectsOop = specialObjects;
  header.flags = image_flag::floatsLowWordFirst;
  header.lastHash = 12345;
}

std::vector<std::uint8_t> HandImage::file() const {
  const auto headerBytes = encodeImageHeader(header);
  std::vector<std::uint8_t> bytes(imageHeaderBytes + words.size() * 4);
  std::memcpy(bytes.data(), headerBytes.data(), imageHeaderBytes);
  std::memcpy(bytes.data() + imageHeaderBytes, words.data(), words.size() * 4);
  return bytes;
}

std::vector<std::uint8_t> HandImage::swappedFile() const {
  std::vector<std::uint32_t> swapped = words;
  std::size_t i = 0;
  while (i + 4 < words.size()) {
    std::uint32_t numSlots = words[i + 1] >> numSlotsHalfShift;
    if (numSlots == numSlotsMask) {
      numSlots = words[i];
      swapped[i] = byteSwapped(words[i]);
      swapped[i + 1] = byteSwapped(words[i + 1]);
      i += 2;
    }
    const std::uint32_t format = words[i] >> formatShift & formatMask;
    swapped[i] = byteSwapped(words[i]);
    swapped[i + 1] = byteSwapped(words[i + 1]);
    const std::size_t body = i + 2;
    std::uint32_t wordsToReverse = bodyBytesForSlots(numSlots) / 4;
    if (format >= bits(ObjectFormat::CompiledMethod)) {
      wordsToReverse = 1 + literalCountOfMethodHeader(Oop{words[body]});
    } else if (format >= bits(ObjectFormat::Bytes)) {
      wordsToReverse = 0;
    }
    for (std::size_t w = 0; w < wordsToReverse; ++w) swapped[body + w] = byteSwapped(words[body + w]);
    i = body + bodyBytesForSlots(numSlots) / 4;
  }
  for (; i < words.size(); ++i) swapped[i] = byteSwapped(words[i]);  // the closing bridge

  auto headerBytes = encodeImageHeader(header);
  const std::uint32_t widths[] = {4, 4, 4, 4, 4, 4, 4, 4, 4, 2, 2, 4, 2, 2, 4, 4, 4, 4};
  std::uint32_t offset = 0;
  for (std::uint32_t width : widths) {
    std::reverse(headerBytes.begin() + offset, headerBytes.begin() + offset + width);
    offset += width;
  }
  std::vector<std::uint8_t> bytes(imageHeaderBytes + swapped.size() * 4);
  std::memcpy(bytes.data(), headerBytes.data(), imageHeaderBytes);
  std::memcpy(bytes.data() + imageHeaderBytes, swapped.data(), swapped.size() * 4);
  return bytes;
}

std::uint32_t findSymbol(const std::string& name) {
  for (Oop object = objectStartingAt(oldSpaceStart); bits(object) < endOfMemory;
       object = objectAfterlimit(object, endOfMemory)) {
    if (isEnumerableObject(object) && isBytes(object) && !isCompiledMethod(object) &&
        numBytesOf(object) == name.size() &&
        std::memcmp(firstFixedField<char>(object), name.data(), name.size()) == 0) {
      return bits(object);
    }
  }
  return 0;
}

void answerFromCache(const char* selectorName, std::uint32_t classTag, PrimitiveFunction function) {
  const std::uint32_t selector = findSymbol(selectorName);
  const std::uint32_t entry = (selector ^ classTag) & methodCacheMask;
  methodCache[entry + MethodCacheWord::selector] = selector;
  methodCache[entry + MethodCacheWord::classTag] = classTag;
  methodCache[entry + MethodCacheWord::method] = bits(nilObject());
  methodCache[entry + MethodCacheWord::primitive] = reinterpret_cast<std::uint32_t>(function);
}

}  // namespace jexlet
