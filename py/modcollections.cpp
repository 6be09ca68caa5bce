// The collections module: deque, namedtuple and OrderedDict.
#include "py/objdict.h"
#include "py/objtype.h"
#include "py/runtime.h"

namespace {

// namedtuple is a function object, while deque and OrderedDict are the type objects themselves, so
// calling one constructs an instance and isinstance accepts it.
const vl_rom_map_elem_t collections_globals_table[] = {
    {VL_ROM_QSTR(VL_QSTR___name__), VL_ROM_QSTR(VL_QSTR_collections)},
    {VL_ROM_QSTR(VL_QSTR_namedtuple), VL_ROM_PTR(&vl_namedtuple_obj)},
    {VL_ROM_QSTR(VL_QSTR_deque), VL_ROM_PTR(&vl_type_deque)},
    {VL_ROM_QSTR(VL_QSTR_OrderedDict), VL_ROM_PTR(&vl_type_ordereddict)},
};
VL_DEFINE_CONST_DICT(collections_globals, collections_globals_table);

} // namespace

// Stays outside the unnamed namespace so that other files can link to it.
VL_DEFINE_CONST_MODULE(vl_module_collections, collections_globals);
