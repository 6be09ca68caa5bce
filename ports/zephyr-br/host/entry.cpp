// The `brindle` program: the virtual board's power switch. Parses the host options, sets
// up the run directory and the console, and runs the firmware on its main thread.
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <getopt.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include "hostos/hostos.h"
#include "main.h"
#include "ports/zephyr-br/host/console.h"
#include "ports/zephyr-br/host/options.h"
#include "ports/zephyr-br/host/direct.h"
#include "ports/zephyr-br/host/flash.h"
#include "ports/zephyr-br/supervisor/usb_disk.h"
#include "ports/zephyr-br/supervisor/port_config.h"
#include "supervisor/port.h"
#include "supervisor/shared/host_control.h"

namespace {

// Stack for the firmware's main thread, passed to run_on_main_thread: 48 KiB where pointers are 4
// bytes wide, 96 KiB where they are 8, since frames full of pointers grow with them.
constexpr size_t kMainStackBytes = sizeof(void *) == 4 ? 48 * 1024 : 96 * 1024;

// Goes to stdout for --help and to stderr after a usage error. The two arguments at the end fill
// the %zu in the --ram text and the closing %s, which appends the direct mode's help.
void usage(FILE *out) {
    fprintf(out,
            "Usage: brindle [OPTION]...\n"
            "Runs the Brindle board firmware on this computer: a virtual board with its flash\n"
            "drive, serial console and services.\n"
            "\n"
            "Options:\n"
            "  --dir DIR          run directory holding the board's state (flash image, log,\n"
            "                     sockets, console link); default ./board, created mode 0700\n"
            "  --console KIND     where the serial console goes:\n"
            "                       stdio  this terminal, in raw mode (default)\n"
            "                       pty    a pseudo-terminal linked as DIR/console, for\n"
            "                              picocom, screen or tio\n"
            "  --ram BYTES        free RAM for the outer heap (default %zu, the board's);\n"
            "                     suffixes K and M are accepted\n"
            "  --uid HEX          the processor's unique id for this run (16 hex digits);\n"
            "                     by default it is made once and kept in DIR/uid\n"
            "  --hold-boot-button start with the board's boot button held down: the board\n"
            "                     starts in safe mode (no boot.py, no code.py; the REPL works)\n"
            "  -h, --help         show this help and exit\n"
            "\n"
            "On the console, Ctrl-] then q quits the board and Ctrl-] then r resets it;\n"
            "Ctrl-] twice sends Ctrl-] itself. The board's diagnostic log is DIR/brindle.log.\n"
            "\n%s",
            brindle_board_free_ram, host_direct::usage_text());
}

// The 4096 is the limit quoted in the --ram error message; direct mode passes 256 to the same
// helper for its own sizes.
bool parse_size(const char *text, size_t *out) {
    return host_options::parse_size(text, 4096, out);
}

// Counts the signals taken so far, so that signal_thread can tell the first from a later one.
std::atomic<int> g_signal_count{0};

// Takes signals synchronously with sigwait. This is ordinary thread context, not a signal handler,
// so the quit request may use calls that are not async-signal-safe. It relies on main having
// blocked the signals in `set`; an unblocked one would take its default action instead.
void *signal_thread(void *arg) {
    sigset_t *set = static_cast<sigset_t *>(arg);
    for (;;) {
        int sig = 0;
        if (sigwait(set, &sig) != 0) {
            continue;
        }
        // fetch_add returns the count before the increment: the first signal sees 0 and asks for
        // an orderly stop, the second sees 1 and ends the process even if that stop hangs.
        if (g_signal_count.fetch_add(1) == 0) {
            // First signal: an orderly stop (flush the flash, restore the terminal).
            supervisor_host_request_quit();
        } else {
            host_console::restore_terminal_from_signal();
            // _exit skips the shutdown hooks, which is why the terminal is restored just before
            // it. The status follows the shell's convention: SIGINT (2) gives 130, SIGTERM (15)
            // gives 143.
            _exit(128 + sig);
        }
    }
    return nullptr;
}

void on_escape(host_console::EscapeAction action) {
    if (action == host_console::EscapeAction::Quit) {
        supervisor_host_request_quit();
    } else {
        supervisor_host_request_reset();
    }
}

void close_flash_hook() {
    hostflash::close();
}

void restore_console_hook() {
    host_console::close();
}

// Adapts brindle_main to the signature run_on_main_thread takes; the returned value becomes the
// process's exit status.
int firmware_thread(void *) {
    return brindle_main();
}

} // namespace

