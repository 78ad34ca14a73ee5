// What the hub program sets up about its own process before the windows exist.
#pragma once

namespace murmelo::hub {

// Every connection takes a descriptor; the hub allows itself as many as the system lets it.
void RaiseOpenFileLimit();

// On a platform without a screen nobody can see the window and press its buttons.
bool NoWindowCanShow();

} // namespace murmelo::hub
