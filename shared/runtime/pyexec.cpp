// The execution routine, the friendly REPL, the raw REPL and its paste protocol.
#include "shared/runtime/pyexec.h"

#include <cstring>

#include "py/compile.h"
#include "py/gc.h"
#include "py/lexer.h"
#include "py/moduletable.h"
#include "py/objexcept.h"
#include "py/parse.h"
#include "py/print.h"
#include "py/reader.h"
#include "py/runtime.h"
#include "py/runtime_ops.h"
#include "py/vlstate.h"
#include "shared/readline/readline.h"
#include "shared/runtime/interrupt_char.h"
#include "shared/runtime/repl.h"
#include "supervisor/shared/serial.h"
#include "supervisor/shared/version.h"

// Compiles Python source from a file, a memory buffer or a byte reader, runs it, and reduces
// whatever ended the run to one int with a value in the low eight bits and flags above. The two
// console loops gather text in their own way and hand it to that same routine. A result with the
// exit flag ends a console loop, while an ordinary failure leads to the next prompt. A loop that
// changes the mode variable returns 0, so its caller can enter the other one. Ctrl-C is armed as
// an interrupt just around the compiled code; elsewhere the loops receive it as a plain byte.
pyexec_mode_kind_t pyexec_mode_kind = PYEXEC_MODE_FRIENDLY_REPL;

namespace {

// Raw-paste flow control: the window the host may send before waiting for a 0x01.
constexpr uint16_t kRawPasteWindow = 128;

void tx(const char *s) {
    vl_hal_stdout_tx_str(s);
}

// The explicit length lets any byte value through, including zero, which a terminated string could
// not carry.
void tx_byte(char c) {
    vl_hal_stdout_tx_strn(&c, 1);
}

// ---- The raw-paste reader ---------------------------------------------------------------

struct vl_reader_stdin_t {
    bool eof;
    uint16_t window_max;
    uint16_t window_remain;
};

// Feeds the lexer straight from the console, so a pasted program is compiled while it arrives and
// is not buffered whole here. Once the end was seen, further calls return the end marker without
// reading, which leaves later console bytes for the REPL.
uintptr_t stdin_reader_readbyte(void *data) {
    vl_reader_stdin_t *r = static_cast<vl_reader_stdin_t *>(data);
    if (r->eof) {
        return VL_READER_EOF;
    }
    const int c = vl_hal_stdin_rx_chr();
    if (c == CHAR_CTRL_C || c == CHAR_CTRL_D) {
        // Set before the raise below: the error path of parse_compile_execute closes this reader,
        // and with eof still false that close would wait for a second terminator.
        r->eof = true;
        tx_byte(CHAR_CTRL_D);
        if (c == CHAR_CTRL_C) {
            vl_obj_exception_t *kbd = VL_STATE_VM(vl_kbd_exception);
            // The exception object is shared VM state and reused, so the traceback of an earlier
            // interrupt is dropped before it is raised again.
            kbd->traceback = const_cast<vl_obj_traceback_t *>(&vl_const_empty_traceback_obj);
            nlr_raise(vl_obj_from_ptr(kbd));
        }
        return VL_READER_EOF;
    }
    // Counts consumed bytes. With a window of 128, the 128th byte brings the count to 0, one 0x01
    // grants the host another 128, and counting restarts. The grant follows consumption, so the
    // host cannot get further ahead than the two windows it held at the start, 256 bytes.
    if (--r->window_remain == 0) {
        // One more window may be sent.
        tx_byte(0x01);
        r->window_remain = r->window_max;
    }
    return uintptr_t(uint8_t(c));
}

// Does nothing after a normal end. When compilation stops early, for example at a syntax error in
// the middle of the paste, it sends 0x04 to tell the host, then blocks until the host's own
// terminator. Without that drain the rest of the program would be taken as raw REPL input.
void stdin_reader_close(void *data) {
    vl_reader_stdin_t *r = static_cast<vl_reader_stdin_t *>(data);
    if (!r->eof) {
        r->eof = true;
        tx_byte(CHAR_CTRL_D);
        // Discard the rest of the transfer.
        for (;;) {
            const int c = vl_hal_stdin_rx_chr();
            if (c == CHAR_CTRL_C || c == CHAR_CTRL_D) {
                break;
            }
        }
    }
}

// The reader keeps a bare pointer to r, so the state must outlive each use of the reader,
// including its close.
void stdin_reader_new(vl_reader_t *reader, vl_reader_stdin_t *r, uint16_t window) {
    r->eof = false;
    r->window_max = window;
    r->window_remain = window;
    reader->data = r;
    reader->readbyte = stdin_reader_readbyte;
    reader->close = stdin_reader_close;
}

// Fills the result record's traceback fields from the innermost entry.
void note_exception(pyexec_result_t *result, vl_obj_t exc) {
    // The defaults come first, so an object that is no exception instance, or one without a
    // traceback, still leaves a defined record: line -1 and an empty name.
    result->exception = exc;
    result->exception_line = -1;
    result->exception_filename[0] = '\0';
    if (!vl_obj_is_exception_instance(exc)) {
        return;
    }
    size_t n = 0;
    uintptr_t *values = nullptr;
    vl_obj_exception_get_traceback(exc, &n, &values);
    // Traceback values come in groups of three, with the file name as a qstr first and the line
    // number second; fewer than three means there is no entry to read.
    if (n >= 3) {
        size_t len = 0;
        const char *name = reinterpret_cast<const char *>(qstr_data(qstr(values[0]), &len));
        // The name is cut to 32 bytes so that the terminator still fits in the 33-byte field.
        if (len > sizeof(result->exception_filename) - 1) {
            len = sizeof(result->exception_filename) - 1;
        }
        memcpy(result->exception_filename, name, len);
        result->exception_filename[len] = '\0';
        result->exception_line = int32_t(values[1]);
    }
}

// The return code for an exception that ended a run (printing it where that is due).
int classify_exception(vl_obj_t exc) {
    if (vl_obj_exception_match(exc, &vl_type_SystemExit)) {
        vl_obj_t value = vl_obj_exception_get_value(exc);
        vl_int_t v = 0;
        int code;
        if (value == vl_const_none) {
            code = 0;
        } else if (vl_obj_get_int_maybe(value, &v)) {
            // Masking keeps the value clear of the flag bits: SystemExit(3) gives 0x103,
            // SystemExit(-1) gives 0x1ff, and SystemExit(256) wraps to 0x100, the same as no
            // value.
            code = int(v & 0xff);
        } else {
            vl_obj_print_helper(&vl_sys_stdout_print, value, PRINT_STR);
            vl_print_str(&vl_sys_stdout_print, "\n");
            code = 1;
        }
        return PYEXEC_RESULT_EXIT | code;
    }
    // Compared by identity, because the reload exception is one particular object in the VM state.
    // It returns before the printing below, so a reload shows no traceback.
    if (vl_obj_to_ptr<vl_obj_exception_t>(exc) == VL_STATE_VM(vl_reload_exception)) {
        return PYEXEC_RESULT_RELOAD;
    }
    vl_obj_print_exception(&vl_sys_stdout_print, exc);
    if (vl_obj_exception_match(exc, &vl_type_KeyboardInterrupt)) {
        return 130;
    }
    return 1;
}

} // namespace

