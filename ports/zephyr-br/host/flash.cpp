// The host NOR flash model (see flash.h).
#include "ports/zephyr-br/host/flash.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "hostos/hostos.h"

namespace {

constexpr flash_area kAreas[] = {
    {FLASH_AREA_NVM, 0, FLASH_NVM_OFFSET, FLASH_NVM_SIZE, "nvm"},
    {FLASH_AREA_BRINDLE, 0, FLASH_DRIVE_OFFSET, FLASH_DRIVE_SIZE, "brindle"},
};

struct Model {
    std::mutex mu;
    uint8_t *image = nullptr; // FLASH_SIZE bytes, allocated on first use
    int fd = -1;              // backing file, or -1
    bool file_exists = false; // the file has been created
    bool strict = false;
    uint32_t violations = 0;
    uint32_t erases[FLASH_PAGE_COUNT] = {};
    uint32_t programs[FLASH_PAGE_COUNT] = {};
    uint64_t ops = 0;
    int64_t cut_after = -1; // operations left before the cut, or -1
    bool cut = false;
};

Model &model() {
    static Model m;
    return m;
}

int err(int linux_errno) {
    return -hostos::board_errno_from_linux(linux_errno);
}

// Called with the lock held.
uint8_t *image(Model &m) {
    if (m.image == nullptr) {
        m.image = static_cast<uint8_t *>(malloc(FLASH_SIZE));
        if (m.image == nullptr) abort();
        memset(m.image, FLASH_ERASE_VALUE, FLASH_SIZE);
    }
    return m.image;
}

// Writes a changed range through to the file.
void persist(Model &m, uint32_t off, size_t len) {
    if (m.fd < 0) return;
    const uint8_t *img = image(m);
    if (!m.file_exists) {
        off = 0;
        len = FLASH_SIZE;
        m.file_exists = true;
    }
    size_t done = 0;
    while (done < len) {
        ssize_t n = pwrite(m.fd, img + off + done, len - done, (off_t)(off + done));
        if (n < 0) {
            if (errno == EINTR) continue;
            hostos::printk("flash image write failed: %s\n", strerror(errno));
            return;
        }
        done += (size_t)n;
    }
}

bool range_ok(const flash_area *fa, uint32_t off, size_t len) {
    return fa != nullptr && off <= fa->fa_size && len <= fa->fa_size - off;
}

// Counts one erase/program operation; false when the power is (or now gets) cut, with
// *partial set when this operation is the one cut half-way.
bool count_op(Model &m, bool *partial) {
    *partial = false;
    if (m.cut) return false;
    m.ops++;
    if (m.cut_after >= 0) {
        if (m.cut_after == 0) {
            m.cut = true;
            m.cut_after = -1;
            *partial = true;
            return false;
        }
        m.cut_after--;
    }
    return true;
}

} // namespace

int flash_area_open(uint8_t id, const flash_area **fa) {
    for (const flash_area &a : kAreas) {
        if (a.fa_id == id) {
            *fa = &a;
            return 0;
        }
    }
    *fa = nullptr;
    return err(ENOENT);
}

void flash_area_close(const flash_area *) {}

int flash_area_read(const flash_area *fa, uint32_t off, void *dst, size_t len) {
    if (!range_ok(fa, off, len)) return err(EINVAL);
    Model &m = model();
    std::lock_guard<std::mutex> g(m.mu);
    if (m.cut) return err(EIO);
    memcpy(dst, image(m) + fa->fa_off + off, len);
    return 0;
}

int flash_area_write(const flash_area *fa, uint32_t off, const void *src, size_t len) {
    if (!range_ok(fa, off, len)) return err(EINVAL);
    Model &m = model();
    std::lock_guard<std::mutex> g(m.mu);
    uint8_t *img = image(m);
    uint32_t at = fa->fa_off + off;
    const uint8_t *s = static_cast<const uint8_t *>(src);
    if (m.strict) {
        for (size_t i = 0; i < len; i++) {
            if ((s[i] & ~img[at + i]) != 0) {
                m.violations++;
                hostos::printk("flash: program sets bits at %#x\n", (unsigned)(at + i));
                return err(EINVAL);
            }
        }
    }
    bool partial;
    if (!count_op(m, &partial)) {
        if (partial) {
            for (size_t i = 0; i < len / 2; i++) img[at + i] &= s[i];
            persist(m, at, len / 2);
        }
        return err(EIO);
    }
    for (size_t i = 0; i < len; i++) img[at + i] &= s[i];
    for (uint32_t p = at / FLASH_PAGE_SIZE; len && p <= (at + len - 1) / FLASH_PAGE_SIZE; p++) {
        m.programs[p]++;
    }
    persist(m, at, len);
    return 0;
}

