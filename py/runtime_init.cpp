// Start and end of an interpreter instance's runtime state.
#include <cstring>

#include "py/objdict.h"
#include "py/objexcept.h"
#include "py/objtype.h"
#include "py/runtime_ops.h"
#include "py/vlstate.h"

void vl_init() {
    // Interned strings made by a previous instance are gone with its heap.
    qstr_init();
    VL_STATE_THREAD(vl_pending_exception) = VL_OBJ_NULL;
    VL_STATE_THREAD(stop_iteration_arg) = VL_OBJ_NULL;
    VL_STATE_THREAD(nlr_jump_callback_top) = nullptr;

    // The object core's hooks; the emergency, KeyboardInterrupt and reload exceptions
    // (on the heap, reached through the interpreter state).
    vl_obj_core_init();
    vl_obj_exception_state_init();
    // Classes, generators and the iterator types hook into the runtime.
    vl_classes_init();
    vl_module_set_sys_attr_hook(vl_sys_attr);

    VL_STATE_VM(vl_optimise_value) = 0;
    VL_STATE_VM(vl_loaded_modules_dict) = vl_obj_new_dict(3);

    vl_obj_t main_dict = vl_obj_new_dict(1);
    vl_obj_dict_store(main_dict, vl_obj_new_qstr(VL_QSTR___name__), vl_obj_new_qstr(VL_QSTR___main__));
    VL_STATE_VM(dict_main) = vl_obj_to_ptr<vl_obj_dict_t>(main_dict);
    VL_STATE_VM(vl_module_builtins_override_dict) = nullptr;
    vl_locals_set(VL_STATE_VM(dict_main));
    vl_globals_set(VL_STATE_VM(dict_main));

    vl_obj_t empty = vl_obj_new_qstr(VL_QSTR_);
    VL_STATE_VM(sys_mutable)[0] = vl_obj_new_list(1, &empty);
    VL_STATE_VM(vl_sys_argv_obj) = vl_obj_new_list(0, nullptr);
}

void vl_deinit() {
}
