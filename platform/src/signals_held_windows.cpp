#include "platform/signals_held.hpp"

#include "stop_registry_windows.hpp"

namespace platform {

SignalsHeld::SignalsHeld() noexcept : before_{} { windows::signal_holds().fetch_add(1); }

void SignalsHeld::release() noexcept {
    if (held_) windows::signal_holds().fetch_sub(1);
    held_ = false;
}

}  // namespace platform
