// The image asks why an object is alive: primitivePathToUsing looks for a chain of references from
// the special-objects array to a target, depth first, with the caller's Array as its stack. The
// objects on the way carry the mark bit while it runs; frames met on the way are kept in a set of the
// search's own, since a frame's flags have no bit to spare. Frames count as the contexts they would
// be, and only those on the path found are married to contexts, after the search.
#pragma once

namespace jexlet {

// Stack, from the top: a Boolean (whether weak slots count), the path Array, the target.
void primitivePathToUsing();
// Clears every mark bit of old space, past space and eden; bridges keep theirs.
void unmarkAfterPathTo();

}  // namespace jexlet