// Both success and failure leave through the bottom of this function. With EXEC_FLAG_PRINT_EOF a
// host can split the stream at the 0x04 bytes: program output, 0x04, error text (empty on
// success), 0x04.
int parse_compile_execute(const void *source, int input_kind, uint32_t exec_flags, pyexec_result_t *result) {
    // Volatile because it is written after nlr_push and read after a possible non-local jump back
    // into this frame.
    volatile int ret = 0;
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        vl_lexer_t *lex;
        if (exec_flags & EXEC_FLAG_SOURCE_IS_VSTR) {
            const vstr_t *vstr = static_cast<const vstr_t *>(source);
            lex = vl_lexer_new_from_str_len(VL_QSTR__lt_stdin_gt_, vstr->buf, vstr->len, 0);
        } else if (exec_flags & EXEC_FLAG_SOURCE_IS_READER) {
            lex = vl_lexer_new(VL_QSTR__lt_stdin_gt_, *static_cast<const vl_reader_t *>(source));
        } else {
            lex = vl_lexer_new_from_file(qstr_from_str(static_cast<const char *>(source)));
        }
        const qstr source_name = lex->source_name;
        // A single typed statement leaves __file__ as it was; file input sets it to the name the
        // lexer reports.
        if (input_kind == VL_PARSE_FILE_INPUT) {
            vl_store_global(VL_QSTR___file__, vl_obj_new_qstr(source_name));
        }
        vl_parse_tree_t tree = vl_parse(lex, vl_parse_input_kind_t(input_kind));
        vl_obj_t module_fun = vl_compile(&tree, source_name, (exec_flags & EXEC_FLAG_IS_REPL) != 0);
        if (exec_flags & EXEC_FLAG_SOURCE_IS_FILENAME) {
            // The parse tree is gone: collect before the program starts.
            gc_collect();
        }
        // Armed after parsing and compiling, not before: a raw-paste source is still being read
        // from the console until then, and its Ctrl-C must reach the reader as a byte.
        if (!(exec_flags & EXEC_FLAG_NO_INTERRUPT)) {
            vl_hal_set_interrupt_char(CHAR_CTRL_C);
        }
        vl_call_function_0(module_fun);
        vl_hal_set_interrupt_char(-1);
        // Runs while the handler is still installed, so an interrupt that became pending as the
        // program finished is raised here and takes the error branch instead of escaping to the
        // caller.
        vl_handle_pending(VL_HANDLE_PENDING_CALLBACKS_AND_EXCEPTIONS);
        nlr_pop();
        ret = 0;
        if (exec_flags & EXEC_FLAG_PRINT_EOF) {
            tx_byte(CHAR_CTRL_D);
        }
        if (result != nullptr) {
            result->return_code = 0;
        }
    } else {
        vl_hal_set_interrupt_char(-1);
        // Pending exceptions are discarded because this run has already failed, and a second one
        // could otherwise break into the reporting below.
        vl_handle_pending(VL_HANDLE_PENDING_CALLBACKS_AND_CLEAR_EXCEPTIONS);
        if (exec_flags & EXEC_FLAG_SOURCE_IS_READER) {
            const vl_reader_t *reader = static_cast<const vl_reader_t *>(source);
            // Closing comes before the 0x04 below, so the acknowledgement of an unfinished paste
            // precedes the marker that ends the program's output.
            reader->close(reader->data);
        }
        if (exec_flags & EXEC_FLAG_PRINT_EOF) {
            tx_byte(CHAR_CTRL_D);
        }
        vl_obj_t exc = vl_obj_from_ptr(nlr.ret_val);
        // Printing the exception may itself fail (a broken __str__, no memory).
        nlr_buf_t nlr2;
        if (nlr_push(&nlr2) == 0) {
            ret = classify_exception(exc);
            nlr_pop();
        } else {
            ret = 1;
        }
        if (result != nullptr) {
            result->return_code = ret;
            note_exception(result, exc);
        }
    }
    if (exec_flags & EXEC_FLAG_PRINT_EOF) {
        tx_byte(CHAR_CTRL_D);
    }
    return ret;
}

