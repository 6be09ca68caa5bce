// The board's 2 MiB NOR flash, on the host.
//
// The flash is an image in memory, written through to DIR/flash.bin so that host tools
// see it (`mdir -i DIR/flash.bin@@$((0x181000)) ::` lists the drive). Erased bytes read
// 0xFF; erasing works on whole 4 KiB pages; programming can only clear bits (a program
// ANDs the new data into the cells, as NOR cells do). A missing image file reads as
// erased and is created on the first erase or program.
//
// The operating-system side is the board's flash-map interface: areas opened by id (2:
// "nvm" at 0x180000, 4 KiB; 3: "brindle", the drive, at 0x181000, 0x7f000 bytes), read,
// write and erase at offsets within the area, page information and the erase value.
// Results are 0 or a negative board errno.
//
// For tests, the model counts erases and programs per page, can enforce the NOR rule
// (a program that would set a cleared bit is refused and counted as a violation), and
// can cut the power after a number of erase/program operations: the operation that is
// cut is left half done and every later operation fails until the power is restored.
// All calls are thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr uint32_t FLASH_SIZE = 2u * 1024 * 1024;
inline constexpr uint32_t FLASH_PAGE_SIZE = 4096;
inline constexpr uint32_t FLASH_PAGE_COUNT = FLASH_SIZE / FLASH_PAGE_SIZE;
inline constexpr uint8_t FLASH_ERASE_VALUE = 0xFF;

inline constexpr uint8_t FLASH_AREA_NVM = 2;
inline constexpr uint8_t FLASH_AREA_BRINDLE = 3;
inline constexpr uint32_t FLASH_NVM_OFFSET = 0x180000;
inline constexpr uint32_t FLASH_NVM_SIZE = 0x1000;
inline constexpr uint32_t FLASH_DRIVE_OFFSET = 0x181000;
inline constexpr uint32_t FLASH_DRIVE_SIZE = 0x7f000;

struct flash_area {
    uint8_t fa_id;
    uint8_t fa_device_id;
    uint32_t fa_off;  // offset of the area in the flash
    uint32_t fa_size; // bytes
    const char *fa_label;
};

struct flash_pages_info {
    uint32_t start_offset; // offset of the page in the flash
    uint32_t size;
    uint32_t index;
};

// Opens an area by id; -ENOENT for an unknown id.
int flash_area_open(uint8_t id, const flash_area **fa);
void flash_area_close(const flash_area *fa);
// Offsets are relative to the area; a range outside it gives -EINVAL.
int flash_area_read(const flash_area *fa, uint32_t off, void *dst, size_t len);
int flash_area_write(const flash_area *fa, uint32_t off, const void *src, size_t len);
// The range must cover whole pages.
int flash_area_erase(const flash_area *fa, uint32_t off, size_t len);
uint8_t flash_area_erased_val(const flash_area *fa);
// The page holding flash offset `flash_off` (like the driver's page lookup by offset).
int flash_get_page_info_by_offs(uint32_t flash_off, flash_pages_info *info);

namespace hostflash {

// Backs the flash with the image file at `path` (loaded now; a missing file means an
// erased flash; a file of another size is refused). Without a call the flash lives in
// memory only. Returns false and leaves the flash in memory when the file is unusable.
bool open(const char *path);
// Writes any pending change to disk (fdatasync) and detaches the file.
void close();
// fdatasync of the image file; true on success or when there is no file.
bool sync();
// Forgets everything: an erased flash in memory, counters cleared, power on, no file.
void reset_for_tests();

// The NOR rule check (off by default).
void set_strict(bool strict);
uint32_t violations();

// Per-page counters (page = flash offset / 4096).
uint32_t erase_count(uint32_t page);
uint32_t program_count(uint32_t page);
uint64_t total_operations();
void reset_counters();

// Power cut after `n` more erase/program operations (n = 0: the next one is cut);
// a negative n disables the cut.
void cut_power_after(int64_t n);
bool power_is_cut();
void restore_power();

// Direct view of the image, for tests.
void read_raw(uint32_t flash_off, void *dst, size_t len);

} // namespace hostflash
