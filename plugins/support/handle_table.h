// The image can copy, forge and save the bytes of a handle, so a handle never holds an address. It
// holds a key into a table like this one. Keys are never 0 and never used twice in a run, so a stale
// one finds nothing. Only the VM thread uses a table.
#pragma once

#include <cstdint>
#include <map>
#include <memory>

namespace jexlet {

// Owner is shared_ptr for a resource that a worker thread may outlive its entry with.
template <class Resource, class Owner = std::unique_ptr<Resource>>
class HandleTable {
 public:
  // A handle with no room for a session stamp starts its keys from the session's number.
  explicit HandleTable(std::uint32_t firstKey = 1) : nextKey{firstKey} {}

  std::uint32_t add(Owner resource) {
    if (nextKey == 0) ++nextKey;
    entries.emplace(nextKey, std::move(resource));
    return nextKey++;
  }

  // Null for an unknown key.
  Resource* find(std::uint32_t key) const {
    const auto entry = entries.find(key);
    return entry == entries.end() ? nullptr : entry->second.get();
  }

  Owner remove(std::uint32_t key) {
    auto entry = entries.extract(key);
    return entry ? std::move(entry.mapped()) : Owner{};
  }

  void clear() { entries.clear(); }
  std::size_t size() const { return entries.size(); }
  auto begin() const { return entries.begin(); }
  auto end() const { return entries.end(); }

 private:
  std::map<std::uint32_t, Owner> entries;
  std::uint32_t nextKey;
};

}  // namespace jexlet
