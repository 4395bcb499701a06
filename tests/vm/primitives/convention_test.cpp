// Every primitive that the VM and its built-in modules export, given any objects at all, either
// succeeds with just its result on the stack or fails leaving the stack and every operand's bytes
// as they were. The operands lie side by side, so an overrun shows in a neighbour.

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>

#include "tests/support/primitive_test.h"
#include "vm/interpreter/method_header.h"
#include "vm/interpreter/primitive_calls.h"
#include "vm/memory/allocation.h"
#include "vm/memory/forwarding.h"
#include "vm/primitives/module_loader.h"

namespace jexlet {
namespace {

class Convention : public PrimitiveTest {
 protected:
  // A primitive that reads its method finds none.
  Convention() : PrimitiveTest{"", {64 << 20, 64 << 20}} {
    newMethod = nilObject();
    // Become and pin follow forwarders through the scheduler's lists.
    const Oop scheduler = newArray({newArray({}), nilObject()});
    storePointerofObjectwithValue(static_cast<std::uint32_t>(SpecialObject::SchedulerAssociation),
                                  specialObjectsOop, newArray({nilObject(), scheduler}));
  }

  std::vector<Oop> zoo() {
    const Oop shorts = instantiateClassindexableSize(heap.newClass("ShortArray", ObjectFormat::Shorts), 3);
    const Oop doubles =
        instantiateClassindexableSize(heap.newClass("DoubleArray", ObjectFormat::DoubleLongs), 2);
    const Oop empty = newInstance(heap.newClass("Empty", ObjectFormat::Empty));
    const Oop named = newInstance(heap.newClass("Named", ObjectFormat::Fixed, 3));
    const Oop mixed =
        instantiateClassindexableSize(heap.newClass("Mixed", ObjectFormat::FixedAndIndexable, 2), 3);
    const Oop context = instantiateClassindexableSize(knownClassAtIndex(ClassIndex::MethodContext), 10);
    storePointerofObjectwithValue(ContextSlot::stackPointer, context, integerObjectOf(2));
    // A compiled method is bytes that are no data, and a forwarder an object that stands for another.
    const Oop method = allocateSlotsInOldSpacebytesformatclassIndex(
        2, 16, byteFormatFor(ObjectFormat::CompiledMethod, 4), ClassIndex::HiddenPointers);
    storePointerUncheckedofObjectwithValue(0, method, methodHeaderFor({.temporaryCount = 0}));
    storePointerUncheckedofObjectwithValue(1, method, Oop{0x7C707070});
    const Oop forwarder = newArray({nilObject(), nilObject()});
    forwardto(forwarder, newBytes({9, 8, 7, 6, 5}));
    return {integerObjectOf(0),
            integerObjectOf(1),
            integerObjectOf(-1),
            integerObjectOf(2),
            integerObjectOf(255),
            integerObjectOf(maxSmallInteger),
            integerObjectOf(minSmallInteger),
            characterObjectOf('a'),
            characterObjectOf(0x3FFFFFFF),
            nilObject(),
            trueObject(),
            falseObject(),
            newArray({}),
            newArray({integerObjectOf(7), nilObject(), characterObjectOf('x')}),
            newString(""),
            newString("abcde"),
            newBytes({0, 1, 2, 255}),
            newWords<std::uint32_t>({0xFFFFFFFF, 0, 0x80000000}),
            shorts,
            doubles,
            floatObjectOf(-2.5),
            floatObjectOf(std::numeric_limits<double>::quiet_NaN()),
            floatObjectOf(std::numeric_limits<double>::infinity()),
            positive32BitIntegerFor(0x80000000u),
            positive64BitIntegerFor(UINT64_MAX),
            signed64BitIntegerFor(INT64_MIN),
            signed64BitIntegerFor(-(std::int64_t{1} << 40)),
            newPoint(3, -4),
            empty,
            named,
            mixed,
            context,
            method,
            forwarder,
            classArray()};
  }

  // The operands' bytes, end to end.
  static std::vector<std::uint8_t> bytesOf(const std::vector<Oop>& objects) {
    std::vector<std::uint8_t> bytes;
    for (const Oop object : objects) {
      if (isImmediate(object)) continue;
      const auto* first = pointerAt<std::uint8_t>(startOfObject(object));
      bytes.insert(bytes.end(), first, first + bytesInObject(object));
    }
    return bytes;
  }

