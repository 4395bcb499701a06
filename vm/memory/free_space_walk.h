// Walks the free lists and the tree without recursion: the tree may be as deep as it is large.
#pragma once

namespace jexlet {

namespace free_tree {
inline Address* slotsOf(Address node) { return firstFixedField<Address>(Oop{node}); }
inline constexpr std::uint32_t parent = 2, smaller = 3, larger = 4;
inline Address leftmost(Address node) {
  while (slotsOf(node)[smaller] != 0) node = slotsOf(node)[smaller];
  return node;
}
// The next node in size order, through the parent links.
inline Address successor(Address node) {
  if (slotsOf(node)[larger] != 0) return leftmost(slotsOf(node)[larger]);
  Address child = node;
  node = slotsOf(node)[parent];
  while (node != 0 && slotsOf(node)[larger] == child) {
    child = node;
    node = slotsOf(node)[parent];
  }
  return node;
}
}  // namespace free_tree

template <class Visit>
void forEachFiledChunk(Visit visit) {
  for (std::uint32_t i = 1; i < numFreeLists; ++i)
    for (Address chunk = freeLists()[i]; chunk != 0; chunk = nextFreeChunk(Oop{chunk})) visit(Oop{chunk});
  if (freeLists()[0] == 0) return;
  for (Address node = free_tree::leftmost(freeLists()[0]); node != 0; node = free_tree::successor(node))
    for (Address chunk = node; chunk != 0; chunk = nextFreeChunk(Oop{chunk})) visit(Oop{chunk});
}

}  // namespace jexlet
