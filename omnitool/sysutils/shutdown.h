// What halt and poweroff share with the init applet: the Linux reboot
// command values and the signals that ask init to shut down.
#pragma once

#include <signal.h>

constexpr int REBOOT_CAD_OFF = 0;
constexpr int REBOOT_CAD_ON = static_cast<int>(0x89abcdefu);
constexpr int REBOOT_RESTART = 0x01234567;
constexpr int REBOOT_HALT = static_cast<int>(0xcdef0123u);
constexpr int REBOOT_POWER_OFF = 0x4321fedc;

constexpr int SIGNAL_REBOOT = SIGTERM;
constexpr int SIGNAL_POWER_OFF = SIGUSR2;
constexpr int SIGNAL_HALT = SIGUSR1;

// Whether process 1 acts on the signal at all: the kernel drops one that
// it neither catches nor blocks, and kill() still succeeds.
bool init_takes_signal(int signo);
