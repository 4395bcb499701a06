// The image names the objects that the VM must know in one Array, the special-objects array. The
// three that are compared all the time are kept in variables; they begin old space and never move.
#pragma once

#include "vm/memory/object.h"
#include "vm/memory/well_known.h"

namespace jexlet {

inline Oop nilObj;
inline Oop falseObj;
inline Oop trueObj;
inline Oop specialObjectsOop;

inline Oop nilObject() { return nilObj; }
inline Oop falseObject() { return falseObj; }
inline Oop trueObject() { return trueObj; }
inline Oop booleanObjectOf(bool flag) { return flag ? trueObj : falseObj; }

inline Oop splObj(SpecialObject which) {
  return fetchPointerofObject(static_cast<std::uint32_t>(which), specialObjectsOop);
}

// noObject when the image's array is too short to have that slot.
inline Oop maybeSplObj(SpecialObject which) {
  return static_cast<std::uint32_t>(which) < numSlotsOf(specialObjectsOop) ? splObj(which) : noObject;
}

inline Oop classArray() { return splObj(SpecialObject::ClassArray); }
inline Oop classBitmap() { return splObj(SpecialObject::ClassBitmap); }
inline Oop classByteArray() { return splObj(SpecialObject::ClassByteArray); }
inline Oop classCharacter() { return splObj(SpecialObject::ClassCharacter); }
inline Oop classExternalAddress() { return splObj(SpecialObject::ClassExternalAddress); }
inline Oop classExternalData() { return splObj(SpecialObject::ClassExternalData); }
inline Oop classExternalFunction() { return splObj(SpecialObject::ClassExternalFunction); }
inline Oop classExternalLibrary() { return splObj(SpecialObject::ClassExternalLibrary); }
inline Oop classExternalStructure() { return splObj(SpecialObject::ClassExternalStructure); }
inline Oop classFloat() { return splObj(SpecialObject::ClassFloat); }
inline Oop classPoint() { return splObj(SpecialObject::ClassPoint); }
inline Oop classSemaphore() { return splObj(SpecialObject::ClassSemaphore); }
inline Oop classSmallInteger() { return splObj(SpecialObject::ClassSmallInteger); }
inline Oop classString() { return splObj(SpecialObject::ClassString); }
inline Oop classUlvex() { return splObj(SpecialObject::ClassUlvex); }
inline Oop classUnsafeUlvex() { return splObj(SpecialObject::ClassUnsafeUlvex); }
inline Oop displayObject() { return splObj(SpecialObject::Display); }
inline Oop primErrTable() { return splObj(SpecialObject::PrimitiveErrorTable); }

}  // namespace jexlet
