// Owners for what Windows hands out.
#pragma once

#include <windows.h>

#include <memory>
#include <type_traits>
#include <utility>

namespace jexlet {

// A kernel handle. Windows reports failure as null or as INVALID_HANDLE_VALUE; both are empty here.
class UniqueHandle {
 public:
  UniqueHandle() = default;
  explicit UniqueHandle(HANDLE handle) : handle{handle == INVALID_HANDLE_VALUE ? nullptr : handle} {}
  UniqueHandle(UniqueHandle&& other) noexcept : handle{other.release()} {}
  UniqueHandle& operator=(UniqueHandle other) noexcept {
    std::swap(handle, other.handle);
    return *this;
  }
  ~UniqueHandle() {
    if (handle) CloseHandle(handle);
  }

  explicit operator bool() const { return handle != nullptr; }
  HANDLE get() const { return handle; }
  HANDLE release() { return std::exchange(handle, nullptr); }
  void reset() { *this = {}; }

 private:
  HANDLE handle = nullptr;
};

// Any other handle, with the function that releases it: Owned<HBITMAP, DeleteObject>.
template <auto release>
struct Releaser {
  template <class Handle>
  void operator()(Handle handle) const {
    release(handle);
  }
};
template <class Handle, auto release>
using Owned = std::unique_ptr<std::remove_pointer_t<Handle>, Releaser<release>>;

// One reference to a COM interface.
struct ComReleaser {
  template <class Interface>
  void operator()(Interface* object) const {
    object->Release();
  }
};
template <class Interface>
using ComPointer = std::unique_ptr<Interface, ComReleaser>;

// GetProcAddress, typed.
template <class Function>
Function* libraryFunction(HMODULE library, const char* name) {
  return reinterpret_cast<Function*>(reinterpret_cast<void*>(GetProcAddress(library, name)));
}

}  // namespace jexlet
