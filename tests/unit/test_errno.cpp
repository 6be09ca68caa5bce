/*
 * Pins down two services of the host layer: turning Linux errno values into the board's numbers
 * and names, and supplying an eight-byte device id. The errno test maps each table value to a
 * board number and then that number back to its name. The id test shows that init_device_id sets
 * process-wide state which hwinfo_get_device_id reads, so an init call comes before each read.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include "hostos/hostos.h"

namespace {

TEST(Errno, LinuxNumbersBecomeTheBoards) {
    struct Case {
        int linux_value;
        int board_value;
        const char *name;
    } cases[] = {
        {EPERM, 1, "EPERM"},          {ENOENT, 2, "ENOENT"},        {EIO, 5, "EIO"},
        {EBADF, 9, "EBADF"},          {EAGAIN, 11, "EAGAIN"},       {ENOMEM, 12, "ENOMEM"},
        {EACCES, 13, "EACCES"},       {EEXIST, 17, "EEXIST"},       {ENODEV, 19, "ENODEV"},
        {EISDIR, 21, "EISDIR"},       {EINVAL, 22, "EINVAL"},       {ENOSPC, 28, "ENOSPC"},
        {EROFS, 30, "EROFS"},         {ENOSYS, 88, "ENOSYS"},       {ENOTEMPTY, 90, "ENOTEMPTY"},
        {EOPNOTSUPP, 95, "EOPNOTSUPP"}, {ECONNRESET, 104, "ECONNRESET"}, {ENOBUFS, 105, "ENOBUFS"},
        {ECONNREFUSED, 111, "ECONNREFUSED"}, {EADDRINUSE, 112, "EADDRINUSE"},
        {ECONNABORTED, 113, "ECONNABORTED"}, {ETIMEDOUT, 116, "ETIMEDOUT"},
        {EHOSTUNREACH, 118, "EHOSTUNREACH"}, {EINPROGRESS, 119, "EINPROGRESS"},
        {EALREADY, 120, "EALREADY"},  {EDESTADDRREQ, 121, "EDESTADDRREQ"},
        {EMSGSIZE, 122, "EMSGSIZE"},  {EPROTONOSUPPORT, 123, "EPROTONOSUPPORT"},
        {EADDRNOTAVAIL, 125, "EADDRNOTAVAIL"}, {ENETRESET, 126, "ENETRESET"},
        {EISCONN, 127, "EISCONN"},    {ENOTCONN, 128, "ENOTCONN"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(hostos::board_errno_from_linux(c.linux_value), c.board_value) << c.name;
        // Either sign is accepted, so a negated errno result can be passed on directly: ENOSYS is
        // 38 on Linux, and both 38 and -38 must give 88.
        EXPECT_EQ(hostos::board_errno_from_linux(-c.linux_value), c.board_value) << "negative " << c.name;
        ASSERT_NE(hostos::board_errno_name(c.board_value), nullptr) << c.name;
        EXPECT_STREQ(hostos::board_errno_name(c.board_value), c.name);
    }
    // Linux's EWOULDBLOCK is EAGAIN, and its ENOTSUP is EOPNOTSUPP.
    EXPECT_EQ(hostos::board_errno_from_linux(EWOULDBLOCK), 11);
    EXPECT_EQ(hostos::board_errno_from_linux(ENOTSUP), 95);
    // Translation cannot reach 134, because ENOTSUP has already become 95 above; only the name
    // lookup knows it.
    EXPECT_STREQ(hostos::board_errno_name(134), "ENOTSUP");
    EXPECT_EQ(hostos::board_errno_from_linux(0), 0);
    EXPECT_EQ(hostos::board_errno_from_linux(EKEYREJECTED), 5) << "no equivalent: EIO";
    EXPECT_EQ(hostos::board_errno_name(9999), nullptr);
}

TEST(DeviceId, StableForARunDirectoryAndOverridable) {
    char dir[] = "/tmp/brindle-uid-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    std::string path = std::string(dir) + "/uid";
    uint8_t first[8], second[8], over[8];
    // A null override means the id belongs to the file: the first call finds none there, and the
    // second must bring back the same bytes.
    ASSERT_TRUE(hostos::init_device_id(path.c_str(), nullptr));
    ASSERT_EQ(hostos::hwinfo_get_device_id(first, sizeof first), 8);
    ASSERT_TRUE(hostos::init_device_id(path.c_str(), nullptr));
    ASSERT_EQ(hostos::hwinfo_get_device_id(second, sizeof second), 8);
    EXPECT_EQ(memcmp(first, second, 8), 0) << "the id is kept in the run directory";
    // Sixteen hex digits override the stored id, two per byte with the first pair first, so "01"
    // becomes byte 0.
    ASSERT_TRUE(hostos::init_device_id(path.c_str(), "0123456789abcdef"));
    ASSERT_EQ(hostos::hwinfo_get_device_id(over, sizeof over), 8);
    const uint8_t expect[8] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef};
    EXPECT_EQ(memcmp(over, expect, 8), 0);
    EXPECT_FALSE(hostos::init_device_id(path.c_str(), "0123"));
    EXPECT_FALSE(hostos::init_device_id(path.c_str(), "0123456789abcdeg"));
    unlink(path.c_str());
    rmdir(dir);
}

} // namespace
