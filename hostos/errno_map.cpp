// Linux errno values to the board's operating-system errno values.
#include "hostos/hostos.h"

#include <cerrno>

namespace hostos {
namespace {

// Translates Linux error numbers to the board's, and board numbers to names, by scanning one
// constant table from the top. Both lookups stop at the first match, so a value repeated in a
// column would hide the later row. An unknown number becomes EIO in one direction and a null name
// in the other. Nothing here changes at run time, so any thread may call either function.
struct ErrnoEntry {
    // Filled from the host's own macros, so the lookup follows the platform being built for, while
    // board_value is a fixed literal.
    int linux_value;
    int board_value;
    // Points to a string literal, so the pointer that board_errno_name returns stays valid and
    // must not be freed.
    const char *name;
};

// The board's C library numbers. Linux and the board agree on 1-34 and disagree on most
// of the rest (the networking numbers in particular).
constexpr ErrnoEntry kErrnoTable[] = {
    {EPERM, 1, "EPERM"},
    {ENOENT, 2, "ENOENT"},
    {ESRCH, 3, "ESRCH"},
    {EINTR, 4, "EINTR"},
    {EIO, 5, "EIO"},
    {ENXIO, 6, "ENXIO"},
    {E2BIG, 7, "E2BIG"},
    {ENOEXEC, 8, "ENOEXEC"},
    {EBADF, 9, "EBADF"},
    {ECHILD, 10, "ECHILD"},
    {EAGAIN, 11, "EAGAIN"},
    {ENOMEM, 12, "ENOMEM"},
    {EACCES, 13, "EACCES"},
    {EFAULT, 14, "EFAULT"},
    {ENOTBLK, 15, "ENOTBLK"},
    {EBUSY, 16, "EBUSY"},
    {EEXIST, 17, "EEXIST"},
    {EXDEV, 18, "EXDEV"},
    {ENODEV, 19, "ENODEV"},
    {ENOTDIR, 20, "ENOTDIR"},
    {EISDIR, 21, "EISDIR"},
    {EINVAL, 22, "EINVAL"},
    {ENFILE, 23, "ENFILE"},
    {EMFILE, 24, "EMFILE"},
    {ENOTTY, 25, "ENOTTY"},
    {ETXTBSY, 26, "ETXTBSY"},
    {EFBIG, 27, "EFBIG"},
    {ENOSPC, 28, "ENOSPC"},
    {ESPIPE, 29, "ESPIPE"},
    {EROFS, 30, "EROFS"},
    {EMLINK, 31, "EMLINK"},
    {EPIPE, 32, "EPIPE"},
    {EDOM, 33, "EDOM"},
    {ERANGE, 34, "ERANGE"},
    {ENOMSG, 35, "ENOMSG"},
    {EIDRM, 36, "EIDRM"},
    {EDEADLK, 45, "EDEADLK"},
    {ENOLCK, 46, "ENOLCK"},
    {ENOSTR, 60, "ENOSTR"},
    {ENODATA, 61, "ENODATA"},
    {ETIME, 62, "ETIME"},
    {ENOSR, 63, "ENOSR"},
    {ENOLINK, 67, "ENOLINK"},
    {EPROTO, 71, "EPROTO"},
    {EMULTIHOP, 74, "EMULTIHOP"},
    {EBADMSG, 77, "EBADMSG"},
    {ENOSYS, 88, "ENOSYS"},
    {ENOTEMPTY, 90, "ENOTEMPTY"},
    {ENAMETOOLONG, 91, "ENAMETOOLONG"},
    {ELOOP, 92, "ELOOP"},
    {EOPNOTSUPP, 95, "EOPNOTSUPP"},
    {EPFNOSUPPORT, 96, "EPFNOSUPPORT"},
    {ECONNRESET, 104, "ECONNRESET"},
    {ENOBUFS, 105, "ENOBUFS"},
    {EAFNOSUPPORT, 106, "EAFNOSUPPORT"},
    {EPROTOTYPE, 107, "EPROTOTYPE"},
    {ENOTSOCK, 108, "ENOTSOCK"},
    {ENOPROTOOPT, 109, "ENOPROTOOPT"},
    {ECONNREFUSED, 111, "ECONNREFUSED"},
    {EADDRINUSE, 112, "EADDRINUSE"},
    {ECONNABORTED, 113, "ECONNABORTED"},
    {ENETUNREACH, 114, "ENETUNREACH"},
    {ENETDOWN, 115, "ENETDOWN"},
    {ETIMEDOUT, 116, "ETIMEDOUT"},
    {EHOSTDOWN, 117, "EHOSTDOWN"},
    {EHOSTUNREACH, 118, "EHOSTUNREACH"},
    {EINPROGRESS, 119, "EINPROGRESS"},
    {EALREADY, 120, "EALREADY"},
    {EDESTADDRREQ, 121, "EDESTADDRREQ"},
    {EMSGSIZE, 122, "EMSGSIZE"},
    {EPROTONOSUPPORT, 123, "EPROTONOSUPPORT"},
    {ESOCKTNOSUPPORT, 124, "ESOCKTNOSUPPORT"},
    {EADDRNOTAVAIL, 125, "EADDRNOTAVAIL"},
    {ENETRESET, 126, "ENETRESET"},
    {EISCONN, 127, "EISCONN"},
    {ENOTCONN, 128, "ENOTCONN"},
    {ETOOMANYREFS, 129, "ETOOMANYREFS"},
    {EDQUOT, 132, "EDQUOT"},
    {ESTALE, 133, "ESTALE"},
    {EILSEQ, 138, "EILSEQ"},
    {EOVERFLOW, 139, "EOVERFLOW"},
    {ECANCELED, 140, "ECANCELED"},
    {ENOTRECOVERABLE, 141, "ENOTRECOVERABLE"},
    {EOWNERDEAD, 142, "EOWNERDEAD"},
};

// Linux has one number for ENOTSUP and EOPNOTSUPP, which becomes the board's EOPNOTSUPP
// (95). The board's ENOTSUP (134) is produced only by the firmware's own code.
constexpr int kBoardENOTSUP = 134;

} // namespace

// Takes either sign, so errno and a negated kernel-style result both work: -110 (ETIMEDOUT on
// Linux) becomes 110 and then 116.
int board_errno_from_linux(int linux_errno) {
    if (linux_errno < 0) {
        linux_errno = -linux_errno;
    }
    // Zero has no row, so without this test success would come out as EIO.
    if (linux_errno == 0) {
        return 0;
    }
    // Numbers cannot be passed through unchanged: Linux 35 is EDEADLK and becomes 45, while 35 on
    // the board means ENOMSG.
    for (const ErrnoEntry &e : kErrnoTable) {
        if (e.linux_value == linux_errno) {
            return e.board_value;
        }
    }
    // The fallback is nonzero, so an unlisted failure still reads as a failure.
    return 5; // EIO
}

// Expects a positive board number. A negated result such as -88 has to be negated back first, and
// a Linux number may yield another error's name.
const char *board_errno_name(int board_errno) {
    // Handled apart because no table row carries 134.
    if (board_errno == kBoardENOTSUP) {
        return "ENOTSUP";
    }
    for (const ErrnoEntry &e : kErrnoTable) {
        if (e.board_value == board_errno) {
            return e.name;
        }
    }
    // Reached for 0 and for negative values too, so callers must test for null before printing the
    // name.
    return nullptr;
}

} // namespace hostos
