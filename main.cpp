// The firmware's main function and its run cycle: boot.py once, then for ever the user
// program, the "Press any key" wait and the REPL, each in a VM instance of its own.
#include "main.h"

#include <atomic>
#include <cstring>
#include <unistd.h>

#include "extmod/vfs.h"
#include "extmod/vfs_fat.h"
#include "hostos/hostos.h"
#include "lib/fat/ff.h"
#include "ports/zephyr-br/supervisor/usb_disk.h"
#include "py/gc.h"
#include "py/objexcept.h"
#include "py/print.h"
#include "py/pystack.h"
#include "py/runtime.h"
#include "py/runtime_ops.h"
#include "py/vlstate.h"
#include "shared-module/os/__init__.h"
#include "shared/readline/readline.h"
#include "shared/runtime/pyexec.h"
#include "supervisor/port.h"
#include "supervisor/shared/background_callback.h"
#include "supervisor/shared/filesystem.h"
#include "supervisor/shared/host_control.h"
#include "supervisor/shared/reload.h"
#include "supervisor/shared/serial.h"
#include "supervisor/shared/settings.h"
#include "supervisor/shared/status_bar.h"
#include "supervisor/shared/tick.h"
#include "supervisor/shared/workflow.h"

// Takes the board from power-up through its life, building a VM with start_vl for each stage and
// taking it down with cleanup_after_vm. brindle_main alternates between run_code_py and run_repl,
// steered by skip_repl and the REPL's exit code. The outcome of a file run passes through
// _exec_result, whose exception lives in the VM heap and so must be turned into text before that
// heap is freed. Data that outlasts a VM, such as the traceback text and the next-code record, is
// held in port memory. Host requests arrive through atomic flags and a queued callback.
supervisor_next_code_info_t *next_code_configuration = nullptr;
// Port memory owned by store_traceback, which replaces it after boot.py and after each program
// run; a REPL session leaves it alone.
char *prev_traceback_string = nullptr;

