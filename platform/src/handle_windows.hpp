// An owned kernel handle.
#pragma once

#include <windows.h>

#include <utility>

namespace platform::windows {

// Move-only, so two Handles never share ownership through a copy. Null is the single empty state,
// which lets the destructor and reset() test one value. get() only lends the handle: the caller
// must not close it.
class Handle {
public:
    Handle() noexcept = default;
    // INVALID_HANDLE_VALUE and null both mean "none".
    explicit Handle(HANDLE handle) noexcept : handle_(handle == INVALID_HANDLE_VALUE ? nullptr : handle) {}
    Handle(Handle&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
    Handle& operator=(Handle&& other) noexcept {
        // Without this test a self-move would close the handle and end up empty.
        if (this != &other) {
            reset();
            handle_ = std::exchange(other.handle_, nullptr);
        }
        return *this;
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle() { reset(); }

    HANDLE get() const noexcept { return handle_; }
    explicit operator bool() const noexcept { return handle_ != nullptr; }
    void reset() noexcept {
        if (handle_ != nullptr) {
            ::CloseHandle(handle_);
            handle_ = nullptr;
        }
    }

private:
    HANDLE handle_ = nullptr;
};

}  // namespace platform::windows