int pyexec_file(const char *filename, pyexec_result_t *result) {
    return parse_compile_execute(filename, VL_PARSE_FILE_INPUT, EXEC_FLAG_SOURCE_IS_FILENAME, result);
}

// Wraps the caller's text in a vstr header without copying it. The const_cast holds because the
// routine takes the vstr as const; the text must stay valid for the whole call.
int pyexec_str(const char *text, size_t len, pyexec_result_t *result) {
    vstr_t vstr;
    vstr.alloc = len;
    vstr.len = len;
    vstr.buf = const_cast<char *>(text);
    vstr.fixed_buf = true;
    return parse_compile_execute(&vstr, VL_PARSE_FILE_INPUT, EXEC_FLAG_SOURCE_IS_VSTR, result);
}

const char *pyexec_banner() {
    return BRINDLE_BANNER;
}

const char *pyexec_board_id() {
    return BRINDLE_BOARD_ID;
}

// ---- Raw REPL ---------------------------------------------------------------------------

namespace {

// Answers a raw-paste request; returns the result of running the pasted program, or -1
// when the request was refused.
int raw_paste(char command) {
    if (command != 'A') {
        // Not supported: the host falls back to the plain raw REPL.
        vl_hal_stdout_tx_strn("R\x00", 2);
        return -1;
    }
    // Supported, with a window of 128 bytes (0x80 0x00) and one window granted at once
    // beyond the first (the receiving side holds two windows).
    vl_hal_stdout_tx_strn("R\x01\x80\x00\x01", 5);
    vl_reader_t reader;
    vl_reader_stdin_t state;
    stdin_reader_new(&reader, &state, kRawPasteWindow);
    return parse_compile_execute(&reader, VL_PARSE_FILE_INPUT, EXEC_FLAG_PRINT_EOF | EXEC_FLAG_SOURCE_IS_READER,
                                 nullptr);
}

} // namespace