namespace {

// ---- Host control: stopping and resetting the virtual board ----------------------------

std::atomic<bool> g_quit{false};
// Chooses the ending in host_stop: reset when set, process exit otherwise.
std::atomic<bool> g_reset{false};
// One static record serves both quit and reset, so queueing a stop needs no allocation.
background_callback_t host_stop_cb;

// On the main thread, at the next background run: the board stops in order (the drive is
// flushed, the terminal restored) wherever it was, also inside a busy program.
void host_stop(void *) {
    // USB stops before the flush, and the flush comes before the branch, so a reset and an exit
    // both write the drive out.
    usb_stop();
    filesystem_flush();
    if (g_reset.load(std::memory_order_acquire)) {
        reset_cpu();
    }
    hostos::run_shutdown_hooks();
    hostos::printk("brindle stopped\n");
    hostos::close_log();
    // _exit skips atexit handlers and static destructors, so the hooks and the log had to be dealt
    // with by the calls above.
    _exit(0);
}

void queue_host_stop() {
    background_callback_add(&host_stop_cb, host_stop, nullptr);
}

// ---- Run-cycle state ---------------------------------------------------------------------

pyexec_result_t _exec_result = {0, VL_OBJ_NULL, 0, ""};
// Null when nothing is executing; supervisor_execution_status then reports the last result
// instead.
const char *_current_executing_filename = nullptr;
void *_heap = nullptr;
void *_pystack = nullptr;
bool _vm_is_running = false;

const char *const boot_py_filenames[] = {"boot.py", "boot.txt"};
// Order is priority: with both code.txt and main.py on the drive, code.txt runs.
const char *const supported_filenames[] = {"code.txt", "code.py", "main.py", "main.txt"};
const char *const double_extension_filenames[] = {"code.txt.py", "code.py.txt", "code.txt.txt", "code.py.py",
                                                  "main.txt.py", "main.py.txt", "main.txt.txt", "main.py.py"};
const char *const repl_filenames[] = {"repl.py"};

#if defined(__SANITIZE_ADDRESS__)
// Address sanitizer enlarges stack frames, so C code needs much more room beyond the Python stack
// limit.
constexpr size_t kStackReserve = 32 * 1024;
#else
constexpr size_t kStackReserve = 1024;
#endif

// ---- Collection roots --------------------------------------------------------------------

void board_gc_roots() {
    // The mount table's head, scanned with the three words after it (the interned-string
    // chunk being filled and its sizes).
    gc_collect_root(reinterpret_cast<void **>(&VL_STATE_VM(vfs_mount_table)), 4);
    background_callback_gc_collect();
}

// ---- VM instances ------------------------------------------------------------------------

void *allocate_memory(safe_mode_t safe_mode, const char *env_key, size_t default_size, size_t *final_size) {
    *final_size = default_size;
    // Safe mode ignores the configured size, so a bad setting cannot keep the board from starting
    // a VM.
    if (safe_mode == SAFE_MODE_NONE) {
        int32_t size = 0;
        if (settings_get_int(env_key, &size) == SETTINGS_OK && size > 0) {
            *final_size = size_t(size);
        }
    }
    // If the configured size cannot be had, the default is tried, and *final_size is set to match
    // what was really allocated.
    void *ptr = port_malloc(*final_size, false);
    if (ptr == nullptr) {
        ptr = port_malloc(default_size, false);
        *final_size = default_size;
    }
    if (ptr == nullptr) {
        reset_into_safe_mode(SAFE_MODE_NO_HEAP);
    }
    return ptr;
}

// Counts what a printer is given.
void count_strn(void *data, const char *str, size_t len) {
    (void)str;
    *static_cast<size_t *>(data) += len;
}

// cap counts text only; store_traceback allocates one byte more for the terminator.
struct fixed_buf_t {
    char *buf;
    size_t len;
    size_t cap;
};

// Drops whatever does not fit, so a second printing longer than the first cannot run past the
// buffer.
void fixed_strn(void *data, const char *str, size_t len) {
    fixed_buf_t *b = static_cast<fixed_buf_t *>(data);
    const size_t room = b->cap - b->len;
    const size_t n = len < room ? len : room;
    memcpy(b->buf + b->len, str, n);
    b->len += n;
}

// The stored traceback text: the new text is complete before the old one is freed, so a
// program's exception may quote get_previous_traceback() itself.
void store_traceback(vl_obj_t exception) {
    char *old = prev_traceback_string;
    // Volatile because it is assigned after nlr_push and read on the error path, where a
    // non-volatile local could have lost its value in the jump.
    char *volatile fresh = nullptr;
    // No exception and the reload exception both leave fresh null, which clears the stored
    // traceback.
    if (exception != VL_OBJ_NULL &&
        vl_obj_to_ptr<vl_obj_exception_t>(exception) != VL_STATE_VM(vl_reload_exception)) {
        nlr_buf_t nlr;
        if (nlr_push(&nlr) == 0) {
            // The exception is printed twice: once to count its bytes, once into a buffer of
            // exactly that size.
            size_t count = 0;
            vl_print_t counter = {&count, count_strn};
            vl_obj_print_exception(&counter, exception);
            fresh = static_cast<char *>(port_malloc(count + 1, false));
            if (fresh != nullptr) {
                fixed_buf_t fb = {fresh, 0, count};
                vl_print_t printer = {&fb, fixed_strn};
                vl_obj_print_exception(&printer, exception);
                fresh[fb.len] = '\0';
            }
            nlr_pop();
        } else {
            // Printing failed (no memory): no traceback is kept.
            port_free(fresh);
            fresh = nullptr;
        }
    }
    // The pointer changes before the old text is freed, so it does not refer to freed memory in
    // between.
    prev_traceback_string = fresh;
    port_free(old);
}

// Must run while the heap still exists, because the mounts it removes have objects there.
void stop_vl() {
    _vm_is_running = false;
    vl_vfs_unmount_heap_mounts();
}

// Runs the first existing file of the list; false when none exists.
bool maybe_run_list(const char *const *filenames, size_t n_filenames) {
    // Cleared before the search, so a list with no existing file leaves return code 0, which
    // run_code_py treats as success.
    _exec_result.return_code = 0;
    _exec_result.exception = VL_OBJ_NULL;
    _exec_result.exception_line = 0;
    const char *found = nullptr;
    for (size_t i = 0; i < n_filenames; i++) {
        if (vl_vfs_import_stat(filenames[i]) == VL_IMPORT_STAT_FILE) {
            found = filenames[i];
            break;
        }
    }
    _current_executing_filename = found;
    if (found == nullptr) {
        return false;
    }
    // Erases the current terminal line and returns the cursor to its start, so the heading does
    // not land behind a half-written line.
    serial_write("\x1b[2K\x1b[0G");
    vl_hal_stdout_tx_str(found);
    serial_write_compressed(VL_ERROR_TEXT(" output:\n"));
    supervisor_status_bar_update();
    pyexec_file(found, &_exec_result);
    // Cleared before the status bar update so that the bar shows the result and not a file still
    // running.
    _current_executing_filename = nullptr;
    supervisor_status_bar_update();
    return true;
}

void print_code_py_status_message(safe_mode_t safe_mode) {
    serial_write("\x1b[2K\x1b[0G");
    if (autoreload_is_enabled()) {
        serial_write_compressed(
            VL_ERROR_TEXT("Auto-reload is on. Simply save files over USB to run them or enter REPL to disable.\n"));
    } else {
        serial_write_compressed(VL_ERROR_TEXT("Auto-reload is off.\n"));
    }
    if (safe_mode != SAFE_MODE_NONE) {
        serial_write_compressed(VL_ERROR_TEXT("Running in safe mode! Not running saved code.\n"));
    }
}

// ---- boot.py -----------------------------------------------------------------------------

// Whether /boot_out.txt already holds exactly the captured text.
bool boot_output_unchanged(FATFS *fs, const vstr_t *text) {
    FIL file;
    if (f_open(fs, &file, "/boot_out.txt", FA_READ) != FR_OK) {
        return false;
    }
    bool same = false;
    // Asking for one byte more than the text exposes a longer file: with 120 bytes of text and a
    // 150-byte file, 121 are read and the lengths differ.
    const size_t want = text->len + 1;
    char *buf = static_cast<char *>(m_malloc_maybe(want));
    // If the buffer cannot be had, the answer is false and the file is simply written again.
    if (buf != nullptr) {
        UINT got = 0;
        if (f_read(&file, buf, UINT(want), &got) == FR_OK && got == text->len && memcmp(buf, text->buf, got) == 0) {
            same = true;
        }
        m_free(buf);
    }
    f_close(&file);
    return same;
}

void write_boot_output(FATFS *fs, const vstr_t *text) {
    // An unchanged file costs neither the one-second delay nor a write to the drive.
    if (boot_output_unchanged(fs, text)) {
        return;
    }
    // A moment for the computer's view of the drive to settle before it changes.
    vl_hal_delay_ms(1000);
    FIL file;
    if (f_open(fs, &file, "/boot_out.txt", FA_WRITE | FA_CREATE_ALWAYS) == FR_OK) {
        UINT written = 0;
        f_write(&file, text->buf, UINT(text->len), &written);
        f_close(&file);
    }
    filesystem_flush();
}

void run_boot_py(safe_mode_t safe_mode) {
    // start_vl would need the very memory whose lack led to this mode.
    if (safe_mode == SAFE_MODE_NO_HEAP) {
        return;
    }
    // Even when boot.py may not run, the VM is started and torn down below; only the file run and
    // its output are skipped.
    const bool ok_to_run =
        filesystem_present() && safe_mode == SAFE_MODE_NONE && VL_STATE_VM(vfs_mount_table) != nullptr;
    start_vl(safe_mode);
    // The USB channels boot.py may choose (usb_cdc.enable) start from their defaults.
    usb_set_defaults();
    if (ok_to_run) {
        supervisor_status_bar_suspend();
        // Static, so the captured text takes no room on the stack or in the VM heap.
        static char boot_buf[SERIAL_BOOT_OUTPUT_MAX];
        vstr_t boot_text;
        vstr_init_fixed_buf(&boot_text, sizeof boot_buf, boot_buf);
        boot_output = &boot_text;
        fs_user_mount_t *vfs = filesystem_brindle();
        // Lets the firmware write boot_out.txt whatever protection applies; it is withdrawn once
        // the file has been dealt with.
        filesystem_set_ignore_write_protection(&vfs->blockdev, true);

        vl_printf(&vl_sys_stdout_print, "%s\nBoard ID:%s\n", pyexec_banner(), pyexec_board_id());
        // Zero-filled first, so all 32 bytes print as 64 hex digits even if the device supplies
        // fewer.
        uint8_t uid[32] = {};
        hostos::hwinfo_get_device_id(uid, sizeof uid);
        serial_write_compressed(VL_ERROR_TEXT("UID:"));
        for (size_t i = 0; i < sizeof uid; i++) {
            vl_cprintf(&vl_sys_stdout_print, VL_ERROR_TEXT("%02X"), uid[i]);
        }
        vl_printf(&vl_sys_stdout_print, "\n");

        maybe_run_list(boot_py_filenames, 2);
        // Capture ends before the file is written, so later output cannot alter the text being
        // saved.
        boot_output = nullptr;
        supervisor_status_bar_resume();

        nlr_buf_t nlr;
        // An exception raised while saving is dropped here, so the protection is restored and
        // booting goes on.
        if (nlr_push(&nlr) == 0) {
            write_boot_output(&vfs->fatfs, &boot_text);
            nlr_pop();
        }
        filesystem_set_ignore_write_protection(&vfs->blockdev, false);
    }
    // Turns a boot.py exception into the stored traceback; the reference is then cleared because
    // its heap is gone.
    cleanup_after_vm(_exec_result.exception);
    _exec_result.exception = VL_OBJ_NULL;
}

// ---- The program -------------------------------------------------------------------------

bool run_code_py(safe_mode_t safe_mode) {
    bool serial_connected_at_start = serial_connected();
    bool printed_safe_mode_message = false;
    bool printed_press_any_key = false;
    uint8_t next_code_options = 0;
    // Collects the reasons for which a next-code record may survive this round; the outcome of the
    // run adds one more.
    uint8_t next_code_stickiness_situation = SUPERVISOR_NEXT_CODE_OPT_NEWLY_SET;
    bool skip_repl = false;
    bool skip_wait = false;

    if (serial_connected_at_start) {
        serial_write("\r\n");
        print_code_py_status_message(safe_mode);
        print_safe_mode_message(safe_mode);
        printed_safe_mode_message = true;
    }

    bool run = safe_mode == SAFE_MODE_NONE;
    if (run) {
        // Flushing comes before the pending test, so a reload that the flush itself causes is
        // noticed too.
        filesystem_flush();
        if (autoreload_pending()) {
            run = false; // a file was just written: wait for the writes to settle
        }
    }
    if (run) {
        start_vl(safe_mode);
        bool found_main = false;
        if (next_code_configuration != nullptr) {
            // Cleared before the run, so a record the program sets during it still carries the
            // flag and survives the test at the end.
            next_code_configuration->options &= uint8_t(~SUPERVISOR_NEXT_CODE_OPT_NEWLY_SET);
            next_code_options = next_code_configuration->options;
            const char *filename = next_code_configuration->filename;
            if (filename[0] != '\0') {
                if (next_code_configuration->working_directory != nullptr) {
                    // A working directory that cannot be entered is ignored, and the file is still
                    // tried.
                    nlr_buf_t nlr;
                    if (nlr_push(&nlr) == 0) {
                        common_hal_os_chdir(next_code_configuration->working_directory);
                        nlr_pop();
                    }
                }
                const char *one[] = {filename};
                found_main = maybe_run_list(one, 1);
                if (!found_main) {
                    serial_write(filename);
                    serial_write_compressed(VL_ERROR_TEXT(" not found.\n"));
                }
            }
        }
        if (!found_main) {
            // Also the fallback when the configured file is missing. The double-extension names
            // are tried last and only they bring a warning.
            found_main = maybe_run_list(supported_filenames, 4);
            if (!found_main) {
                found_main = maybe_run_list(double_extension_filenames, 8);
                if (found_main) {
                    serial_write_compressed(VL_ERROR_TEXT("WARNING: Your code filename has two extensions\n"));
                }
            }
        }
        const int rc = _exec_result.return_code;
        if ((rc & PYEXEC_RESULT_RELOAD) && get_run_reason() == RUN_REASON_AUTO_RELOAD) {
            serial_write_compressed(VL_ERROR_TEXT("\nCode stopped by auto-reload. Reloading soon.\n"));
        } else {
            serial_write_compressed(VL_ERROR_TEXT("\nCode done running.\n"));
        }
        // Already false while the traceback is stored and the drive flushed, not just once stop_vl
        // is reached.
        _vm_is_running = false;
        cleanup_after_vm(_exec_result.exception);
        // supervisor_execution_status would otherwise look up the type of an object in the freed
        // heap; with null it reports Done.
        _exec_result.exception = VL_OBJ_NULL;

        if (rc & PYEXEC_RESULT_RELOAD) {
            next_code_stickiness_situation |= SUPERVISOR_NEXT_CODE_OPT_STICKY_ON_RELOAD;
            // An auto-reload goes through the wait loop so that further file writes can settle;
            // other reloads skip both the wait and the REPL and restart at once.
            skip_repl = get_run_reason() != RUN_REASON_AUTO_RELOAD;
            skip_wait = skip_repl;
        } else if (rc == 0) {
            next_code_stickiness_situation |= SUPERVISOR_NEXT_CODE_OPT_STICKY_ON_SUCCESS;
            // Without the reload option the code falls into the wait loop; with it the program
            // runs again immediately.
            skip_repl = (next_code_options & SUPERVISOR_NEXT_CODE_OPT_RELOAD_ON_SUCCESS) != 0;
            skip_wait = skip_repl;
        } else {
            next_code_stickiness_situation |= SUPERVISOR_NEXT_CODE_OPT_STICKY_ON_ERROR;
            skip_repl = (next_code_options & SUPERVISOR_NEXT_CODE_OPT_RELOAD_ON_ERROR) != 0;
            skip_wait = skip_repl;
        }
        // Overrides the choices above: an exit request goes straight to the REPL without waiting
        // for a key.
        if (rc & PYEXEC_RESULT_EXIT) {
            skip_repl = false;
            skip_wait = true;
        }
    }

    if (!skip_wait) {
        uint32_t time_to_epaper_refresh = 1;
        // Ends in one of three ways: reload deadline or Ctrl-D, both of which run the program
        // again, or another key, which opens the REPL.
        for (;;) {
            background_callback_run_all();
            if (autoreload_ready()) {
                next_code_stickiness_situation |= SUPERVISOR_NEXT_CODE_OPT_STICKY_ON_RELOAD;
                autoreload_reset();
                skip_repl = true;
                break;
            }
            // Input is left unread while a reload is pending, so a key typed then does not prevent
            // the reload.
            if (serial_connected() && serial_bytes_available() > 0 && !autoreload_pending()) {
                const int c = serial_read();
                if (c == CHAR_CTRL_D) {
                    set_run_reason(RUN_REASON_REPL_RELOAD);
                    skip_repl = true;
                    break;
                }
                if (c >= 0) {
                    skip_repl = false;
                    break;
                }
            }
            if (!printed_press_any_key && serial_connected() && !autoreload_pending()) {
                // A console that was absent at the start has not seen the status lines, so they
                // come before the prompt.
                if (!serial_connected_at_start) {
                    print_code_py_status_message(safe_mode);
                }
                if (!printed_safe_mode_message) {
                    print_safe_mode_message(safe_mode);
                }
                serial_write("\r\n");
                serial_write_compressed(VL_ERROR_TEXT("Press any key to enter the REPL. Use CTRL-D to reload.\n"));
                printed_press_any_key = true;
                printed_safe_mode_message = true;
            }
            if (!serial_connected()) {
                // A console that reconnects gets the status and prompt again, but the safe mode
                // explanation is not repeated once printed.
                printed_press_any_key = false;
                serial_connected_at_start = false;
            }
            // No e-paper display asks for a refresh on this board.
            time_to_epaper_refresh = 0;
            // Idle until a byte, a queued callback or the reload deadline: with nothing
            // to wait for there is no deadline at all, so an idle board uses no CPU.
            if (autoreload_pending()) {
                // Converts milliseconds to 1024 ticks per second. The division rounds down, so one
                // tick is added to avoid waking early: 500 ms gives 512 + 1 = 513.
                port_interrupt_after_ticks(autoreload_ms_until_ready() * 1024 / 1000 + 1);
            } else if (time_to_epaper_refresh > 0) {
                port_interrupt_after_ticks(time_to_epaper_refresh);
            }
            // A callback queued since the top of the loop must run first; going idle here could
            // leave it waiting.
            if (!background_callback_pending()) {
                port_idle_until_interrupt();
            }
        }
    }

    // Options and outcome must share a bit for the record to survive. After a failed run, for
    // example, one that is sticky only on success is freed.
    if (next_code_configuration != nullptr && (next_code_configuration->options & next_code_stickiness_situation) == 0) {
        port_free(next_code_configuration);
        next_code_configuration = nullptr;
    }
    return skip_repl;
}

// ---- The REPL ----------------------------------------------------------------------------

int run_repl(safe_mode_t safe_mode) {
    filesystem_flush();
    start_vl(safe_mode);
    // Stays suspended for the whole session, including repl.py, so saving a file does not
    // interrupt it; the resume follows the VM's teardown.
    autoreload_suspend(AUTORELOAD_SUSPEND_REPL);
    if (safe_mode == SAFE_MODE_NONE) {
        maybe_run_list(repl_filenames, 1);
    }
    int exit_code;
    if (pyexec_mode_kind == PYEXEC_MODE_RAW_REPL) {
        // Raw mode is meant for programs reading the serial stream, so status bar output must stay
        // out of it.
        supervisor_status_bar_suspend();
        exit_code = pyexec_raw_repl();
        supervisor_status_bar_resume();
    } else {
        _current_executing_filename = "REPL";
        supervisor_status_bar_update();
        exit_code = pyexec_friendly_repl();
        _current_executing_filename = nullptr;
        supervisor_status_bar_update();
    }
    // The sentinel tells cleanup to keep the stored traceback, so the last program error can still
    // be queried after a REPL session.
    cleanup_after_vm(VL_OBJ_SENTINEL);
    autoreload_resume(AUTORELOAD_SUSPEND_REPL);
    return exit_code;
}

} // namespace

