// Direct mode: one interpreter instance over the outer heap, like a VM instance of the run
// cycle, running one file (read from the host's file system) or one text. The host's
// current directory is mounted as the root file system ("/"). The program's output goes
// to the process's stdout as written (no LF to CR LF).
#include "ports/zephyr-br/host/direct.h"
#include "ports/zephyr-br/host/options.h"
#include "ports/zephyr-br/host/vfs_host.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "hostos/hostos.h"
#include "ports/zephyr-br/supervisor/port_config.h"
#include "py/compile.h"
#include "py/gc.h"
#include "py/lexer.h"
#include "py/objexcept.h"
#include "py/objint.h"
#include "py/parse.h"
#include "py/pystack.h"
#include "py/runtime_ops.h"
#include "supervisor/port.h"
#include "supervisor/shared/filesystem.h"
#include "supervisor/shared/serial.h"

namespace host_direct {

namespace {

#if defined(__SANITIZE_ADDRESS__)
// Sanitizer frames are several times larger, and a raise needs room of its own.
constexpr size_t kMainStackBytes = sizeof(void *) == 4 ? 192 * 1024 : 384 * 1024;
constexpr size_t kStackReserve = 32 * 1024;
#else
constexpr size_t kMainStackBytes = sizeof(void *) == 4 ? 48 * 1024 : 96 * 1024;
constexpr size_t kStackReserve = 1024;
#endif
// The board's defaults for a VM instance, in 32-bit words: the 64-bit build's handles and
// frames are twice as large, so it gets twice the bytes for the same programs.
constexpr size_t kDefaultHeap = 8192 * (sizeof(void *) / 4);
constexpr size_t kDefaultPystack = 2048 * (sizeof(void *) / 4);

struct run_request_t {
    const char *file;   // null with -c
    const char *text;   // the program text (file contents or -c TEXT)
    size_t text_len;
    int n_args;         // sys.argv entries
    char **args;
    size_t heap_bytes;
    size_t pystack_bytes;
    bool drive; // --drive: a fresh internal drive in memory at "/" instead of the host directory
    int status;
};

bool parse_size(const char *text, size_t *out) {
    return host_options::parse_size(text, 256, out);
}

// The exit status for an exception that ended the program.
int exit_status_for(vl_obj_t exc) {
    if (vl_obj_exception_match(exc, &vl_type_SystemExit)) {
        vl_obj_t code = vl_obj_exception_get_value(exc);
        if (code == vl_const_none) {
            return 0;
        }
        vl_int_t v;
        if (vl_obj_get_int_maybe(code, &v)) {
            return int(v & 0xff);
        }
        // Any other value is printed and the status is 1.
        vl_obj_print_helper(&vl_sys_stdout_print, code, PRINT_STR);
        vl_print_str(&vl_sys_stdout_print, "\n");
        return 1;
    }
    vl_obj_print_exception(&vl_sys_stdout_print, exc);
    return 1;
}

int run_program(void *arg) {
    run_request_t *req = static_cast<run_request_t *>(arg);
    port_heap_init();
    // The native-stack check leaves 1024 bytes of the thread's stack in reserve (more in
    // sanitizer builds).
    vl_stack_ctrl_init();
    const uintptr_t stack_top = port_stack_get_top();
    const uintptr_t stack_bottom = port_stack_get_limit();
    vl_stack_set_top(reinterpret_cast<void *>(stack_top));
    vl_stack_set_limit(size_t(stack_top - stack_bottom) - kStackReserve);

    void *pystack = port_malloc(req->pystack_bytes, false);
    void *heap = port_malloc(req->heap_bytes, false);
    if (pystack == nullptr || heap == nullptr) {
        fprintf(stderr, "brindle: not enough RAM for the heap and the frame stack\n");
        return 1;
    }
    vl_pystack_init(pystack, static_cast<char *>(pystack) + req->pystack_bytes);
    gc_init(heap, static_cast<char *>(heap) + req->heap_bytes);

    volatile int status = 0;
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        vl_init();
        if (req->drive) {
            // The board's internal drive, made afresh in memory (first-boot contents).
            if (!filesystem_init(true, false)) {
                fprintf(stderr, "brindle: the internal drive could not be made\n");
            }
        } else {
            // The host's current directory is the root file system: open, os and imports
            // see it (and nothing outside it).
            vl_vfs_host_mount_root(vl_vfs_host_new("."));
        }
        // sys.path: "", "/", "/lib"; sys.argv: the file and its arguments.
        vl_obj_t path = VL_STATE_VM(sys_mutable)[0];
        vl_obj_list_append(path, vl_obj_new_qstr(VL_QSTR__slash_));
        vl_obj_list_append(path, vl_obj_new_str("/lib", 4));
        vl_obj_t argv = VL_STATE_VM(vl_sys_argv_obj);
        const char *name = req->file != nullptr ? req->file : "-c";
        vl_obj_list_append(argv, vl_obj_new_str(name, strlen(name)));
        for (int i = 0; i < req->n_args; i++) {
            vl_obj_list_append(argv, vl_obj_new_str(req->args[i], strlen(req->args[i])));
        }
        const qstr source = req->file != nullptr ? qstr_from_str(req->file) : qstr(VL_QSTR__lt_string_gt_);
        vl_lexer_t *lex = vl_lexer_new_from_str_len(source, req->text, req->text_len, 0);
        vl_parse_tree_t tree = vl_parse(lex, VL_PARSE_FILE_INPUT);
        vl_obj_t module_fun = vl_compile(&tree, source, false);
        vl_call_function_0(module_fun);
        nlr_pop();
    } else {
        vl_obj_t exc = vl_obj_from_ptr(nlr.ret_val);
        nlr_buf_t nlr2;
        if (nlr_push(&nlr2) == 0) {
            status = exit_status_for(exc);
            nlr_pop();
        } else {
            status = 1;
        }
    }
    vl_deinit();
    gc_deinit();
    port_free(heap);
    port_free(pystack);
    fflush(stdout);
    return status;
}

bool read_file(const char *path, std::vector<char> *out) {
    FILE *f = fopen(path, "rb");
    if (f == nullptr) {
        return false;
    }
    char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) {
        out->insert(out->end(), buf, buf + n);
    }
    bool ok = !ferror(f);
    fclose(f);
    return ok;
}

} // namespace

