// The USB device on the host: the console channel is the board's console (the terminal or
// its pty), the data channel a second pty linked as DIR/data, and the mass-storage unit
// the NBD server on DIR/usb.sock.
#include "ports/zephyr-br/supervisor/usb.h"

#include <cstdio>

#include "hostos/hostos.h"
#include "ports/zephyr-br/host/console.h"
#include "ports/zephyr-br/host/data_channel.h"
#include "ports/zephyr-br/supervisor/usb_disk.h"
#include "shared-bindings/usb_cdc/__init__.h"

namespace {

// Keeps the enable flags, the link path and the two serial objects behind the USB serial channels,
// and starts and stops these together with the NBD server. The flags are only a request:
// usb_set_defaults and usb_cdc_set_enabled write them, and usb_init reads them once, so a change
// made after the start waits for usb_stop and another usb_init. A channel is a serial object built
// over a table of functions, which is how console and data share one object type. The link path
// must be set before usb_init, or no data channel is made.
bool g_console_enabled = true;
bool g_data_enabled = false;
bool g_started = false;
char g_data_link[4096];

// Serial objects outside the GC heap; they hold no heap pointers.
usb_cdc_serial_obj_t g_console_obj;
usb_cdc_serial_obj_t g_data_obj;
// Set apart from g_console_enabled because that flag may change while USB runs; this one records
// what the last usb_init really built.
bool g_console_made = false;

size_t console_available() {
    return host_console::bytes_available();
}
int console_read_byte() {
    return host_console::read_byte();
}
void console_write(const uint8_t *data, size_t len) {
    host_console::write(reinterpret_cast<const char *>(data), len);
}
void console_reset_input() {
    // A negative result means no byte is pending, so this drains the input without waiting for
    // more.
    while (host_console::read_byte() >= 0) {
    }
}
// Fills the table entry that the data channel fills with is_open: the console has no open state to
// ask for.
bool always_ready() {
    return true;
}

constexpr usb_cdc_channel_t console_channel = {console_available, console_read_byte, console_write,
                                               console_reset_input, always_ready};
constexpr usb_cdc_channel_t data_channel = {host_data_channel::bytes_available, host_data_channel::read_byte,
                                            host_data_channel::write, host_data_channel::reset_input,
                                            host_data_channel::is_open};

} // namespace

// The NBD server (ports/zephyr-br/host/nbd_server.cpp).
void nbd_server_start();
void nbd_server_stop();

void usb_set_defaults() {
    g_console_enabled = true;
    g_data_enabled = false;
}

void usb_cdc_set_enabled(bool console, bool data) {
    g_console_enabled = console;
    g_data_enabled = data;
}
bool usb_cdc_console_enabled() {
    return g_console_enabled;
}
bool usb_cdc_data_enabled() {
    return g_data_enabled;
}

void usb_set_data_link_path(const char *path) {
    snprintf(g_data_link, sizeof g_data_link, "%s", path);
}

void usb_init() {
    // A second call must not construct the serial objects again while they are published.
    if (g_started) {
        return;
    }
    g_started = true;
    hostos::printk("Initializing USB\n");
    hostos::printk("Adding language descriptor\n");
    hostos::printk("Adding manufacturer descriptor\n");
    hostos::printk("Adding product descriptor\n");
    usb_cdc_serial_obj_t *console = nullptr;
    usb_cdc_serial_obj_t *data = nullptr;
    if (g_console_enabled) {
        common_hal_usb_cdc_serial_construct(&g_console_obj, &console_channel);
        console = &g_console_obj;
    }
    g_console_made = console != nullptr;
    // The tests run left to right, so open is tried only for an enabled channel with a path. If it
    // fails, data stays null and the start goes on without it.
    if (g_data_enabled && g_data_link[0] != '\0' && host_data_channel::open(g_data_link)) {
        common_hal_usb_cdc_serial_construct(&g_data_obj, &data_channel);
        data = &g_data_obj;
    }
    // A channel that was not made is published as null, which also replaces an object from an
    // earlier start.
    usb_cdc_publish(console, data);
    hostos::printk("Adding Full-Speed configuration\n");
    if (g_console_enabled) {
        hostos::printk("Registering Full-Speed cdc_acm class\n");
    }
    if (g_data_enabled) {
        hostos::printk("Registering Full-Speed cdc_acm class\n");
    }
    hostos::printk("Setting self powered\n");
    hostos::printk("Registering callback\n");
    hostos::printk("usbd_init\n");
    nbd_server_start();
    hostos::printk("USB initialized\n");
}

void usb_stop() {
    nbd_server_stop();
    host_data_channel::close();
    usb_cdc_publish(nullptr, nullptr);
    g_console_made = false;
    // Lets usb_init run again; the enable flags and the link path keep their values.
    g_started = false;
}

bool usb_started() {
    return g_started;
}

void usb_setup_with_vm() {}
void usb_disconnect() {}
bool usb_connected() {
    return false;
}

usb_cdc_serial_obj_t *usb_cdc_serial_get_console() {
    return g_console_made ? &g_console_obj : nullptr;
}
