// Byte sources for the lexer. See py/reader.h.
#include "py/reader.h"

#include "py/misc.h"

namespace {

// At the end cur stays equal to end, so every further call answers VL_READER_EOF again.
uintptr_t mem_readbyte(void *data) {
    vl_reader_mem_t *reader = (vl_reader_mem_t *)data;
    if (reader->cur < reader->end) {
        return *reader->cur++;
    }
    return VL_READER_EOF;
}

void mem_close(void *data) {
    vl_reader_mem_t *reader = (vl_reader_mem_t *)data;
    // The two marker lengths leave the buffer alone; any other value goes to m_del as the
    // allocation's size.
    if (reader->free_len != VL_READER_MEM_KEEP && reader->free_len != VL_READER_MEM_ROM) {
        m_del(char, (char *)reader->beg, reader->free_len);
    }
    m_del_obj(vl_reader_mem_t, reader);
}

} // namespace

void vl_reader_new_mem(vl_reader_t *reader, const uint8_t *buf, size_t len, size_t free_len) {
    vl_reader_mem_t *rm = m_new_obj(vl_reader_mem_t);
    rm->free_len = free_len;
    rm->beg = buf;
    rm->cur = buf;
    rm->end = buf + len;
    reader->data = rm;
    reader->readbyte = mem_readbyte;
    reader->close = mem_close;
}

uint8_t vl_reader_vfs_bufsize(intptr_t ioctl_result) {
    // For example 0 gives 25, 4 gives 9, 100 stays 100 and 1000 gives 255, the largest value the
    // uint8_t buffer fields hold.
    if (ioctl_result <= 0) {
        return 25;
    }
    if (ioctl_result < 9) {
        return 9;
    }
    if (ioctl_result > 255) {
        return 255;
    }
    return (uint8_t)ioctl_result;
}
