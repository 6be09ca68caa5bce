/*
 * Gives scripts a fixed set of constant objects that stand for the reasons a run can start. The
 * same objects serve as class attributes, through the locals table, and as results of
 * supervisor_run_reason_obj, so a script can compare them by identity. They live in constant
 * storage and nothing is allocated or changed at run time.
 */
#include "shared-bindings/supervisor/RunReason.h"

#include "py/print.h"

namespace {

constinit const supervisor_enum_obj_t run_reason_startup = {{&supervisor_run_reason_type}, RUN_REASON_STARTUP,
                                                            VL_QSTR_STARTUP};
constinit const supervisor_enum_obj_t run_reason_auto_reload = {{&supervisor_run_reason_type},
                                                                RUN_REASON_AUTO_RELOAD, VL_QSTR_AUTO_RELOAD};
constinit const supervisor_enum_obj_t run_reason_supervisor_reload = {
    {&supervisor_run_reason_type}, RUN_REASON_SUPERVISOR_RELOAD, VL_QSTR_SUPERVISOR_RELOAD};
constinit const supervisor_enum_obj_t run_reason_repl_reload = {{&supervisor_run_reason_type},
                                                                RUN_REASON_REPL_RELOAD, VL_QSTR_REPL_RELOAD};

// The kind is ignored, so str() and repr() give the same text, for example
// supervisor.RunReason.STARTUP.
void run_reason_print(const vl_print_t *print, vl_obj_t self_in, vl_print_kind_t kind) {
    (void)kind;
    const supervisor_enum_obj_t *self = vl_obj_to_ptr<const supervisor_enum_obj_t>(self_in);
    vl_printf(print, "%q.%q.%q", VL_QSTR_supervisor, VL_QSTR_RunReason, self->name);
}

// A new reason needs a constant above, an entry here and a case in supervisor_run_reason_obj;
// without the case it would be reported as STARTUP.
const vl_rom_map_elem_t run_reason_locals_table[] = {
    {VL_ROM_QSTR(VL_QSTR_STARTUP), VL_ROM_PTR(&run_reason_startup)},
    {VL_ROM_QSTR(VL_QSTR_AUTO_RELOAD), VL_ROM_PTR(&run_reason_auto_reload)},
    {VL_ROM_QSTR(VL_QSTR_SUPERVISOR_RELOAD), VL_ROM_PTR(&run_reason_supervisor_reload)},
    {VL_ROM_QSTR(VL_QSTR_REPL_RELOAD), VL_ROM_PTR(&run_reason_repl_reload)},
};
VL_DEFINE_CONST_DICT(run_reason_locals_dict, run_reason_locals_table);

} // namespace

VL_DEFINE_CONST_OBJ_TYPE(supervisor_run_reason_type, VL_QSTR_RunReason, VL_TYPE_FLAG_NONE,
    print, run_reason_print,
    locals_dict, &run_reason_locals_dict);

vl_obj_t supervisor_run_reason_obj(supervisor_run_reason_t reason) {
    switch (reason) {
        case RUN_REASON_AUTO_RELOAD:
            return vl_obj_from_ptr(&run_reason_auto_reload);
        case RUN_REASON_SUPERVISOR_RELOAD:
            return vl_obj_from_ptr(&run_reason_supervisor_reload);
        case RUN_REASON_REPL_RELOAD:
            return vl_obj_from_ptr(&run_reason_repl_reload);
        // RUN_REASON_STARTUP has no case of its own and arrives here, as does a value outside the
        // enum, so the result is never null.
        default:
            return vl_obj_from_ptr(&run_reason_startup);
    }
}
