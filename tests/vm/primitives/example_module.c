/* A module as anyone would write it outside the VM's tree: plain C against the published header.
 * It is built several times over, and the definitions below give each copy its character. */
#include "jexlet/interpreter_proxy.h"

#ifdef _WIN32
#define EXPORT __declspec(dllexport)
#else
#define EXPORT __attribute__((visibility("default")))
#endif

#ifndef MODULE_NAME
#define MODULE_NAME "ExampleModule"
#endif

static JexletInterpreterProxy* vm;
static jxInt initialisations;
static char lastUnloaded[64];

EXPORT const char* getModuleName(void) {
#ifdef WRONG_NAME
  return "SomethingElse 1.0";
#else
  return MODULE_NAME " 1.0";
#endif
}

EXPORT jxInt setInterpreter(JexletInterpreterProxy* proxy) {
  vm = proxy;
#ifdef REFUSE_PROXY
  return 0;
#else
  return proxy->majorVersion() == JEXLET_PROXY_MAJOR_VERSION &&
         proxy->minorVersion() >= JEXLET_PROXY_MINOR_VERSION;
#endif
}

EXPORT jxInt initialiseModule(void) {
  ++initialisations;
#ifdef FAIL_INITIALISATION
  return 0;
#else
  return 1;
#endif
}

EXPORT jxInt shutdownModule(void) {
#ifdef REFUSE_SHUTDOWN
  return 0;
#else
  return 1;
#endif
}

EXPORT void moduleUnloaded(const char* name) {
  unsigned i = 0;
  for (; name[i] && i + 1 < sizeof lastUnloaded; ++i) lastUnloaded[i] = name[i];
  lastUnloaded[i] = 0;
}

/* For the tests: how often this copy was initialised since it was loaded, and what it heard last. */
EXPORT jxInt exampleInitialisations(void) { return initialisations; }
EXPORT const char* exampleLastUnloaded(void) { return lastUnloaded; }

/* receiver + argument, both SmallIntegers, and a SmallInteger sum. */
EXPORT void primitiveAddIntegers(void) {
  const jxInt receiver = vm->stackIntegerValue(1);
  const jxInt argument = vm->stackIntegerValue(0);
  if (vm->failed()) return;
  if (!vm->isIntegerValue(receiver + argument)) {
    vm->primitiveFailFor(jxFailBadArgument);
    return;
  }
  vm->popthenPush(2, vm->integerObjectOf(receiver + argument));
}
EXPORT signed char primitiveAddIntegersAccessorDepth = 2;

/* Answers which copy ran: the length of its module name. Named like FloatArrayPlugin's primitive. */
EXPORT void primitiveSum(void) {
  jxInt length = 0;
  while (MODULE_NAME[length]) ++length;
  vm->popthenPush(1, vm->integerObjectOf(length));
}

/* Runs the image, in its highest-priority process, until primitiveLeaveCallback ends this level;
 * then answers the receiver. Fails when the VM refuses, leaving the stack alone. */
static jxInt callbackLevel;
EXPORT void primitiveEnterCallback(void) {
  const jxInt enclosing = callbackLevel;
  if (!vm->callbackEnter(&callbackLevel)) {
    vm->primitiveFailFor(jxFailGeneric);
    return;
  }
  callbackLevel = enclosing;
}

/* Ends the innermost level; the process that called it waits with its receiver as the answer. */
EXPORT void primitiveLeaveCallback(void) {
  if (!vm->callbackLeave(callbackLevel)) vm->primitiveFailFor(jxFailGeneric);
}
