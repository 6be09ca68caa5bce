// dumptree: a developer tool (not part of the firmware) that shows what the lexer and the
// parser make of a source file.
//
//   dumptree --tokens FILE            one token per line: LINE:COL KIND [text]
//   dumptree [--mode M] --tree FILE   the parse tree (M: exec, eval or single)
//   dumptree [--mode M] --bench N FILE  parse the file N times; prints lines per second
//   -O                                parse at optimisation level 1 (__debug__ is False)
//
// Token text (names, numbers, decoded strings and bytes) is printed with bytes outside
// printable ASCII, and the backslash, as \xHH. Errors print "ERROR Type: message (line N)"
// and exit with status 1. The file is read into memory; the interpreter runs on a heap
// of its own (64 MiB, so that large generated files parse) on a firmware main thread.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "hostos/hostos.h"
#include "py/gc.h"
#include "py/lexer.h"
#include "py/nlr.h"
#include "py/objexcept.h"
#include "py/parse.h"
#include "py/pystack.h"
#include "py/qstr.h"
#include "py/vlstate.h"
#include "supervisor/port.h"

namespace {

struct options_t {
    enum { TOKENS, TREE, BENCH } what = TREE;
    vl_parse_input_kind_t mode = VL_PARSE_FILE_INPUT;
    long bench_runs = 1;
    int optimise = 0;
    const char *path = nullptr;
    char *src = nullptr;
    size_t src_len = 0;
};

void print_escaped(const char *s, size_t len) {
    for (size_t i = 0; i < len; i++) {
        unsigned char c = (unsigned char)s[i];
        if (c >= 0x20 && c < 0x7f && c != '\\') {
            putchar(c);
        } else {
            printf("\\x%02x", c);
        }
    }
}

void stdout_strn(void *, const char *str, size_t len) {
    fwrite(str, 1, len, stdout);
}

void print_error(vl_obj_t exc) {
    vl_print_t print = {nullptr, stdout_strn};
    size_t n = 0;
    uintptr_t *values = nullptr;
    vl_obj_exception_get_traceback(exc, &n, &values);
    printf("ERROR %s: ", vl_obj_get_type_str(exc));
    vl_obj_print_helper(&print, exc, PRINT_STR);
    if (n >= 3) {
        printf(" (line %u)", (unsigned)values[n - 2]);
    }
    printf("\n");
}

vl_lexer_t *new_lexer(options_t *o) {
    return vl_lexer_new_from_str_len(qstr_from_str(o->path), o->src, o->src_len, VL_READER_MEM_KEEP);
}

int dump_tokens(options_t *o) {
    vl_lexer_t *lex = new_lexer(o);
    for (;;) {
        printf("%u:%u %s", (unsigned)lex->tok_line, (unsigned)lex->tok_column, vl_token_kind_name(lex->tok_kind));
        if (lex->tok_kind >= VL_TOKEN_NAME && lex->tok_kind <= VL_TOKEN_BYTES) {
            putchar(' ');
            print_escaped(lex->vstr.buf, lex->vstr.len);
        }
        putchar('\n');
        if (lex->tok_kind == VL_TOKEN_END) {
            break;
        }
        vl_lexer_to_next(lex);
    }
    vl_lexer_free(lex);
    return 0;
}

int dump_tree(options_t *o) {
    vl_parse_tree_t tree = vl_parse(new_lexer(o), o->mode);
    vstr_t out;
    vstr_init(&out, 64);
    vl_parse_node_dump(&out, tree.root);
    fwrite(out.buf, 1, out.len, stdout);
    putchar('\n');
    vstr_clear(&out);
    vl_parse_tree_clear(&tree);
    return 0;
}

int bench(options_t *o) {
    size_t lines = 0;
    for (size_t i = 0; i < o->src_len; i++) {
        lines += o->src[i] == '\n';
    }
    auto t0 = std::chrono::steady_clock::now();
    for (long r = 0; r < o->bench_runs; r++) {
        vl_parse_tree_t tree = vl_parse(new_lexer(o), o->mode);
        vl_parse_tree_clear(&tree);
        gc_collect();
    }
    double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    printf("lines %zu runs %ld seconds %.6f lines_per_second %.0f\n", lines, o->bench_runs, secs,
           (double)lines * (double)o->bench_runs / secs);
    return 0;
}

int run(void *arg) {
    options_t *o = static_cast<options_t *>(arg);
    static constexpr size_t HEAP_BYTES = 64 * 1024 * 1024;
    static constexpr size_t PYSTACK_BYTES = 4096;
    void *heap = malloc(HEAP_BYTES);
    void *pystack = malloc(PYSTACK_BYTES);
    if (heap == nullptr || pystack == nullptr) {
        fprintf(stderr, "dumptree: out of memory\n");
        return 2;
    }
    port_heap_init();
    hostos::StackBounds bounds = hostos::main_stack_bounds();
    VL_STATE_THREAD(stack_top) = reinterpret_cast<char *>(bounds.top);
    VL_STATE_THREAD(stack_limit) = bounds.top - bounds.limit;
    gc_init(heap, static_cast<char *>(heap) + HEAP_BYTES);
    vl_pystack_init(pystack, static_cast<char *>(pystack) + PYSTACK_BYTES);
    qstr_init();
    VL_STATE_VM(vl_optimise_value) = (uint8_t)o->optimise;

    int status;
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        status = o->what == options_t::TOKENS ? dump_tokens(o) : o->what == options_t::TREE ? dump_tree(o) : bench(o);
        nlr_pop();
    } else {
        print_error(vl_obj_from_ptr(nlr.ret_val));
        status = 1;
    }
    fflush(stdout);
    qstr_reset();
    gc_deinit();
    return status;
}

