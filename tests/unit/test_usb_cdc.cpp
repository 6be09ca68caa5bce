// The USB serial channels: timeouts, reads that stop at the first timeout, the data
// channel's pseudo-terminal without lost bytes, and usb_cdc.enable/disable.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <unistd.h>

#include "ports/zephyr-br/host/data_channel.h"
#include "ports/zephyr-br/supervisor/usb.h"
#include "shared-bindings/usb_cdc/__init__.h"
#include "test_vm_support.h"

namespace {

// A channel with a fixed receive queue, for reads without a device.
std::string g_fake_rx;
size_t fake_available() {
    return g_fake_rx.size();
}
int fake_read_byte() {
    if (g_fake_rx.empty()) {
        return -1;
    }
    // Going through uint8_t keeps a byte such as 0xff at 255; a signed char would turn it into -1,
    // the answer for an empty queue.
    int c = uint8_t(g_fake_rx[0]);
    g_fake_rx.erase(0, 1);
    return c;
}
std::string g_fake_tx;
void fake_write(const uint8_t *data, size_t len) {
    g_fake_tx.append(reinterpret_cast<const char *>(data), len);
}
void fake_reset() {
    // Only the receive side is cleared; g_fake_tx keeps its text until the program ends, so a
    // second test that writes would see the earlier bytes too.
    g_fake_rx.clear();
}
bool fake_ready() {
    return true;
}
constexpr usb_cdc_channel_t fake_channel = {fake_available, fake_read_byte, fake_write, fake_reset, fake_ready};

// The steady clock never steps back, so a clock change during the test cannot distort the measured
// wait.
double seconds_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

TEST(UsbCdc, TimeoutsAreTenthsOfAMillisecondRoundedUp) {
    VmFixture f;
    // One tick is a tenth of a millisecond: 0.00015 s is 1.5 ticks and becomes 2. Rounding up
    // keeps a tiny positive timeout from turning into 0, which means no waiting.
    struct Case {
        float seconds;
        uint32_t ticks;
    } cases[] = {{0.0f, 0}, {0.0001f, 1}, {0.00015f, 2}, {0.5f, 5000}, {2.0f, 20000}};
    for (const Case &c : cases) {
        EXPECT_EQ(usb_cdc_seconds_to_ticks(vl_obj_new_float(c.seconds), VL_QSTR_timeout), c.ticks) << c.seconds;
    }
    EXPECT_EQ(usb_cdc_seconds_to_ticks(vl_obj_new_small_int(3), VL_QSTR_timeout), 30000u);
    // None stands for waiting without limit and has its own tick value, which converts back to
    // None.
    EXPECT_EQ(usb_cdc_seconds_to_ticks(vl_const_none, VL_QSTR_timeout), USB_CDC_WAIT_FOREVER);
    EXPECT_EQ(usb_cdc_ticks_to_seconds(USB_CDC_WAIT_FOREVER), vl_const_none);
    EXPECT_FLOAT_EQ(vl_obj_float_value(usb_cdc_ticks_to_seconds(5000)), 0.5f);
    // The qstr passed along names the argument in the error text.
    vl_obj_t exc = catch_raise([] { usb_cdc_seconds_to_ticks(vl_obj_new_float(-1.0f), VL_QSTR_timeout); });
    ASSERT_NE(exc, VL_OBJ_NULL);
    EXPECT_EQ(exc_text(exc), "ValueError: timeout must be >= 0");
}

TEST(UsbCdc, AReadStopsAtTheFirstTimeoutWithWhatArrived) {
    VmFixture f;
    usb_cdc_serial_obj_t serial;
    common_hal_usb_cdc_serial_construct(&serial, &fake_channel);
    g_fake_rx = "abc";
    serial.timeout = 300; // 30 ms
    uint8_t buf[8];
    auto t0 = std::chrono::steady_clock::now();
    // Three bytes are taken at once, the fourth never comes, and the read ends after one 30 ms
    // timeout with a short count instead of filling the 8 bytes. The time limits are wide so that
    // a busy machine does not fail the test.
    EXPECT_EQ(common_hal_usb_cdc_serial_read(&serial, buf, sizeof buf), 3u);
    const double waited = seconds_since(t0);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(buf), 3), "abc");
    EXPECT_GE(waited, 0.025);
    EXPECT_LT(waited, 1.0);
    // Nothing waiting and no time allowed: at once.
    serial.timeout = 0;
    t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(common_hal_usb_cdc_serial_read(&serial, buf, sizeof buf), 0u);
    EXPECT_LT(seconds_since(t0), 0.02);
    EXPECT_EQ(common_hal_usb_cdc_serial_write(&serial, reinterpret_cast<const uint8_t *>("xy"), 2), 2u);
    EXPECT_EQ(g_fake_tx, "xy");
}

