// `usb_cdc.Serial`: a USB serial channel as a binary stream with a receive timeout.
#include "ports/zephyr-br/common-hal/usb_cdc/Serial.h"

#include "py/runtime.h"
#include "py/stream.h"

namespace {

// The standard errno value for an invalid argument.
constexpr int kEINVAL = 22;
// These bits have to match those that callers of the stream poll request pass in.
constexpr uintptr_t kPollRd = 0x0001;
constexpr uintptr_t kPollWr = 0x0004;

// An unchecked cast, meant for the self that this type's own methods and stream callbacks receive.
usb_cdc_serial_obj_t *as_serial(vl_obj_t o) {
    return vl_obj_to_ptr<usb_cdc_serial_obj_t>(o);
}

// The stream callback behind read, readinto and readline. It returns the byte count from the
// channel and never sets errcode.
vl_uint_t serial_read(vl_obj_t self_in, void *buf, vl_uint_t size, int *errcode) {
    (void)errcode;
    // An empty request ends here, before the channel and its timeout come into play.
    if (size == 0) {
        return 0;
    }
    return common_hal_usb_cdc_serial_read(as_serial(self_in), static_cast<uint8_t *>(buf), size);
}

// Returns the number of bytes the channel took, which the generic stream code uses to judge
// progress.
vl_uint_t serial_write(vl_obj_t self_in, const void *buf, vl_uint_t size, int *errcode) {
    (void)errcode;
    return common_hal_usb_cdc_serial_write(as_serial(self_in), static_cast<const uint8_t *>(buf), size);
}

// Handles two requests, flush and poll; others fail with EINVAL.
vl_uint_t serial_ioctl(vl_obj_t self_in, vl_uint_t request, uintptr_t arg, int *errcode) {
    usb_cdc_serial_obj_t *self = as_serial(self_in);
    // Flush succeeds at once without waiting, in line with out_waiting, which is always 0.
    if (request == VL_STREAM_FLUSH) {
        return 0;
    }
    if (request == VL_STREAM_POLL) {
        uintptr_t ret = 0;
        // Reports readable only if the caller asked for it and bytes are waiting, so a poll does
        // not consume data.
        if ((arg & kPollRd) && common_hal_usb_cdc_serial_get_in_waiting(self) > 0) {
            ret |= kPollRd;
        }
        // Writing is reported as possible whenever it is asked for. A poll with 0x0005 and no
        // input waiting therefore returns 0x0004.
        if (arg & kPollWr) {
            ret |= kPollWr;
        }
        return ret;
    }
    *errcode = kEINVAL;
    // The error marker goes together with errcode, which has to be set before returning it.
    return VL_STREAM_ERROR;
}

vl_obj_t serial_get_in_waiting(vl_obj_t self_in) {
    return vl_obj_new_small_int(vl_int_t(common_hal_usb_cdc_serial_get_in_waiting(as_serial(self_in))));
}
VL_DEFINE_CONST_FUN_OBJ_1(serial_get_in_waiting_obj, serial_get_in_waiting);
VL_DEFINE_CONST_PROP_GET(serial_in_waiting_obj, serial_get_in_waiting_obj);

// A fixed 0: this layer keeps no count of unsent output.
vl_obj_t serial_get_out_waiting(vl_obj_t self_in) {
    (void)self_in;
    return vl_obj_new_small_int(0);
}
VL_DEFINE_CONST_FUN_OBJ_1(serial_get_out_waiting_obj, serial_get_out_waiting);
VL_DEFINE_CONST_PROP_GET(serial_out_waiting_obj, serial_get_out_waiting_obj);

// Discards received bytes that have not been read yet.
vl_obj_t serial_reset_input_buffer(vl_obj_t self_in) {
    common_hal_usb_cdc_serial_reset_input_buffer(as_serial(self_in));
    return vl_const_none;
}
VL_DEFINE_CONST_FUN_OBJ_1(serial_reset_input_buffer_obj, serial_reset_input_buffer);

// Does nothing but exists so that programs calling it keep running.
vl_obj_t serial_reset_output_buffer(vl_obj_t self_in) {
    (void)self_in;
    return vl_const_none;
}
VL_DEFINE_CONST_FUN_OBJ_1(serial_reset_output_buffer_obj, serial_reset_output_buffer);

// The field is kept in ticks and converted to seconds on each read, so what a script sees comes
// from the conversion and not from a stored object.
vl_obj_t serial_get_timeout(vl_obj_t self_in) {
    return usb_cdc_ticks_to_seconds(as_serial(self_in)->timeout);
}
VL_DEFINE_CONST_FUN_OBJ_1(serial_get_timeout_obj, serial_get_timeout);
vl_obj_t serial_set_timeout(vl_obj_t self_in, vl_obj_t value) {
    // The conversion runs before the store, so a value it refuses leaves the old timeout in force.
    // The argument name is passed for the error text.
    as_serial(self_in)->timeout = usb_cdc_seconds_to_ticks(value, VL_QSTR_timeout);
    return vl_const_none;
}
VL_DEFINE_CONST_FUN_OBJ_2(serial_set_timeout_obj, serial_set_timeout);
VL_DEFINE_CONST_PROP_GETSET(serial_timeout_obj, serial_get_timeout_obj, serial_set_timeout_obj);

vl_obj_t serial_get_write_timeout(vl_obj_t self_in) {
    return usb_cdc_ticks_to_seconds(as_serial(self_in)->write_timeout);
}
VL_DEFINE_CONST_FUN_OBJ_1(serial_get_write_timeout_obj, serial_get_write_timeout);
// Works like the read timeout but on its own field, so the two can differ.
vl_obj_t serial_set_write_timeout(vl_obj_t self_in, vl_obj_t value) {
    as_serial(self_in)->write_timeout = usb_cdc_seconds_to_ticks(value, VL_QSTR_write_timeout);
    return vl_const_none;
}
VL_DEFINE_CONST_FUN_OBJ_2(serial_set_write_timeout_obj, serial_set_write_timeout);
VL_DEFINE_CONST_PROP_GETSET(serial_write_timeout_obj, serial_get_write_timeout_obj, serial_set_write_timeout_obj);

vl_obj_t serial_get_connected(vl_obj_t self_in) {
    return vl_obj_new_bool(common_hal_usb_cdc_serial_get_connected(as_serial(self_in)));
}
VL_DEFINE_CONST_FUN_OBJ_1(serial_get_connected_obj, serial_get_connected);
VL_DEFINE_CONST_PROP_GET(serial_connected_obj, serial_get_connected_obj);

// The reading and writing methods are the generic stream functions; they reach this channel
// through the callbacks in serial_stream_p. The rest are specific to this type.
const vl_rom_map_elem_t serial_locals_table[] = {
    {VL_ROM_QSTR(VL_QSTR_flush), VL_ROM_PTR(&vl_stream_flush_obj)},
    {VL_ROM_QSTR(VL_QSTR_read), VL_ROM_PTR(&vl_stream_read_obj)},
    {VL_ROM_QSTR(VL_QSTR_readinto), VL_ROM_PTR(&vl_stream_readinto_obj)},
    {VL_ROM_QSTR(VL_QSTR_readline), VL_ROM_PTR(&vl_stream_unbuffered_readline_obj)},
    {VL_ROM_QSTR(VL_QSTR_readlines), VL_ROM_PTR(&vl_stream_unbuffered_readlines_obj)},
    {VL_ROM_QSTR(VL_QSTR_write), VL_ROM_PTR(&vl_stream_write_obj)},
    {VL_ROM_QSTR(VL_QSTR_in_waiting), VL_ROM_PTR(&serial_in_waiting_obj)},
    {VL_ROM_QSTR(VL_QSTR_out_waiting), VL_ROM_PTR(&serial_out_waiting_obj)},
    {VL_ROM_QSTR(VL_QSTR_reset_input_buffer), VL_ROM_PTR(&serial_reset_input_buffer_obj)},
    {VL_ROM_QSTR(VL_QSTR_reset_output_buffer), VL_ROM_PTR(&serial_reset_output_buffer_obj)},
    {VL_ROM_QSTR(VL_QSTR_timeout), VL_ROM_PTR(&serial_timeout_obj)},
    {VL_ROM_QSTR(VL_QSTR_write_timeout), VL_ROM_PTR(&serial_write_timeout_obj)},
    {VL_ROM_QSTR(VL_QSTR_connected), VL_ROM_PTR(&serial_connected_obj)},
};
VL_DEFINE_CONST_DICT(serial_locals_dict, serial_locals_table);

// Initialised by position, so the callbacks must keep the member order of vl_stream_p_t.
constinit const vl_stream_p_t serial_stream_p = {0, serial_read, serial_write, serial_ioctl, 0, 0, 0, 0};

} // namespace

// The protocol slot is what makes the generic stream methods work on this type. The iteration flag
// lets a for loop read from it as a stream, and the accessor flag is needed for the properties.
VL_DEFINE_CONST_OBJ_TYPE(usb_cdc_serial_type, VL_QSTR_Serial, VL_TYPE_ITER_STREAM | VL_TYPE_FLAG_SPECIAL_ACCESSORS,
    protocol, &serial_stream_p,
    locals_dict, &serial_locals_dict);
