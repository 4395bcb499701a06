// A snapshot writes the whole heap so that a later start resumes where it was taken: the snapshot
// primitive answers false in the running system and true in the resumed one. The file is written
// beside the image under another name and moved over it only when every write, the flush and the
// close succeeded, so a failed or interrupted snapshot leaves the previous image as it was.
#pragma once

#include "vm/host.h"
#include "vm/interpreter/interpreter.h"

namespace jexlet {

// The primitive's body. On failure the primitive's method runs with code 1 (5 for arguments).
void snapshot(bool embedded);
// Turns every frame into a context and answers the active one.
Oop voidVMStateForSnapshotFlushingExternalPrimitivesIf(bool flush);
// Writes the header and the segments to an open file; false when any write fails.
bool writeImageFile(jxImageFile file);

}  // namespace jexlet