int flash_area_erase(const flash_area *fa, uint32_t off, size_t len) {
    if (!range_ok(fa, off, len)) return err(EINVAL);
    uint32_t at = fa->fa_off + off;
    if (at % FLASH_PAGE_SIZE || len % FLASH_PAGE_SIZE) return err(EINVAL);
    Model &m = model();
    std::lock_guard<std::mutex> g(m.mu);
    uint8_t *img = image(m);
    bool partial;
    if (!count_op(m, &partial)) {
        if (partial) {
            memset(img + at, FLASH_ERASE_VALUE, len / 2);
            persist(m, at, len / 2);
        }
        return err(EIO);
    }
    memset(img + at, FLASH_ERASE_VALUE, len);
    for (uint32_t p = at / FLASH_PAGE_SIZE; p < (at + len) / FLASH_PAGE_SIZE; p++) m.erases[p]++;
    persist(m, at, len);
    return 0;
}

uint8_t flash_area_erased_val(const flash_area *) {
    return FLASH_ERASE_VALUE;
}

int flash_get_page_info_by_offs(uint32_t flash_off, flash_pages_info *info) {
    if (flash_off >= FLASH_SIZE) return err(EINVAL);
    info->index = flash_off / FLASH_PAGE_SIZE;
    info->start_offset = info->index * FLASH_PAGE_SIZE;
    info->size = FLASH_PAGE_SIZE;
    return 0;
}

namespace hostflash {

bool open(const char *path) {
    Model &m = model();
    std::lock_guard<std::mutex> g(m.mu);
    uint8_t *img = image(m);
    if (m.fd >= 0) {
        ::close(m.fd);
        m.fd = -1;
    }
    int fd = ::open(path, O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        hostos::printk("flash image %s: %s\n", path, strerror(errno));
        return false;
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || (st.st_size != 0 && st.st_size != (off_t)FLASH_SIZE)) {
        hostos::printk("flash image %s: not a %u-byte image\n", path, (unsigned)FLASH_SIZE);
        ::close(fd);
        return false;
    }
    memset(img, FLASH_ERASE_VALUE, FLASH_SIZE);
    if (st.st_size == (off_t)FLASH_SIZE) {
        size_t done = 0;
        while (done < FLASH_SIZE) {
            ssize_t n = pread(fd, img + done, FLASH_SIZE - done, (off_t)done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                hostos::printk("flash image %s: read failed\n", path);
                memset(img, FLASH_ERASE_VALUE, FLASH_SIZE);
                ::close(fd);
                return false;
            }
            done += (size_t)n;
        }
        m.file_exists = true;
    } else {
        m.file_exists = false; // created empty: filled on the first change
    }
    m.fd = fd;
    return true;
}

void close() {
    Model &m = model();
    std::lock_guard<std::mutex> g(m.mu);
    if (m.fd >= 0) {
        fdatasync(m.fd);
        ::close(m.fd);
        m.fd = -1;
    }
}

bool sync() {
    Model &m = model();
    std::lock_guard<std::mutex> g(m.mu);
    return m.fd < 0 || fdatasync(m.fd) == 0;
}

void reset_for_tests() {
    Model &m = model();
    std::lock_guard<std::mutex> g(m.mu);
    if (m.fd >= 0) {
        ::close(m.fd);
        m.fd = -1;
    }
    memset(image(m), FLASH_ERASE_VALUE, FLASH_SIZE);
    m.file_exists = false;
    m.strict = false;
    m.violations = 0;
    memset(m.erases, 0, sizeof m.erases);
    memset(m.programs, 0, sizeof m.programs);
    m.ops = 0;
    m.cut_after = -1;
    m.cut = false;
}

void set_strict(bool strict) {
    Model &m = model();
    std::lock_guard<std::mutex> g(m.mu);
    m.strict = strict;
}

uint32_t violations() {
    Model &m = model();
    std::lock_guard<std::mutex> g(m.mu);
    return m.violations;
}

uint32_t erase_count(uint32_t page) {
    Model &m = model();
    std::lock_guard<std::mutex> g(m.mu);
    return page < FLASH_PAGE_COUNT ? m.erases[page] : 0;
}

uint32_t program_count(uint32_t page) {
    Model &m = model();
    std::lock_guard<std::mutex> g(m.mu);
    return page < FLASH_PAGE_COUNT ? m.programs[page] : 0;
}

uint64_t total_operations() {
    Model &m = model();
    std::lock_guard<std::mutex> g(m.mu);
    return m.ops;
}

void reset_counters() {
    Model &m = model();
    std::lock_guard<std::mutex> g(m.mu);
    memset(m.erases, 0, sizeof m.erases);
    memset(m.programs, 0, sizeof m.programs);
    m.ops = 0;
    m.violations = 0;
}

void cut_power_after(int64_t n) {
    Model &m = model();
    std::lock_guard<std::mutex> g(m.mu);
    m.cut_after = n < 0 ? -1 : n;
}

bool power_is_cut() {
    Model &m = model();
    std::lock_guard<std::mutex> g(m.mu);
    return m.cut;
}

void restore_power() {
    Model &m = model();
    std::lock_guard<std::mutex> g(m.mu);
    m.cut = false;
    m.cut_after = -1;
}

void read_raw(uint32_t flash_off, void *dst, size_t len) {
    Model &m = model();
    std::lock_guard<std::mutex> g(m.mu);
    if (flash_off > FLASH_SIZE || len > FLASH_SIZE - flash_off) return;
    memcpy(dst, image(m) + flash_off, len);
}

} // namespace hostflash
