// The delayed messages of an output port, earliest first. Times are 32-bit milliseconds compared by
// signed difference, so the clock may wrap; messages due at the same time leave in the order written.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace jexlet::midi {

class Schedule {
 public:
  static constexpr std::size_t capacity = 1024;

  struct Entry {
    std::uint32_t message, due;
    std::uint64_t order;
  };

  // False when the schedule is full.
  bool add(std::uint32_t message, std::uint32_t due) {
    if (heap.size() >= capacity) return false;
    heap.push_back({message, due, ++written});
    for (std::size_t at = heap.size() - 1; at > 0 && earlier(heap[at], heap[(at - 1) / 2]); at = (at - 1) / 2)
      std::swap(heap[at], heap[(at - 1) / 2]);
    return true;
  }

  // The earliest entry whose time has come.
  std::optional<std::uint32_t> takeDue(std::uint32_t now) {
    if (heap.empty() || static_cast<std::int32_t>(heap.front().due - now) > 0) return std::nullopt;
    const std::uint32_t message = heap.front().message;
    heap.front() = heap.back();
    heap.pop_back();
    for (std::size_t at = 0;;) {
      std::size_t least = at;
      for (const std::size_t child : {2 * at + 1, 2 * at + 2})
        if (child < heap.size() && earlier(heap[child], heap[least])) least = child;
      if (least == at) break;
      std::swap(heap[at], heap[least]);
      at = least;
    }
    return message;
  }

  std::optional<std::uint32_t> earliestDue() const {
    return heap.empty() ? std::nullopt : std::optional{heap.front().due};
  }
  std::size_t size() const { return heap.size(); }
  void clear() { heap.clear(); }

 private:
  static bool earlier(const Entry& a, const Entry& b) {
    const std::int32_t difference = static_cast<std::int32_t>(a.due - b.due);
    return difference < 0 || (difference == 0 && a.order < b.order);
  }

  std::vector<Entry> heap;
  std::uint64_t written = 0;
};

}  // namespace jexlet::midi