int pyexec_raw_repl() {
    vstr_t line;
    vstr_init(&line, 32);

raw_repl_reset:
    tx("raw REPL; CTRL-B to exit\r\n");

    for (;;) {
        vstr_reset(&line);
        tx(">");
        for (;;) {
            const int c = vl_hal_stdin_rx_chr();
            if (c == CHAR_CTRL_A) {
                // The request arrives as 0x05, 'A', 0x01. The first two have no meaning of their
                // own here and are stored as block text; the 0x01 then finds exactly two bytes
                // starting with 0x05 and passes 'A' on. Any other text before Ctrl-A is dropped
                // and the banner is printed again.
                if (vstr_len(&line) == 2 && vstr_str(&line)[0] == CHAR_CTRL_E) {
                    const int ret = raw_paste(vstr_str(&line)[1]);
                    // The sign is tested first because a refusal is -1, whose bits are all set and
                    // would look like an exit flag.
                    if (ret >= 0 && (ret & PYEXEC_RESULT_EXIT)) {
                        vstr_clear(&line);
                        return ret;
                    }
                    // Refused or done: a new block.
                    vstr_reset(&line);
                    tx(">");
                    continue;
                }
                goto raw_repl_reset;
            } else if (c == CHAR_CTRL_B) {
                tx("\r\n");
                vstr_clear(&line);
                pyexec_mode_kind = PYEXEC_MODE_FRIENDLY_REPL;
                return 0;
            } else if (c == CHAR_CTRL_C) {
                vstr_reset(&line);
            } else if (c == CHAR_CTRL_D) {
                break;
            } else {
                vstr_add_byte(&line, uint8_t(c));
            }
        }
        tx("OK");
        if (vstr_len(&line) == 0) {
            // An empty block: soft reboot.
            tx("\r\n");
            vstr_clear(&line);
            return PYEXEC_RESULT_EXIT;
        }
        const int ret = parse_compile_execute(&line, VL_PARSE_FILE_INPUT, EXEC_FLAG_PRINT_EOF | EXEC_FLAG_SOURCE_IS_VSTR,
                                              nullptr);
        // An ordinary failure such as 1 or 130 has neither flag set (130 is 0x82), so the loop
        // goes on to a new prompt.
        if (ret & (PYEXEC_RESULT_EXIT | PYEXEC_RESULT_RELOAD)) {
            vstr_clear(&line);
            return ret;
        }
    }
}

// ---- Friendly REPL ----------------------------------------------------------------------

namespace {

// Paste mode: raw bytes until Ctrl-D; returns false when cancelled with Ctrl-C.
bool read_paste(vstr_t *line) {
    tx("\r\npaste mode; Ctrl-C to cancel, Ctrl-D to finish\r\n=== ");
    for (;;) {
        const int c = vl_hal_stdin_rx_chr();
        if (c == CHAR_CTRL_C) {
            tx("\r\n");
            return false;
        }
        if (c == CHAR_CTRL_D) {
            tx("\r\n");
            return true;
        }
        vstr_add_byte(line, uint8_t(c));
        if (c == '\r') {
            tx("\r\n=== ");
        } else {
            tx_byte(char(c));
        }
    }
}

} // namespace

