/*
 * Each object raises a shared count by one while it lives, so holds may overlap.
 */
#include "platform/signals_held.hpp"

#include "stop_registry_windows.hpp"

namespace platform {

SignalsHeld::SignalsHeld() noexcept : before_{} { windows::signal_holds().fetch_add(1); }

SignalsHeld::~SignalsHeld() { windows::signal_holds().fetch_sub(1); }

}  // namespace platform