// ---- Host control ------------------------------------------------------------------------

bool supervisor_host_quit_requested() {
    return g_quit.load(std::memory_order_acquire);
}

void supervisor_host_request_quit() {
    g_quit.store(true, std::memory_order_release);
    queue_host_stop();
}

bool supervisor_host_reset_requested() {
    return g_reset.load(std::memory_order_acquire);
}

void supervisor_host_request_reset() {
    // Stored before the callback is queued, so host_stop sees it and resets the board instead of
    // exiting.
    g_reset.store(true, std::memory_order_release);
    g_quit.store(true, std::memory_order_release);
    queue_host_stop();
}

// ---- Interfaces of the run cycle ----------------------------------------------------------

bool vm_is_running() {
    return _vm_is_running;
}

// Accepts objects from either allocator; None is a constant object and must not be freed.
void brindle_free_obj(vl_obj_t obj) {
    if (obj == vl_const_none) {
        return;
    }
    void *ptr = vl_obj_to_ptr<void>(obj);
    // The allocation test comes first, so the address is compared with the heap only when
    // allocation is possible.
    if (gc_alloc_possible() && gc_ptr_on_heap(ptr)) {
        gc_free(ptr);
    } else {
        port_free(ptr);
    }
}

// Reports the running file, else an error as line, file and type, else Done. The error form needs
// a live exception, so it appears only between the end of a run and its cleanup.
void supervisor_execution_status() {
    if (_current_executing_filename != nullptr) {
        serial_write(_current_executing_filename);
        return;
    }
    const int rc = _exec_result.return_code;
    if ((rc == 1 || rc == 130) && _exec_result.exception_line > 0 && _exec_result.exception != VL_OBJ_NULL) {
        vl_printf(&vl_sys_stdout_print, "%d@%s %q", int(_exec_result.exception_line), _exec_result.exception_filename,
                  vl_obj_get_type_qstr(_exec_result.exception));
        return;
    }
    serial_write_compressed(VL_ERROR_TEXT("Done"));
}