int pyexec_friendly_repl() {
    vstr_t line;
    vstr_init(&line, 32);

friendly_repl_reset:
    tx("\r\n");
    tx(BRINDLE_BANNER);
    tx("\r\n");

    for (;;) {
        // A program that failed may have left the collector locked.
        while (gc_is_locked()) {
            gc_unlock();
        }
        vstr_reset(&line);

        nlr_buf_t nlr;
        // Other values: 0 switches to the raw REPL, 2 prints the banner again, 3 drops the text
        // and prompts anew, and PYEXEC_RESULT_EXIT asks for a soft reboot.
        volatile int outcome = -1; // -1: run the line; else return or restart
        if (nlr_push(&nlr) == 0) {
            int ret = readline(&line, ">>> ");
            int parse_kind = VL_PARSE_SINGLE_INPUT;
            if (ret == CHAR_CTRL_A) {
                tx("\r\n");
                pyexec_mode_kind = PYEXEC_MODE_RAW_REPL;
                outcome = 0;
            } else if (ret == CHAR_CTRL_B) {
                tx("\r\n");
                outcome = 2;
            } else if (ret == CHAR_CTRL_C) {
                tx("\r\n");
                outcome = 3;
            } else if (ret == CHAR_CTRL_D) {
                tx("\r\n");
                outcome = PYEXEC_RESULT_EXIT;
            } else if (ret == CHAR_CTRL_E) {
                if (!read_paste(&line)) {
                    outcome = 3;
                } else {
                    // A pasted block may hold many statements, so it is parsed as file input
                    // rather than as one interactive statement.
                    parse_kind = VL_PARSE_FILE_INPUT;
                }
            } else if (vstr_len(&line) == 0) {
                outcome = 3;
            } else {
                // Continuation lines while the text asks for more.
                while (vl_repl_continue_with_input(vstr_null_terminated_str(&line))) {
                    vstr_add_byte(&line, '\n');
                    ret = readline(&line, "... ");
                    if (ret == CHAR_CTRL_C) {
                        tx("\r\n");
                        outcome = 3;
                        break;
                    }
                    if (ret == CHAR_CTRL_D) {
                        break; // ends the block early
                    }
                }
            }
            // The handler for editing is removed before the program runs; parse_compile_execute
            // installs its own and returns errors as codes.
            nlr_pop();
            if (outcome == -1) {
                const int r = parse_compile_execute(&line, parse_kind,
                                                    EXEC_FLAG_ALLOW_DEBUGGING | EXEC_FLAG_IS_REPL | EXEC_FLAG_SOURCE_IS_VSTR,
                                                    nullptr);
                if (r & (PYEXEC_RESULT_EXIT | PYEXEC_RESULT_RELOAD)) {
                    vstr_clear(&line);
                    return r;
                }
                continue;
            }
        } else {
            // A keyboard interrupt (or another pending exception) while editing.
            vl_handle_pending(VL_HANDLE_PENDING_CALLBACKS_AND_CLEAR_EXCEPTIONS);
            vl_obj_t exc = vl_obj_from_ptr(nlr.ret_val);
            if (vl_obj_to_ptr<vl_obj_exception_t>(exc) == VL_STATE_VM(vl_reload_exception)) {
                vstr_clear(&line);
                return PYEXEC_RESULT_RELOAD;
            }
            tx("\r\n");
            vl_obj_print_exception(&vl_sys_stdout_print, exc);
            continue;
        }
        if (outcome == 0 || outcome == PYEXEC_RESULT_EXIT) {
            vstr_clear(&line);
            return outcome;
        }
        if (outcome == 2) {
            goto friendly_repl_reset;
        }
        // outcome 3: a new line
    }
}

// ---- input() and __repl_print__ ----------------------------------------------------------

namespace {

vl_obj_t builtin_input(size_t n_args, const vl_obj_t *args) {
    if (n_args == 1) {
        // The prompt is printed here rather than given to readline, since it may be any object and
        // is shown in its str form.
        vl_obj_print_helper(&vl_sys_stdout_print, args[0], PRINT_STR);
    }
    vstr_t line;
    vstr_init(&line, 16);
    if (serial_direct_stdin()) {
        // Direct mode: a line of the process's stdin, without its line feed; the end of
        // the input on an empty line is EOFError.
        int c;
        // Tells an empty line from the end of input: a lone line feed sets it and yields an empty
        // string, whereas no byte at all raises EOFError. A last line without a line feed is still
        // returned.
        bool any = false;
        while ((c = serial_direct_read_byte()) >= 0) {
            any = true;
            if (c == '\n') {
                break;
            }
            vstr_add_byte(&line, uint8_t(c));
        }
        if (!any) {
            vstr_clear(&line);
            vl_raise_obj(vl_obj_from_ptr(&vl_type_EOFError));
        }
        vl_obj_t s = vl_obj_new_str(line.buf, line.len);
        vstr_clear(&line);
        return s;
    }
    const int ret = readline(&line, "");
    if (ret == CHAR_CTRL_C) {
        vl_raise_obj(vl_obj_from_ptr(&vl_type_KeyboardInterrupt));
    }
    if (vstr_len(&line) == 0 && ret == CHAR_CTRL_D) {
        vl_raise_obj(vl_obj_from_ptr(&vl_type_EOFError));
    }
    vl_obj_t s = vl_obj_new_str(line.buf, line.len);
    vstr_clear(&line);
    return s;
}

vl_obj_t builtin_repl_print(vl_obj_t o) {
    // None prints nothing and leaves the previous _ in place. Printing comes before storing, so a
    // value whose repr raises does not replace _ either.
    if (o != vl_const_none) {
        vl_obj_print_helper(&vl_sys_stdout_print, o, PRINT_REPR);
        vl_print_str(&vl_sys_stdout_print, "\n");
        // The value is kept as builtins._ (through the module's attribute store, which
        // keeps it in the builtins override dict).
        vl_obj_t builtins = vl_module_get_builtin(VL_QSTR_builtins, false);
        if (builtins != VL_OBJ_NULL) {
            vl_store_attr(builtins, VL_QSTR__, o);
        }
    }
    return vl_const_none;
}

} // namespace

VL_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(vl_builtin_input_obj, 0, 1, builtin_input);
VL_DEFINE_CONST_FUN_OBJ_1(vl_builtin___repl_print___obj, builtin_repl_print);