const char *usage_text() {
    return "Direct mode (runs one Python program and exits with its result):\n"
           "  brindle --run FILE [ARG...]\n"
           "  brindle run [--heap BYTES] [--pystack BYTES] [--ram BYTES] [--log FILE]\n"
           "              [--drive] (FILE | -c TEXT) [ARG...]\n"
           "                     the program's output goes to stdout unchanged, an uncaught\n"
           "                     exception's traceback too; the exit status is 0, 1 after an\n"
           "                     uncaught exception, or the SystemExit code. The heap starts at\n"
           "                     --heap bytes (default 8192, twice that on 64-bit hosts) and\n"
           "                     grows from the outer heap (--ram, default the board's); the\n"
           "                     frame stack is --pystack bytes (default 2048, twice that on\n"
           "                     64-bit hosts); diagnostics go to --log FILE. The current\n"
           "                     directory is the root file system (\"/\"; nothing outside it\n"
           "                     can be reached); with --drive it is a fresh internal drive in\n"
           "                     memory instead (the board's first-boot contents)\n";
}

int main(int argc, char **argv, int first) {
    run_request_t req = {};
    req.heap_bytes = kDefaultHeap;
    req.pystack_bytes = kDefaultPystack;
    port_config_t config = port_default_config();
    int i = first + 1;
    const char *text = nullptr;
    const char *log_path = nullptr;
    for (; i < argc; i++) {
        const char *a = argv[i];
        if ((strcmp(a, "--heap") == 0 || strcmp(a, "--pystack") == 0 || strcmp(a, "--ram") == 0) && i + 1 < argc) {
            size_t *dst = a[2] == 'h' ? &req.heap_bytes : a[2] == 'p' ? &req.pystack_bytes : &config.ram_bytes;
            if (!parse_size(argv[i + 1], dst)) {
                fprintf(stderr, "brindle: %s needs a size in bytes, not '%s'\n", a, argv[i + 1]);
                return 2;
            }
            i++;
        } else if (strcmp(a, "--drive") == 0) {
            req.drive = true;
        } else if (strcmp(a, "--log") == 0 && i + 1 < argc) {
            log_path = argv[++i];
        } else if (strcmp(a, "-c") == 0 && i + 1 < argc) {
            text = argv[i + 1];
            i += 2;
            break;
        } else {
            break;
        }
    }
    std::vector<char> contents;
    if (text != nullptr) {
        req.text = text;
        req.text_len = strlen(text);
    } else {
        if (i >= argc) {
            fputs(usage_text(), stderr);
            return 2;
        }
        req.file = argv[i++];
        if (!read_file(req.file, &contents)) {
            fprintf(stderr, "brindle: can't open file '%s': %s\n", req.file, strerror(errno));
            return 2;
        }
        req.text = contents.empty() ? "" : contents.data();
        req.text_len = contents.size();
    }
    req.n_args = argc - i;
    req.args = argv + i;
    // Diagnostics go to the log file given with --log, else nowhere.
    hostos::open_log(log_path != nullptr ? log_path : "/dev/null");
    port_configure(config);
    serial_set_direct_stdout(true);
    return hostos::run_on_main_thread(run_program, &req, kMainStackBytes);
}

} // namespace host_direct