// Builds a VM from nothing; each call must be paired with cleanup_after_vm, which frees both
// memory areas. The steps depend on each other: memory, then collector, then runtime, then the sys
// lists that need the heap.
void start_vl(safe_mode_t safe_mode) {
    supervisor_workflow_reset();
    vl_stack_ctrl_init();
    const uintptr_t stack_bottom = port_stack_get_limit();
    const uintptr_t stack_top = port_stack_get_top();
    vl_stack_set_top(reinterpret_cast<void *>(stack_top));
    // The reserve leaves C code some stack to raise the error after the limit is hit: a 64 KiB
    // stack with 1024 reserved gives a limit of 64512.
    vl_stack_set_limit(size_t(stack_top - stack_bottom) - kStackReserve);

    filesystem_flush();
    readline_init0();

    size_t pystack_size = 0;
    // This and the heap come from port memory. allocate_memory resets the board if even the
    // default fails, so the result is used unchecked.
    _pystack = allocate_memory(safe_mode, "BRINDLE_PYSTACK_SIZE", 2048, &pystack_size);
    vl_pystack_init(_pystack, static_cast<char *>(_pystack) + pystack_size);
    size_t heap_size = 0;
    _heap = allocate_memory(safe_mode, "BRINDLE_HEAP_START_SIZE", 8192, &heap_size);
    gc_init(_heap, static_cast<char *>(_heap) + heap_size);
    gc_set_board_roots_hook(board_gc_roots);

    vl_init();
    reload_forget_request();
    // sys.path: "", "/", "/lib"; sys.argv: empty.
    vl_obj_t path_items[3] = {vl_obj_new_qstr(VL_QSTR_), vl_obj_new_qstr(VL_QSTR__slash_),
                              vl_obj_new_qstr(qstr_from_str("/lib"))};
    VL_STATE_VM(sys_mutable)[0] = vl_obj_new_list(3, path_items);
    VL_STATE_VM(vl_sys_argv_obj) = vl_obj_new_list(0, nullptr);
    // Exceptions need a jump target, and at this point no Python code is running to provide one.
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        common_hal_os_chdir("/");
        nlr_pop();
    }
    // Set last, so others see a running VM only once it is complete.
    _vm_is_running = true;
}