  // All pairs up to one argument, then a random sample. A failure leaves the operands as they were,
  // so their bytes are taken again only after a success.
  void check(const char* name, PrimitiveFunction primitive, std::uint32_t arity) {
    const std::vector<Oop> objects = zoo();
    std::mt19937 random{arity * 7919u + static_cast<std::uint32_t>(std::hash<std::string_view>{}(name))};
    const std::uint64_t combinations = std::pow(objects.size(), arity + 1);
    const std::uint64_t calls = std::min<std::uint64_t>(combinations, 4000);
    std::vector<std::uint8_t> before = bytesOf(objects);
    for (std::uint64_t call = 0; call < calls; ++call) {
      std::uint64_t pick = combinations <= 4000 ? call : random() % combinations;
      const Oop receiver = objects[pick % objects.size()];
      std::vector<Oop> arguments;
      for (std::uint32_t i = 0; i < arity; ++i)
        arguments.push_back(objects[(pick /= objects.size()) % objects.size()]);
      // callPrimitive itself stops the program when the stack is wrong.
      const Outcome outcome = callPrimitive(primitive, receiver, arguments);
      std::vector<std::uint8_t> after = bytesOf(objects);
      if (outcome.failed()) {
        ASSERT_EQ(after, before) << name << " failed and changed an operand, call " << call;
      }
      before = std::move(after);
    }
  }
};

TEST_F(Convention, HoldsForTheNumberedPrimitives) {
  // The primitives that switch frames or stacks, or read a context through its frame, need an
  // interpreter.
  // So do those of the scheduler. The collections (77 and 138 scavenge first) would move the
  // operands, which are no roots; 180
  // and 125 would grow the heap as far as they are told, 230 sleep as long, 177 and 178 fill it, and
  // 113 and 114 end the program.
  const auto needsInterpreter = [](std::uint32_t index) {
    constexpr std::uint32_t exempt[] = {73,  74,  77,  83,  84,  85,  86,  87,  88,  100, 113, 114, 125, 130,
                                        131, 138, 167, 177, 178, 180, 185, 186, 187, 188, 189, 195, 197, 201,
                                        202, 203, 204, 205, 206, 210, 211, 212, 213, 214, 221, 222, 230};
    return std::ranges::find(exempt, index) != std::end(exempt);
  };
  const auto arity = [](std::uint32_t index) -> std::uint32_t {
    constexpr std::uint32_t none[] = {40,  51,  52,  53,  55,  56,  57,  58,  59,  62,  78,  89,  90,
                                      95,  102, 106, 107, 108, 109, 117, 120, 122, 129, 135, 137, 139,
                                      140, 142, 176, 197, 200, 215, 231, 240, 241, 243, 250, 570};
    constexpr std::uint32_t four[] = {92, 105, 127};
    constexpr std::uint32_t six[] = {103};
    constexpr std::uint32_t two[] = {39, 61, 64, 69, 74, 79, 99, 118, 136, 144, 166, 242, 249, 251};
    constexpr std::uint32_t three[] = {98, 232};
    if (std::ranges::find(none, index) != std::end(none)) return 0;
    if (std::ranges::find(two, index) != std::end(two)) return 2;
    if (std::ranges::find(three, index) != std::end(three)) return 3;
    if (std::ranges::find(six, index) != std::end(six)) return 6;
    return std::ranges::find(four, index) != std::end(four) ? 4 : 1;
  };
  int checked = 0;
  for (std::uint32_t index = 1; index <= lastTablePrimitiveIndex; ++index) {
    const PrimitiveFunction primitive = primitiveTableEntry(index);
    if (!primitive || (index >= 256 && index < 520) || needsInterpreter(index)) continue;
    check(std::to_string(index).c_str(), primitive, arity(index));
    ++checked;
  }
  EXPECT_GT(checked, 50);
}

// One case for each built-in module, so that they run side by side.
class ModuleConvention : public Convention, public testing::WithParamInterface<const ExportTable*> {};

TEST_P(ModuleConvention, HoldsForEveryPrimitive) {
  const ExportTable& table = *GetParam();
  for (const ExportEntry& entry : table.entries) {
    if (entry.kind != ExportEntry::Kind::Primitive) continue;
    const std::string name = std::string{table.moduleName} + ">>" + std::string{entry.name};
    // A module's primitive checks its own argument count. Every count is tried up to the most that
    // any of them takes, the eight of the 3-D module's vertex-buffer draw.
    for (std::uint32_t arity = 0; arity <= 8; ++arity)
      check(name.c_str(), reinterpret_cast<PrimitiveFunction>(entry.address), arity);
  }
}

// Foreign data holds raw addresses, which are trusted.
std::vector<const ExportTable*> checkedModules() {
  std::vector<const ExportTable*> tables;
  for (const ExportTable* table : builtinModules())
    if (std::string_view{table->moduleName} != "IA32ABI") tables.push_back(table);
  return tables;
}

INSTANTIATE_TEST_SUITE_P(BuiltIn, ModuleConvention, testing::ValuesIn(checkedModules()),
                         [](const auto& info) { return std::string{info.param->moduleName}; });

TEST_F(Convention, HoldsForTheVMsExportedPrimitives) {
  // These break the VM or fill the heap on purpose, read the stack zone, or restart the interpreter.
  constexpr std::string_view exempt[] = {"primitiveAllInstances", "primitiveAllObjects",
                                         "primitiveCrashVM",      "primitiveMinimumUnusedHeadroom",
                                         "primitiveVoidReceiver", "primitiveProfileSemaphore"};
  for (const ExportEntry& entry : vm_exports.entries) {
    if (entry.kind == ExportEntry::Kind::Primitive &&
        std::ranges::find(exempt, entry.name) == std::end(exempt))
      check(std::string{entry.name}.c_str(), reinterpret_cast<PrimitiveFunction>(entry.address), 1);
  }
}

}  // namespace
}  // namespace jexlet
