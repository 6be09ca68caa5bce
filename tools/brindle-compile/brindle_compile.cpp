// brindle-compile: the host compiler for compiled module files. It compiles a Python file
// with the firmware's own compiler (same interned-string ids, same bytecode) and writes a
// .vlb file that the board imports without parsing or compiling.
//
//   brindle-compile [-o OUT.vlb] [--name NAME] FILE.py
//   brindle-compile --compare [--repeat N] FILE.py
//   brindle-compile --check FILE.py...
//
// The source name stored in the file (shown in tracebacks) is NAME, by default the file
// name as given. Without -o the output is FILE with the extension .vlb. --compare loads
// the module both ways inside the tool's heap (compiling the source, and loading the
// compiled form) and prints the time per load and the heap each takes, and the time the
// loader's bytecode verifier takes of it. --check compiles each file, writes it and loads
// it back (the loader verifies every function) and prints one line per file: "ok FILE",
// "refused FILE: ERROR" (the loader refused the compiler's output: exit status 1) or
// "skipped FILE: ERROR" (the file does not compile). Exit status 0 on success, 1 on a
// compile error, 2 on a usage or file error.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "hostos/hostos.h"
#include "py/builtinimport.h"
#include "py/compile.h"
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
    std::string text;
    std::string name;
    std::string out_path;
    bool compare = false;
    bool check = false;
    // --check: the files and their texts.
    std::vector<std::string> files;
    std::vector<std::string> texts;
    long repeat = 20;
    size_t heap_bytes = 4 * 1024 * 1024;
    FILE *out = nullptr;
    // --compare: the compiled form, in host memory (plain bytes, no heap pointers).
    std::string vlb;
};

void print_to_stdout(void *, const char *str, size_t len) {
    fwrite(str, 1, len, stdout);
}
const vl_print_t stdout_print = {nullptr, print_to_stdout};

void write_to_file(void *env, const char *str, size_t len) {
    fwrite(str, 1, len, static_cast<FILE *>(env));
}

void append_to_string(void *env, const char *str, size_t len) {
    static_cast<std::string *>(env)->append(str, len);
}

vl_compiled_module_t compile_text(const options_t *opt, qstr source) {
    vl_lexer_t *lex = vl_lexer_new_from_str_len(source, opt->text.data(), opt->text.size(), 0);
    vl_parse_tree_t tree = vl_parse(lex, VL_PARSE_FILE_INPUT);
    vl_compiled_module_t cm;
    cm.context = vl_module_context_new(VL_STATE_VM(dict_main));
    cm.rc = vl_compile_to_raw_code(&tree, source, false, cm.context);
    return cm;
}

vl_compiled_module_t load_vlb(const options_t *opt) {
    vl_compiled_module_t cm;
    cm.context = vl_module_context_new(VL_STATE_VM(dict_main));
    cm.rc = nullptr;
    vl_raw_code_load_mem(reinterpret_cast<const uint8_t *>(opt->vlb.data()), opt->vlb.size(), &cm);
    return cm;
}

// Time per run and the heap one run takes (with collection off, so the figure is all
// the run allocated, freed or not), for one way of loading.
template <typename F>
void measure(const char *label, long repeat, F load) {
    load();
    gc_collect();
    double total_s = 0;
    for (long i = 0; i < repeat; i++) {
        auto t0 = std::chrono::steady_clock::now();
        load();
        auto t1 = std::chrono::steady_clock::now();
        total_s += std::chrono::duration<double>(t1 - t0).count();
    }
    gc_collect();
    gc_info_t before;
    gc_info(&before);
    gc_set_auto_collect(false);
    vl_compiled_module_t cm = load();
    gc_set_auto_collect(true);
    gc_info_t after;
    gc_info(&after);
    // What stays reachable: the module's code and tables.
    volatile void *keep = cm.rc;
    gc_collect();
    gc_info_t kept;
    gc_info(&kept);
    (void)keep;
    printf("%-8s seconds_per_load %.6f heap_taken %zu heap_kept %zu\n", label, total_s / double(repeat),
           after.used - before.used, kept.used - before.used);
}

// --check: each file compiled, written and loaded back; whether the loader took it.
int check_files(options_t *opt) {
    volatile int status = 0;
    for (size_t i = 0; i < opt->files.size(); i++) {
        opt->text = opt->texts[i];
        opt->vlb.clear();
        const char *file = opt->files[i].c_str();
        nlr_buf_t nlr;
        volatile bool compiled = false;
        if (nlr_push(&nlr) == 0) {
            const qstr source = qstr_from_str(file);
            vl_compiled_module_t cm = compile_text(opt, source);
            vl_print_t out = {&opt->vlb, append_to_string};
            vl_raw_code_save(&cm, &out);
            compiled = true;
            load_vlb(opt);
            nlr_pop();
            printf("ok %s\n", file);
        } else {
            printf("%s %s: ", compiled ? "refused" : "skipped", file);
            vl_obj_print_exception(&stdout_print, vl_obj_from_ptr(nlr.ret_val));
            if (compiled) {
                status = 1;
            }
        }
        gc_collect();
    }
    return status;
}

