// How the host asks the running board to stop (escape key, SIGTERM). The run cycle checks
// this where the board would wait for input, and returns from brindle_main.
#pragma once

bool supervisor_host_quit_requested();
void supervisor_host_request_quit();
// Asks the board to reset: the run cycle flushes the drive and restarts the program.
void supervisor_host_request_reset();
// True once a reset was asked for (the stop request is then set too).
bool supervisor_host_reset_requested();
