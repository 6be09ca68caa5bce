// Running Python source for the run cycle and the console: one execution routine for
// every source (a file, a typed line, a pasted block, a block sent by a host tool), the
// friendly REPL and the raw REPL with its paste protocol.
#pragma once

#include <cstdint>

#include "py/obj.h"

// The outcome of a script run (filled by pyexec_file and the REPLs).
struct pyexec_result_t {
    int32_t return_code;
    vl_obj_t exception;      // the uncaught exception, or the null handle
    int32_t exception_line;  // innermost traceback line, -1 without traceback, 0 after a normal end
    char exception_filename[33];
};

// Return codes: bits 0-7 carry a value, bits 8 and above are flags.
enum : int32_t {
    PYEXEC_RESULT_EXIT = 0x100,   // SystemExit (ORed with its value); bare from the REPLs: soft reboot
    PYEXEC_RESULT_RELOAD = 0x800, // stopped by the reload exception
};

// Execution flags of parse_compile_execute.
enum : uint32_t {
    EXEC_FLAG_PRINT_EOF = 0x01,       // 0x04 after the normal output and again at the very end
    EXEC_FLAG_ALLOW_DEBUGGING = 0x02,
    EXEC_FLAG_IS_REPL = 0x04,         // console input: expression statements print their value
    EXEC_FLAG_SOURCE_IS_VSTR = 0x10,
    EXEC_FLAG_SOURCE_IS_FILENAME = 0x20,
    EXEC_FLAG_SOURCE_IS_READER = 0x40,
    EXEC_FLAG_NO_INTERRUPT = 0x80,
};

enum pyexec_mode_kind_t : uint8_t {
    PYEXEC_MODE_FRIENDLY_REPL = 0,
    PYEXEC_MODE_RAW_REPL = 1,
};
// The front end the run cycle enters next; survives soft reboots.
extern pyexec_mode_kind_t pyexec_mode_kind;

// Compiles and runs a source: a vstr_t* (flag 0x10), a 0-terminated file name (0x20) or a
// vl_reader_t* (0x40); input_kind is a vl_parse_input_kind_t. Never raises: errors are
// printed and become the return code. `result` may be null.
int parse_compile_execute(const void *source, int input_kind, uint32_t exec_flags, pyexec_result_t *result);

// Runs a file as a module and fills result; returns the return code.
int pyexec_file(const char *filename, pyexec_result_t *result);
// Runs a text as file input (for tests and tools).
int pyexec_str(const char *text, size_t len, pyexec_result_t *result);

// The two console front ends. They return 0 after switching pyexec_mode_kind, or a code
// with PYEXEC_RESULT_EXIT (soft reboot) or PYEXEC_RESULT_RELOAD.
int pyexec_friendly_repl();
int pyexec_raw_repl();

// The firmware banner line: "Orrin Brindle <version> on <date>; <board> with <mcu>".
const char *pyexec_banner();
// Board id (a build setting).
const char *pyexec_board_id();

// Builtins of the console: input([prompt]) and __repl_print__(value).
extern const vl_obj_fun_builtin_var_t vl_builtin_input_obj;
extern const vl_obj_fun_builtin_fixed_t vl_builtin___repl_print___obj;
