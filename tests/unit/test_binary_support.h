// Support for the binary-data tests: an interpreter instance on a heap large enough for
// test data, running Python text that the reference CPython (/usr/bin/python3) wrote.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "ports/zephyr-br/supervisor/port_config.h"
#include "py/lexer.h"
#include "py/objdict.h"
#include "py/parse.h"
#include "test_vm_support.h"

// A larger outer heap than the board's, set before the heap fixture starts it.
struct BinaryRamConfig {
    explicit BinaryRamConfig(size_t ram) {
        port_config_t c = port_default_config();
        c.ram_bytes = ram;
        port_configure(c);
    }
};

struct BinaryVm : BinaryRamConfig, VmFixture {
    explicit BinaryVm(size_t heap = 2 * 1024 * 1024)
        : BinaryRamConfig(heap + 512 * 1024), VmFixture(heap, 16 * 1024) {}
};

// Runs a Python program with the reference CPython; its standard output.
inline std::string run_cpython(const std::string &program) {
    char path[] = "/tmp/brindle-binary-XXXXXX";
    int fd = mkstemp(path);
    if (fd < 0) {
        return std::string();
    }
    FILE *f = fdopen(fd, "w");
    fwrite(program.data(), 1, program.size(), f);
    fclose(f);
    std::string cmd = std::string("/usr/bin/python3 ") + path;
    FILE *p = popen(cmd.c_str(), "r");
    std::string out;
    if (p != nullptr) {
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, p)) > 0) {
            out.append(buf, n);
        }
        pclose(p);
    }
    remove(path);
    return out;
}

// Compiles and runs text as a module in a fresh namespace: the exception's text
// ("Type: message"), or an empty string when it ran to the end.
inline std::string run_in_vm(const std::string &text) {
    vl_obj_t exc = catch_raise([&] {
        vl_obj_t globals = vl_obj_new_dict(0);
        heap_roots[0] = vl_obj_to_ptr(globals);
        vl_lexer_t *lex = vl_lexer_new_from_str_len(qstr_from_str("<test>"), text.data(), text.size(), 0);
        vl_parse_compile_execute(lex, VL_PARSE_FILE_INPUT, vl_obj_to_ptr<vl_obj_dict_t>(globals),
                                 vl_obj_to_ptr<vl_obj_dict_t>(globals));
    });
    heap_roots[0] = nullptr;
    return exc == VL_OBJ_NULL ? std::string() : exc_text(exc);
}
