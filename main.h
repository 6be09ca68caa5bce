#pragma once

// Brings the board up and runs the run cycle. Returns only when the host asks the board
// to stop; the result is the process exit status.
int brindle_main();
