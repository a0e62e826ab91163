#pragma once

#include <optional>

// `Pellix --set-web-password`: asks for the web console's password (twice,
// without echo, on a terminal; one line from stdin otherwise), stores its
// salted scrypt hash in cdset.ini beside the executable and ends. A running
// server uses it at the next login. Nothing when the switch is not given;
// the exit code otherwise (0 stored, 1 not).
std::optional<int> RunWebPasswordCommand(int argc, char** argv);

inline constexpr char SetWebPasswordSwitch[] = "--set-web-password";