int main(int argc, char **argv) {
    // Done before the direct-mode branch so that both modes have it, and before getopt_long, which
    // may reorder argv.
    hostos::set_command_line(argc, argv);
    // Direct mode: one program in one interpreter instance, then exit.
    if (argc > 1 && (strcmp(argv[1], "--run") == 0 || strcmp(argv[1], "run") == 0)) {
        // Only the first word selects direct mode; `brindle --ram 64K run` goes through the option
        // loop and ends as an unexpected argument. The 1 is the index of that word, so direct mode
        // parses from argv[2].
        return host_direct::main(argc, argv, 1);
    }
    std::string dir = "board";
    host_console::Kind console = host_console::Kind::Stdio;
    port_config_t config = port_default_config();
    const char *uid = nullptr;

    // The letters are only case labels for the switch below. The short option string is "h", so -d
    // or -r is rejected although 'd' and 'r' appear here.
    static const struct option options[] = {
        {"dir", required_argument, nullptr, 'd'},   {"console", required_argument, nullptr, 'c'},
        {"ram", required_argument, nullptr, 'r'},   {"uid", required_argument, nullptr, 'u'},
        {"hold-boot-button", no_argument, nullptr, 'b'},
        {"help", no_argument, nullptr, 'h'},        {nullptr, 0, nullptr, 0},
    };
    int opt;
    while ((opt = getopt_long(argc, argv, "h", options, nullptr)) != -1) {
        switch (opt) {
            case 'd':
                dir = optarg;
                break;
            case 'c':
                if (strcmp(optarg, "stdio") == 0) {
                    console = host_console::Kind::Stdio;
                } else if (strcmp(optarg, "pty") == 0) {
                    console = host_console::Kind::Pty;
                } else {
                    fprintf(stderr, "brindle: --console must be stdio or pty, not '%s'\n", optarg);
                    return 2;
                }
                break;
            case 'r':
                if (!parse_size(optarg, &config.ram_bytes)) {
                    fprintf(stderr, "brindle: --ram needs a size in bytes (4096 or more), not '%s'\n", optarg);
                    return 2;
                }
                break;
            case 'u':
                uid = optarg;
                break;
            case 'b':
                config.boot_button_held = true;
                break;
            case 'h':
                usage(stdout);
                return 0;
            // getopt_long has already printed what was wrong with the option.
            default:
                usage(stderr);
                return 2;
        }
    }
    if (optind < argc) {
        fprintf(stderr, "brindle: unexpected argument '%s'\n", argv[optind]);
        usage(stderr);
        return 2;
    }

    // EEXIST is accepted because the directory is reused between runs; the stat below catches a
    // plain file of that name.
    if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
        fprintf(stderr, "brindle: cannot create run directory %s: %s\n", dir.c_str(), strerror(errno));
        return 1;
    }
    struct stat st;
    if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        fprintf(stderr, "brindle: %s is not a directory\n", dir.c_str());
        return 1;
    }
    hostos::open_log((dir + "/brindle.log").c_str());
    hostos::printk("brindle starting%s\n", hostos::started_by_reboot() ? " after a reset" : "");
    if (!hostos::init_device_id((dir + "/uid").c_str(), uid)) {
        fprintf(stderr, "brindle: --uid needs %zu bytes as hex digits, not '%s'\n", hostos::kDeviceIdLength, uid);
        return 2;
    }
    port_configure(config);
    const std::string flash_path = dir + "/flash.bin";
    if (!hostflash::open(flash_path.c_str())) {
        fprintf(stderr, "brindle: cannot use %s as the board's flash\n", flash_path.c_str());
        return 1;
    }
    hostos::add_shutdown_hook(close_flash_hook);
    const std::string usb_socket = dir + "/usb.sock";
    // A Unix socket address holds 108 bytes including the final null, so 107 characters fit.
    // "/usb.sock" takes 9 of them, leaving 98 for the directory.
    if (usb_socket.size() >= 108) {
        fprintf(stderr, "brindle: the run directory's path is too long for its USB drive socket\n");
        return 1;
    }
    usb_set_socket_path(usb_socket.c_str());
    usb_set_data_link_path((dir + "/data").c_str());

    // Signals go to one thread, which asks the board to stop; a second one exits at once.
    static sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    sigaddset(&set, SIGQUIT);
    // New threads inherit the mask of their creator, so this must come before the threads started
    // below; otherwise a signal could be delivered to one of them rather than wait for sigwait.
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    // Writing to a peer that has gone away then fails with EPIPE instead of killing the process.
    signal(SIGPIPE, SIG_IGN);
    pthread_t sig_thread;
    // The detached thread keeps using `set` through this pointer, hence its static storage. It
    // starts before the console is opened, so signals are already handled when the terminal goes
    // raw.
    pthread_create(&sig_thread, nullptr, signal_thread, &set);
    pthread_detach(sig_thread);

    if (!host_console::open(console, (dir + "/console").c_str())) {
        return 1;
    }
    host_console::set_escape_handler(on_escape);
    // Registered only once the console is open, so the hook has something to restore.
    hostos::add_shutdown_hook(restore_console_hook);
    if (console == host_console::Kind::Pty) {
        fprintf(stderr, "brindle: console on %s/console\n", dir.c_str());
    }

    // Blocks here while the board runs, until firmware_thread returns.
    int status = hostos::run_on_main_thread(firmware_thread, nullptr, kMainStackBytes);
    // The hooks run before the log is closed, so anything they log still reaches it.
    hostos::run_shutdown_hooks();
    hostos::printk("brindle stopped\n");
    hostos::close_log();
    return status;
}
