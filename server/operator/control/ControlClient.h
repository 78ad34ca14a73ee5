// "murmelo_hub ctl COMMAND [ARGS]": a console command that talks to a running hub over its
// control socket. It starts no window and needs no display.
#pragma once

namespace murmelo::hub::control {

// argv[1] is "ctl". Prints the hub's answer and gives the exit code (ExitCode).
int RunControl(int argc, char* argv[]);

} // namespace murmelo::hub::control
