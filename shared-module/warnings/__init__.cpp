/*
 * Prints, raises or drops a warning according to one action value in the thread state, which
 * simplefilter sets and warn reads on each call. Values other than ignore and error print.
 */
#include "shared-module/warnings/__init__.h"

#include <cstring>

#include "py/runtime.h"
#include "py/vlstate.h"

void common_hal_warnings_warn(const char *message, const vl_obj_type_t *category) {
    const warnings_action_t action = warnings_action_t(VL_STATE_THREAD(warnings_action));
    if (action == WARNINGS_IGNORE) {
        return;
    }
    if (action == WARNINGS_ERROR) {
        vl_raise_msg_str(category, message);
    }
    // Every call prints: nothing remembers earlier warnings.
    vl_printf(&vl_plat_print, "%q: %s\n", category->name, message);
}

bool common_hal_warnings_simplefilter(const char *action) {
    warnings_action_t a;
    if (strcmp(action, "error") == 0) {
        a = WARNINGS_ERROR;
    } else if (strcmp(action, "ignore") == 0) {
        a = WARNINGS_IGNORE;
    } else if (strcmp(action, "always") == 0) {
        a = WARNINGS_ALWAYS;
    } else {
        // Unknown text returns before the store, so the earlier filter stays in force.
        return false;
    }
    VL_STATE_THREAD(warnings_action) = vl_obj_t(a);
    return true;
}