VL_NORETURN void usage() {
    fprintf(stderr, "usage: dumptree [-O] [--mode exec|eval|single] (--tokens | --tree | --bench N) FILE\n");
    exit(2);
}

} // namespace

int main(int argc, char **argv) {
    options_t o;
    for (int i = 1; i < argc; i++) {
        if (strcmp(argv[i], "--tokens") == 0) {
            o.what = options_t::TOKENS;
        } else if (strcmp(argv[i], "--tree") == 0) {
            o.what = options_t::TREE;
        } else if (strcmp(argv[i], "--bench") == 0 && i + 1 < argc) {
            o.what = options_t::BENCH;
            o.bench_runs = strtol(argv[++i], nullptr, 10);
        } else if (strcmp(argv[i], "--mode") == 0 && i + 1 < argc) {
            const char *m = argv[++i];
            o.mode = strcmp(m, "eval") == 0     ? VL_PARSE_EVAL_INPUT
                     : strcmp(m, "single") == 0 ? VL_PARSE_SINGLE_INPUT
                     : strcmp(m, "exec") == 0   ? VL_PARSE_FILE_INPUT
                                                : (usage(), VL_PARSE_FILE_INPUT);
        } else if (strcmp(argv[i], "-O") == 0) {
            o.optimise = 1;
        } else if (argv[i][0] == '-' || o.path != nullptr) {
            usage();
        } else {
            o.path = argv[i];
        }
    }
    if (o.path == nullptr || o.bench_runs < 1) {
        usage();
    }
    FILE *f = fopen(o.path, "rb");
    if (f == nullptr) {
        perror(o.path);
        return 2;
    }
    size_t cap = 1 << 16;
    o.src = static_cast<char *>(malloc(cap));
    size_t n;
    while (o.src != nullptr && (n = fread(o.src + o.src_len, 1, cap - o.src_len, f)) > 0) {
        o.src_len += n;
        if (o.src_len == cap) {
            cap *= 2;
            o.src = static_cast<char *>(realloc(o.src, cap));
        }
    }
    fclose(f);
    if (o.src == nullptr) {
        fprintf(stderr, "dumptree: out of memory\n");
        return 2;
    }
    // Diagnostics of the port layer are of no interest here.
    hostos::open_log("/dev/null");
    int status = hostos::run_on_main_thread(run, &o, 1024 * 1024);
    free(o.src);
    return status;
}
