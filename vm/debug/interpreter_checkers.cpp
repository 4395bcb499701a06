// The interpreter's objects under the heap checkers: its variables, the method cache, the remappable
// oops and every word of every stack page in use, through the collectors' own frame walker.
#include "vm/debug/heap_checkers.h"
#include "vm/interpreter/method_cache.h"
#include "vm/memory/allocation.h"
#include "vm/memory/collector_hooks.h"

namespace jexlet {

namespace {

class FieldChecker final : public RootVisitor {
 public:
  void visitRoot(Oop& root) override {
    if (okay) okay = checkOkayFields(root);
  }
  bool okay = true;
};

}  // namespace

bool checkOkayInterpreterObjects(bool writeBack) {
  FieldChecker checker;
  for (Oop oop :
       {nilObject(), falseObject(), trueObject(), specialObjectsOop, messageSelector, newMethod, lkupClass})
    checker.visitRoot(oop);
  for (std::uint32_t e = 0; checker.okay && e < methodCacheEntries * 4; e += 4) {
    if (methodCache[e + MethodCacheWord::selector] == 0) continue;
    Oop selector{methodCache[e + MethodCacheWord::selector]};
    Oop found{methodCache[e + MethodCacheWord::method]};
    checker.visitRoot(selector);
    checker.visitRoot(found);
  }
  for (std::uint32_t i = 1; i <= remapBufferCount; ++i) checker.visitRoot(remapBuffer[i]);
  if (!checker.okay) return false;
  if (writeBack) writeBackActiveStackPage();
  visitStackPages(checker);
  return checker.okay;
}

}  // namespace jexlet
