// Developer tool: compiles a Python file with the firmware's compiler and prints the
// code records (instructions, constants, line tables), or the compile error.
//
//   disasm [--hex] [--check] [--gc-stress] [--heap BYTES] [--repeat N] [--name NAME] FILE
//
// --hex shows each instruction's bytes; --name sets the source name printed (default: the
// file's base name); --repeat compiles N times and prints timing and heap figures instead
// of the listing (for benchmarks); --check only compiles; --gc-stress collects before every
// allocation. Exit status 0 on success, 1 on a compile error, 2 on a
// usage error.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "hostos/hostos.h"
#include "py/compile.h"
#include "py/disasm.h"
#include "py/emitglue.h"
#include "py/gc.h"
#include "py/lexer.h"
#include "py/misc.h"
#include "py/nlr.h"
#include "py/obj.h"
#include "py/objexcept.h"
#include "py/parse.h"
#include "py/pystack.h"
#include "py/runtime.h"
#include "py/runtime_ops.h"
#include "py/vlstate.h"
#include "supervisor/port.h"
#include "tools/common/tool_memory.h"

namespace {

struct options_t {
    unsigned flags = 0;
    size_t heap_bytes = 4 * 1024 * 1024;
    long repeat = 0;
    bool check = false;
    bool gc_stress = false;
    std::string name;
    std::string text;
    int status = 0;
};

void print_to_stdout(void *, const char *str, size_t len) {
    fwrite(str, 1, len, stdout);
}
const vl_print_t stdout_print = {nullptr, print_to_stdout};

// One parse and compile of the text; the listing when print is given.
void compile_once(const options_t *opt, qstr source, const vl_print_t *print) {
    vl_lexer_t *lex = vl_lexer_new_from_str_len(source, opt->text.data(), opt->text.size(), 0);
    vl_parse_tree_t tree = vl_parse(lex, VL_PARSE_FILE_INPUT);
    vl_module_context_t *ctx = vl_module_context_new(VL_STATE_VM(dict_main));
    vl_raw_code_t *rc = vl_compile_to_raw_code(&tree, source, false, ctx);
    if (print != nullptr) {
        vl_disasm_module(print, rc, &ctx->constants, opt->flags);
    }
}

int run(void *arg) {
    options_t *opt = static_cast<options_t *>(arg);
    tool_memory_t mem;
    if (!tool_memory_init(&mem, "disasm", opt->heap_bytes)) {
        return 2;
    }

    volatile int status = 0;
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        vl_init();
        gc_set_stress(opt->gc_stress);
        const qstr source = qstr_from_strn(opt->name.data(), opt->name.size());
        if (opt->repeat <= 0) {
            compile_once(opt, source, opt->check ? nullptr : &stdout_print);
        } else {
            // Warm-up, then the timed runs (with the collector working as on the board);
            // then one run with collection off for the heap it takes.
            compile_once(opt, source, nullptr);
            double total_s = 0;
            for (long i = 0; i < opt->repeat; i++) {
                auto t0 = std::chrono::steady_clock::now();
                compile_once(opt, source, nullptr);
                auto t1 = std::chrono::steady_clock::now();
                total_s += std::chrono::duration<double>(t1 - t0).count();
            }
            gc_collect();
            gc_info_t before;
            gc_info(&before);
            gc_set_auto_collect(false);
            compile_once(opt, source, nullptr);
            gc_set_auto_collect(true);
            gc_info_t after;
            gc_info(&after);
            size_t max_used = after.used;
            printf("runs %ld\nseconds_per_run %.6f\nheap_used_per_run %zu\n", opt->repeat,
                   total_s / double(opt->repeat), max_used - before.used);
        }
        nlr_pop();
    } else {
        vl_obj_print_exception(&stdout_print, vl_obj_from_ptr(nlr.ret_val));
        status = 1;
    }
    vl_deinit();
    gc_deinit();
    tool_memory_free(&mem);
    fflush(stdout);
    return status;
}

int usage() {
    fprintf(stderr, "usage: disasm [--hex] [--check] [--gc-stress] [--heap BYTES] [--repeat N] [--name NAME] FILE\n");
    return 2;
}

} // namespace

int main(int argc, char **argv) {
    options_t opt;
    const char *file = nullptr;
    for (int i = 1; i < argc; i++) {
        if (strcmp(argv[i], "--hex") == 0) {
            opt.flags |= VL_DISASM_HEX;
        } else if (strcmp(argv[i], "--gc-stress") == 0) {
            opt.gc_stress = true;
        } else if (strcmp(argv[i], "--check") == 0) {
            opt.check = true;
        } else if (strcmp(argv[i], "--heap") == 0 && i + 1 < argc) {
            opt.heap_bytes = size_t(strtoull(argv[++i], nullptr, 0));
            if (opt.heap_bytes < 4096) {
                return usage();
            }
        } else if (strcmp(argv[i], "--repeat") == 0 && i + 1 < argc) {
            opt.repeat = strtol(argv[++i], nullptr, 0);
        } else if (strcmp(argv[i], "--name") == 0 && i + 1 < argc) {
            opt.name = argv[++i];
        } else if (argv[i][0] == '-' || file != nullptr) {
            return usage();
        } else {
            file = argv[i];
        }
    }
    if (file == nullptr) {
        return usage();
    }
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        fprintf(stderr, "disasm: cannot read %s\n", file);
        return 2;
    }
    std::ostringstream ss;
    ss << in.rdbuf();
    opt.text = ss.str();
    if (opt.name.empty()) {
        const char *slash = strrchr(file, '/');
        opt.name = slash != nullptr ? slash + 1 : file;
    }
    hostos::close_log();
    return hostos::run_on_main_thread(run, &opt, 1024 * 1024);
}