TEST(UsbCdc, TheDataChannelLosesNoByteWhenTheQueueIsFull) {
    VmFixture f;
    // mkdtemp writes the final name over the X letters, so this must be a writable array.
    char dir[] = "/tmp/brindle-cdc-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string link = std::string(dir) + "/data";
    ASSERT_TRUE(host_data_channel::open(link.c_str()));
    // O_NOCTTY keeps the pseudo-terminal from becoming the test process's controlling terminal.
    int peer = ::open(link.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(peer, 0);
    // Far more than the 128-byte queue, written before the board reads anything.
    std::string sent;
    for (int i = 0; i < 1000; i++) {
        sent.push_back(char('A' + i % 26));
    }
    ASSERT_EQ(::write(peer, sent.data(), sent.size()), ssize_t(sent.size()));
    // The pause gives the channel time to fill its queue. At most 128 bytes may sit there, so at
    // least 872 of the 1000 must wait outside it until reads make room.
    usleep(50000);
    EXPECT_LE(host_data_channel::bytes_available(), host_data_channel::kQueueSize);

    usb_cdc_serial_obj_t serial;
    const usb_cdc_channel_t channel = {host_data_channel::bytes_available, host_data_channel::read_byte,
                                       host_data_channel::write, host_data_channel::reset_input,
                                       host_data_channel::is_open};
    common_hal_usb_cdc_serial_construct(&serial, &channel);
    serial.timeout = 10000; // 1 s per byte at most
    std::string got(sent.size(), '\0');
    ASSERT_EQ(common_hal_usb_cdc_serial_read(&serial, reinterpret_cast<uint8_t *>(got.data()), got.size()),
              sent.size());
    EXPECT_EQ(got, sent);

    // And the other way.
    common_hal_usb_cdc_serial_write(&serial, reinterpret_cast<const uint8_t *>("pong"), 4);
    char back[4];
    size_t n = 0;
    while (n < 4) {
        ssize_t r = ::read(peer, back + n, 4 - n);
        // A zero or negative result ends the test here; added to n it would stall or corrupt the
        // loop.
        ASSERT_GT(r, 0);
        n += size_t(r);
    }
    EXPECT_EQ(std::string(back, 4), "pong");
    ::close(peer);
    // Closing removes the link, and rmdir needs an empty directory, so this order matters.
    host_data_channel::close();
    EXPECT_NE(access(link.c_str(), F_OK), 0) << "the link is removed";
    rmdir(dir);
}

TEST(UsbCdc, EnableAndDisableChooseTheChannelsOfTheNextStart) {
    VmFixture f;
    // The defaults are set here and again at the end, so the choice made in between does not reach
    // later tests.
    usb_set_defaults();
    EXPECT_TRUE(usb_cdc_console_enabled());
    EXPECT_FALSE(usb_cdc_data_enabled());
    vl_obj_t module = vl_obj_from_ptr(&vl_module_usb_cdc);
    vl_obj_t enable = vl_load_attr(module, VL_QSTR_enable);
    // Two keyword arguments take four slots: each name is followed by its value.
    vl_obj_t args[4] = {vl_obj_new_qstr(VL_QSTR_console), vl_const_false, vl_obj_new_qstr(VL_QSTR_data),
                        vl_const_true};
    EXPECT_EQ(vl_call_function_n_kw(enable, 0, 2, args), vl_const_none);
    EXPECT_FALSE(usb_cdc_console_enabled());
    EXPECT_TRUE(usb_cdc_data_enabled());
    // Positional arguments are refused: both are keyword-only.
    vl_obj_t exc = catch_raise([&] { vl_call_function_n_kw(enable, 1, 0, args + 1); });
    EXPECT_NE(exc, VL_OBJ_NULL);
    vl_call_function_n_kw(vl_load_attr(module, VL_QSTR_disable), 0, 0, nullptr);
    EXPECT_FALSE(usb_cdc_console_enabled());
    EXPECT_FALSE(usb_cdc_data_enabled());
    // Before the USB start both channel objects are None.
    EXPECT_EQ(vl_load_attr(module, VL_QSTR_console), vl_const_none);
    EXPECT_EQ(vl_load_attr(module, VL_QSTR_data), vl_const_none);
    usb_set_defaults();
}

} // namespace