// The order matters: the traceback is read from the heap, mounts and callbacks that may refer to
// it go next, and only then are the collector shut down and the memory freed.
void cleanup_after_vm(vl_obj_t exception) {
    if (exception != VL_OBJ_SENTINEL) {
        store_traceback(exception);
    }
    filesystem_flush();
    stop_vl();
    background_callback_reset();
    qstr_reset();
    gc_deinit();
    port_free(_heap);
    // Nulled so that the pointers never name freed memory between one VM and the next.
    _heap = nullptr;
    port_free(_pystack);
    _pystack = nullptr;
    supervisor_workflow_reset();
}

int brindle_main() {
    set_safe_mode(port_init());
    // Comes before anything that uses port_malloc, such as the VM memory and the traceback text.
    port_heap_init();
    serial_early_init();
    vl_hal_stdout_tx_str("\x1b[2K\x1b[0G");
    // The wait for a manual safe mode request is skipped if the port already reported a reason,
    // which would otherwise be overwritten.
    if (get_safe_mode() == SAFE_MODE_NONE) {
        set_safe_mode(wait_for_safe_mode_reset());
    }
    supervisor_status_bar_init();
    // Mount the internal drive, making it on the first boot; without it the board can
    // only run in safe mode.
    if (!filesystem_init(get_safe_mode() == SAFE_MODE_NONE, false)) {
        set_safe_mode(SAFE_MODE_NO_BRINDLE);
    }
    vl_hal_stdout_tx_str("\x1b[2K\x1b[0G");
    set_run_reason(RUN_REASON_STARTUP);
    // Checked again because the drive setup may have switched to safe mode, where auto-reload
    // stays off.
    if (get_safe_mode() == SAFE_MODE_NONE) {
        autoreload_enable();
    }
    // The USB host may write the drive, Python may not (until boot.py remounts it).
    filesystem_set_internal_concurrent_write_protection(true);
    filesystem_set_internal_writable_by_usb(true);

    // Runs before the workflow starts and after write protection is in place, so boot.py can still
    // change the drive and USB settings.
    run_boot_py(get_safe_mode());

    supervisor_workflow_start();
    supervisor_status_bar_request_update(true);

    // Starting with the exit flag makes the first pass run the program, and simulate_reset keeps
    // that pass from announcing a soft reboot.
    int exit_code = PYEXEC_RESULT_EXIT;
    bool skip_repl = true;
    bool simulate_reset = true;
    for (;;) {
        if (exit_code & (PYEXEC_RESULT_EXIT | PYEXEC_RESULT_RELOAD)) {
            if (!simulate_reset) {
                serial_write_compressed(VL_ERROR_TEXT("soft reboot\n"));
            }
            simulate_reset = false;
            // In raw REPL mode the program is not run and the loop goes directly back to the REPL.
            if (pyexec_mode_kind == PYEXEC_MODE_FRIENDLY_REPL) {
                skip_repl = run_code_py(get_safe_mode());
            } else {
                skip_repl = false;
            }
        } else if (exit_code != 0) {
            // Reached only by a non-zero code with neither flag. Zero matches no branch and opens
            // another REPL without running the program.
            break;
        }
        if (skip_repl) {
            // exit_code keeps its flag here, so the next pass announces a soft reboot and runs the
            // program again.
            continue;
        }
        exit_code = run_repl(get_safe_mode());
        // Replaces the earlier reason, so a program started after a REPL session is not taken for
        // one started by power-up or auto-reload.
        set_run_reason(RUN_REASON_REPL_RELOAD);
        skip_repl = false;
    }
    vl_deinit();
    return 0;
}
