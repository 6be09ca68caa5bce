// The keyboard-interrupt character: while user code runs, the console input path turns
// this byte into a KeyboardInterrupt instead of passing it on.
#pragma once

#include <atomic>

// The character, or -1 when disabled. Read by the console's receive side (any thread).
extern std::atomic<int> vl_interrupt_char;

void vl_hal_set_interrupt_char(int c);
// True while an exception is pending in the interpreter.
bool vl_hal_is_interrupted();
// Called by a receive context (any thread) that saw the interrupt character: the keyboard
// interrupt is scheduled on the main thread, if the character is still armed there.
void vl_hal_interrupt_char_received();
