// libFuzzer target for the lexer and the parser: any bytes must either parse or raise a
// Python exception (SyntaxError, IndentationError, MemoryError, NotImplementedError),
// never crash, hang or touch memory it does not own. Built outside the normal build by
// tests/fuzz/parse_fuzz.sh.
//
// The first byte selects the input kind (file, eval, single); the rest is the source.
// Every input runs on a fresh interpreter heap, so interned strings of one input do not
// fill the heap for the next.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "py/lexer.h"
#include "py/nlr.h"
#include "py/parse.h"
#include "py/vlstate.h"
#include "tests/fuzz/fuzz_vm.h"

namespace {
FuzzMemory memory = {1024 * 1024, 4096};

__attribute__((noinline)) void parse_one(const uint8_t *data, size_t size) {
    vl_parse_input_kind_t kind = (vl_parse_input_kind_t)(data[0] % 3);
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        vl_lexer_t *lex = vl_lexer_new_from_str_len(qstr_from_str("<fuzz>"), (const char *)data + 1, size - 1,
                                                    VL_READER_MEM_KEEP);
        vl_parse_tree_t tree = vl_parse(lex, kind);
        vstr_t out;
        vstr_init(&out, 64);
        vl_parse_node_dump(&out, tree.root);
        vstr_clear(&out);
        vl_parse_tree_clear(&tree);
        nlr_pop();
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1) {
        return 0;
    }
    volatile char top_marker = 0;
    memory.begin(&top_marker, 8 * 1024 * 1024);
    VL_STATE_VM(vl_optimise_value) = 0;
    parse_one(data, size);
    memory.end();
    return 0;
}