int run(void *arg) {
    options_t *opt = static_cast<options_t *>(arg);
    tool_memory_t mem;
    if (!tool_memory_init(&mem, "brindle-compile", opt->heap_bytes)) {
        return 2;
    }

    volatile int status = 0;
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        vl_init();
        if (opt->check) {
            status = check_files(opt);
            nlr_pop();
            goto done;
        }
        {
        const qstr source = qstr_from_strn(opt->name.data(), opt->name.size());
        vl_compiled_module_t cm = compile_text(opt, source);
        if (!opt->compare) {
            vl_print_t out = {opt->out, write_to_file};
            vl_raw_code_save(&cm, &out);
        } else {
            vl_print_t out = {&opt->vlb, append_to_string};
            vl_raw_code_save(&cm, &out);
            printf("source_bytes %zu vlb_bytes %zu\n", opt->text.size(), opt->vlb.size());
            measure("py", opt->repeat, [&] { return compile_text(opt, source); });
            measure("vlb", opt->repeat, [&] { return load_vlb(opt); });
            // The verifier's share of loading: the flow check of the whole code tree (the
            // structural check runs inside the loader as each function is read).
            vl_compiled_module_t loaded = load_vlb(opt);
            double total_s = 0;
            bool ok = true;
            for (long i = 0; i < opt->repeat; i++) {
                auto t0 = std::chrono::steady_clock::now();
                ok = ok && vl_bc_verify_tree(loaded.rc, &loaded.context->constants);
                auto t1 = std::chrono::steady_clock::now();
                total_s += std::chrono::duration<double>(t1 - t0).count();
            }
            printf("%-8s seconds_per_run %.6f %s\n", "verify", total_s / double(opt->repeat), ok ? "ok" : "refused");
        }
        }
        nlr_pop();
    } else {
        vl_obj_print_exception(&stdout_print, vl_obj_from_ptr(nlr.ret_val));
        status = 1;
    }
done:
    vl_deinit();
    gc_deinit();
    tool_memory_free(&mem);
    fflush(stdout);
    return status;
}

int usage() {
    fprintf(stderr, "usage: brindle-compile [-o OUT.vlb] [--name NAME] FILE.py\n"
                    "       brindle-compile --compare [--repeat N] [--heap BYTES] FILE.py\n"
                    "       brindle-compile --check FILE.py...\n");
    return 2;
}

} // namespace

int main(int argc, char **argv) {
    options_t opt;
    const char *file = nullptr;
    for (int i = 1; i < argc; i++) {
        if (strcmp(argv[i], "-o") == 0 && i + 1 < argc) {
            opt.out_path = argv[++i];
        } else if (strcmp(argv[i], "--name") == 0 && i + 1 < argc) {
            opt.name = argv[++i];
        } else if (strcmp(argv[i], "--check") == 0) {
            opt.check = true;
        } else if (strcmp(argv[i], "--compare") == 0) {
            opt.compare = true;
        } else if (strcmp(argv[i], "--repeat") == 0 && i + 1 < argc) {
            opt.repeat = strtol(argv[++i], nullptr, 0);
            if (opt.repeat <= 0) {
                return usage();
            }
        } else if (strcmp(argv[i], "--heap") == 0 && i + 1 < argc) {
            opt.heap_bytes = size_t(strtoull(argv[++i], nullptr, 0));
            if (opt.heap_bytes < 4096) {
                return usage();
            }
        } else if (argv[i][0] == '-' || (file != nullptr && !opt.check)) {
            return usage();
        } else if (opt.check) {
            opt.files.push_back(argv[i]);
            file = argv[i];
        } else {
            file = argv[i];
        }
    }
    if (file == nullptr) {
        return usage();
    }
    if (opt.check) {
        for (const std::string &f : opt.files) {
            std::ifstream in(f, std::ios::binary);
            if (!in) {
                fprintf(stderr, "brindle-compile: cannot read %s\n", f.c_str());
                return 2;
            }
            std::ostringstream ss;
            ss << in.rdbuf();
            opt.texts.push_back(ss.str());
        }
        hostos::close_log();
        return hostos::run_on_main_thread(run, &opt, 1024 * 1024);
    }
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        fprintf(stderr, "brindle-compile: cannot read %s\n", file);
        return 2;
    }
    std::ostringstream ss;
    ss << in.rdbuf();
    opt.text = ss.str();
    if (opt.name.empty()) {
        opt.name = file;
    }
    if (!opt.compare) {
        if (opt.out_path.empty()) {
            opt.out_path = file;
            size_t dot = opt.out_path.rfind('.');
            size_t slash = opt.out_path.rfind('/');
            if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) {
                opt.out_path.resize(dot);
            }
            opt.out_path += ".vlb";
        }
        opt.out = fopen(opt.out_path.c_str(), "wb");
        if (opt.out == nullptr) {
            fprintf(stderr, "brindle-compile: cannot write %s\n", opt.out_path.c_str());
            return 2;
        }
    }
    hostos::close_log();
    int status = hostos::run_on_main_thread(run, &opt, 1024 * 1024);
    if (opt.out != nullptr) {
        bool write_failed = ferror(opt.out) != 0;
        if (fclose(opt.out) != 0 || write_failed) {
            fprintf(stderr, "brindle-compile: cannot write %s\n", opt.out_path.c_str());
            status = 2;
        }
        if (status != 0) {
            remove(opt.out_path.c_str());
        }
    }
    return status;
}
