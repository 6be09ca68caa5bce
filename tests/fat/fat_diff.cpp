// Differential test of the FAT layer: random sequences of file-system operations run
// against the layer and against a model in memory; after each sequence the volume is
// mounted afresh and compared with the model, and fsck.fat -n must accept the image.
//
//   fat_diff [--seconds S] [--sequences N] [--seed K] [--ops M] [--verbose]
//
// Stops after S seconds (default 4) or N sequences, whichever comes first. A failure
// prints the seed, the sequence and the operations that led to it, and exits 1.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "lib/fat/ff.h"
#include "tests/fat/ramdisk.h"
#include "tests/fat/tooldisk.h"

using namespace fattest;

namespace {

// Names, with case variants that must reach the same entry.
const char *const kNames[] = {
    "a.txt", "A.TXT", "code.py", "CODE.PY", "Long File Name.txt", "long file name.TXT",
    "Ärger.py", "ärger.PY", "x", "X", "data.bin", "sub", "Sub Dir", "SUB DIR", "deep",
    "café au lait.txt", "CAFÉ AU LAIT.TXT", "settings.toml", "Settings.Toml",
    "a name that is rather long, with punctuation; and more (1).dat",
};
// Upper case and at most 11 characters, the size of a FAT label, so a label reads back exactly as
// it was set.
const char *const kLabels[] = {"", "BRINDLE", "CIRCUIT 1", "X", "MY-DISK_2"};

// Upper case of the names above (ASCII and the few Latin-1 letters they use).
std::string upper(const std::string &s) {
    std::string o;
    for (size_t i = 0; i < s.size(); i++) {
        unsigned char c = (unsigned char)s[i];
        if (c >= 'a' && c <= 'z') {
            o += (char)(c - 32);
        } else if (c == 0xC3 && i + 1 < s.size() && (unsigned char)s[i + 1] >= 0xA0 &&
                   (unsigned char)s[i + 1] <= 0xBE) {
            // In UTF-8 these small letters lie 0x20 above their capitals in the second byte: "é"
            // is C3 A9 and becomes "É", C3 89. Both bytes are consumed here, hence the extra step
            // of i.
            o += (char)0xC3;
            o += (char)((unsigned char)s[i + 1] - 0x20);
            i++;
        } else {
            o += (char)c;
        }
    }
    return o;
}

// One file or directory of the model. The date and time count only while timed is set: op_utime
// sets it, and operations that write to the file clear it, because the layer then stamps a time
// the model cannot predict.
struct Node {
    bool dir = false;
    std::string name; // as stored (display)
    std::string data;
    bool timed = false;
    WORD fdate = 0, ftime = 0;
};

const char *fr_name(FRESULT r) {
    static const char *names[] = {"OK", "DISK_ERR", "INT_ERR", "NOT_READY", "NO_FILE", "NO_PATH",
                                  "INVALID_NAME", "DENIED", "EXIST", "INVALID_OBJECT",
                                  "WRITE_PROTECTED", "INVALID_DRIVE", "NOT_ENABLED",
                                  "NO_FILESYSTEM", "MKFS_ABORTED", "TIMEOUT", "LOCKED",
                                  "NOT_ENOUGH_CORE", "TOO_MANY_OPEN_FILES", "INVALID_PARAMETER"};
    return (unsigned)r < 20 ? names[r] : "?";
}

// Holds the volume under test and its model. An operation draws a random path, logs itself, works
// out from the model which result the layer must give, calls the layer and compares. Only then
// does it change the model, so that both stay in step for the next operation. The volume and model
// carry over from one sequence to the next until format replaces them.
struct Runner {
    std::mt19937 rng;
    RamDisk disk{1008};
    FATFS fs;
    // Keys start with a slash, as in "/SUB DIR/CODE.PY". The root itself has no entry, so the
    // helpers treat the empty key separately.
    std::map<std::string, Node> model; // key: upper-case path ("" is the root)
    std::string label;
    // Operations add their line before they call the layer, so the last line printed by fail is
    // the one that went wrong.
    std::vector<std::string> log;
    std::string tmpdir;
    std::string fsck;
    bool verbose = false;
    int ops_per_sequence = 30;

    explicit Runner(uint32_t seed) : rng(seed) {}

    // All randomness comes from this one generator, so the same seed and options draw the same
    // operations. An extra draw anywhere changes everything after it.
    uint32_t rnd(uint32_t n) { return n ? rng() % n : 0; }
    // Large writes fill a small volume now and then.
    uint32_t big_write() {
        // n_fatent includes the two reserved FAT entries. With 1000 clusters of one sector this
        // gives 1000 * 512 / 5 = 102400 bytes, so a handful of large files fills the volume; on
        // big volumes the cap of 200000 holds.
        uint64_t bytes = (uint64_t)(fs.n_fatent - 2) * fs.csize * 512;
        return (uint32_t)std::min<uint64_t>(bytes / 5, 200000);
    }

    void fail(const std::string &why) {
        fprintf(stderr, "FAIL: %s\noperations of this sequence:\n", why.c_str());
        for (auto &l : log) fprintf(stderr, "  %s\n", l.c_str());
        exit(1);
    }
    void expect(FRESULT got, FRESULT want, const std::string &what) {
        if (got != want) fail(what + ": got " + fr_name(got) + ", model says " + fr_name(want));
    }

    void format(uint32_t sectors, BYTE opt) {
        disk = RamDisk(sectors);
        // Assigning a new disk replaces the contents behind the old mount, so the volume is bound,
        // formatted and mounted again, and the model starts empty with it.
        f_bind(&fs, &kRamDiskOps, &disk, 0);
        if (f_mkfs(&fs, opt, 0, nullptr, 0) != FR_OK || f_mount(&fs) != FR_OK) fail("format");
        model.clear();
        label.clear();
    }

    DWORD free_clusters() {
        DWORD n = 0;
        f_getfree(&fs, &n);
        return n;
    }
    // The model does not count clusters. Operations that may run out of room accept a refusal or a
    // short write only when this holds; on a volume with more room the same result is a failure.
    bool nearly_full() { return free_clusters() < 4; }

    std::vector<std::string> dirs() {
        // The root is a valid place for new entries but is not in the model, so it is added by
        // hand.
        std::vector<std::string> d{""};
        for (auto &[k, n] : model) if (n.dir) d.push_back(k);
        return d;
    }
    // A random path: an existing directory (display form) plus a name; sometimes in a
    // directory that does not exist.
    std::string random_path(std::string *key) {
        auto ds = dirs();
        std::string dkey = ds[rnd((uint32_t)ds.size())];
        std::string disp = display(dkey);
        // No name in kNames folds to "MISSING", so this parent never exists and the layer must
        // answer FR_NO_PATH.
        if (rnd(12) == 0) {
            disp += "/missing";
            dkey += "/MISSING";
        }
        // The path and its key are built side by side: "code.py" in "/Sub Dir" gives the path
        // "/Sub Dir/code.py" and the key "/SUB DIR/CODE.PY".
        std::string name = kNames[rnd(sizeof kNames / sizeof *kNames)];
        *key = dkey + "/" + upper(name);
        return disp + "/" + name;
    }
    std::string display(const std::string &key) {
        if (key.empty()) return "";
        size_t slash = key.rfind('/');
        std::string parent = key.substr(0, slash);
        auto it = model.find(key);
        std::string name = it != model.end() ? it->second.name : key.substr(slash + 1);
        // The path is put together from the stored name at each level, so renaming a directory
        // changes the paths of its contents without touching their nodes.
        return display(parent) + "/" + name;
    }
    // The parent of "/SUB/X" is "/SUB", and the parent of "/X" is the empty key, the root.
    std::string parent_of(const std::string &key) { return key.substr(0, key.rfind('/')); }
    bool is_dir(const std::string &key) {
        if (key.empty()) return true;
        auto it = model.find(key);
        return it != model.end() && it->second.dir;
    }
    bool exists(const std::string &key) { return key.empty() || model.count(key); }
    std::string leaf(const std::string &path) { return path.substr(path.rfind('/') + 1); }
    std::string data(uint32_t max) {
        std::string s(rnd(max + 1), 0);
        for (auto &c : s) c = (char)rng();
        return s;
    }
    FRESULT missing_result(const std::string &key) {
        // A missing last name is FR_NO_FILE. A parent that is missing, or is a file, makes it
        // FR_NO_PATH.
        return is_dir(parent_of(key)) ? FR_NO_FILE : FR_NO_PATH;
    }

    // Writes through an open file; the model takes what the layer says it wrote when
    // the volume fills up.
    void write_data(FIL *f, Node &n, FSIZE_t at, const std::string &d, const std::string &what) {
        UINT bw = 0;
        // A full volume is not an error to f_write: it returns FR_OK with a smaller count, and the
        // next line decides whether that is allowed.
        expect(f_write(f, d.data(), (UINT)d.size(), &bw), FR_OK, what + " write");
        if (bw != d.size() && !nearly_full()) fail(what + ": short write on a volume with room");
        if (n.data.size() < at) n.data.resize(at, '\0');
        // Overwrites what lies under the new bytes and appends the rest. With 10 bytes stored, 5
        // bytes written at 8 replace the last 2 and leave 13.
        n.data.replace(at, std::min<size_t>(bw, n.data.size() - at), d.substr(0, bw));
    }

    void op_create(bool append) {
        std::string key, path = random_path(&key);
        std::string d = data(rnd(6) == 0 ? big_write() : 3000);
        log.push_back((append ? "append " : "create ") + path + " " + std::to_string(d.size()));
        FIL f;
        // Opening with a create or append flag refuses a directory with FR_DENIED, whereas a plain
        // open reports it as FR_NO_FILE, as op_write_at expects.
        FRESULT want = !is_dir(parent_of(key)) ? FR_NO_PATH : is_dir(key) ? FR_DENIED : FR_OK;
        FRESULT got = f_open(&fs, &f, path.c_str(),
                             FA_WRITE | (append ? FA_OPEN_APPEND : FA_CREATE_ALWAYS));
        // A new entry may need another cluster for its directory, so a full volume can refuse it
        // and the model stays unchanged. A file that already exists has its entry, so there a
        // refusal is a failure.
        if (want == FR_OK && got == FR_DENIED && !model.count(key) && nearly_full()) return;
        expect(got, want, "open");
        if (got != FR_OK) return;
        Node &n = model[key];
        // An existing file keeps its stored name: creating "A.TXT" over "a.txt" still leaves
        // "a.txt".
        if (n.name.empty()) n.name = leaf(path);
        if (!append) n.data.clear();
        n.timed = false;
        // The offset is 0 after the clear above and the end of the file when appending.
        write_data(&f, n, n.data.size(), d, "create");
        expect(f_close(&f), FR_OK, "close");
    }

    void op_write_at() {
        std::string key, path = random_path(&key);
        log.push_back("write-at " + path);
        FIL f;
        FRESULT want = !is_dir(parent_of(key)) ? FR_NO_PATH : !exists(key) || is_dir(key) ? FR_NO_FILE : FR_OK;
        if (!exists(key) && !is_dir(parent_of(key))) want = FR_NO_PATH;
        expect(f_open(&fs, &f, path.c_str(), FA_WRITE | FA_READ), want, "open");
        if (want != FR_OK) return;
        Node &n = model[key];
        // The target lies up to 2999 bytes past the end, so many seeks have to lengthen the file.
        FSIZE_t at = rnd((uint32_t)n.data.size() + 3000);
        expect(f_lseek(&f, at), FR_OK, "lseek");
        if (f_tell(&f) != at && !nearly_full()) fail("seek did not reach its target");
        // On a full volume the seek stops where the space ends, and the model follows the position
        // really reached.
        at = f_tell(&f);
        // The model fills the gap with zeros, so the later comparison fails if the layer leaves
        // old cluster contents there.
        if (n.data.size() < at) n.data.resize(at, '\0');
        n.timed = false;
        write_data(&f, n, at, data(2000), "write-at");
        expect(f_close(&f), FR_OK, "close");
    }

    void op_extend_or_truncate(bool extend) {
        std::string key, path = random_path(&key);
        log.push_back((extend ? "extend " : "truncate ") + path);
        FIL f;
        FRESULT want = !is_dir(parent_of(key)) ? FR_NO_PATH : !exists(key) || is_dir(key) ? FR_NO_FILE : FR_OK;
        expect(f_open(&fs, &f, path.c_str(), FA_WRITE), want, "open");
        if (want != FR_OK) return;
        Node &n = model[key];
        n.timed = false;
        if (extend) {
            FSIZE_t to = n.data.size() + rnd(6000);
            expect(f_lseek(&f, to), FR_OK, "lseek");
            if (f_tell(&f) != to && !nearly_full()) fail("extension stopped early");
            // Seeking past the end of a file open for writing lengthens it even when nothing is
            // written afterwards.
            if (f_tell(&f) > n.data.size()) n.data.resize(f_tell(&f), '\0');
        } else {
            // Ranges from 0 to the current size, so both emptying the file and cutting nothing off
            // are covered.
            FSIZE_t to = rnd((uint32_t)n.data.size() + 1);
            expect(f_lseek(&f, to), FR_OK, "lseek");
            expect(f_truncate(&f), FR_OK, "truncate");
            n.data.resize(to);
        }
        expect(f_close(&f), FR_OK, "close");
    }

    void op_mkdir() {
        std::string key, path = random_path(&key);
        log.push_back("mkdir " + path);
        FRESULT want = !is_dir(parent_of(key)) ? FR_NO_PATH : exists(key) ? FR_EXIST : FR_OK;
        FRESULT got = f_mkdir(&fs, path.c_str());
        // A new directory needs a cluster of its own, and its parent may need one to grow.
        if (want == FR_OK && got == FR_DENIED && nearly_full()) return;
        expect(got, want, "mkdir");
        if (got == FR_OK) {
            Node n;
            n.dir = true;
            n.name = leaf(path);
            model[key] = n;
        }
    }

    void op_unlink() {
        std::string key, path = random_path(&key);
        log.push_back("unlink " + path);
        FRESULT want = exists(key) ? FR_OK : missing_result(key);
        if (want == FR_OK && is_dir(key)) {
            for (auto &[k, n] : model) {
                // The slash keeps neighbours apart: "/SUB DIR/X" begins with "/SUB" but not with
                // "/SUB/", so it does not make "sub" count as non-empty.
                if (k.size() > key.size() && k.compare(0, key.size() + 1, key + "/") == 0) {
                    want = FR_DENIED;
                    break;
                }
            }
        }
        expect(f_unlink(&fs, path.c_str()), want, "unlink");
        if (want == FR_OK) model.erase(key);
    }

    void op_rename() {
        std::string ka, a = random_path(&ka);
        std::string kb, b = random_path(&kb);
        log.push_back("rename " + a + " -> " + b);
        FRESULT want;
        // The order of these tests matters, since several can hold at once and the layer must
        // report the first. Moving "/SUB" to "/SUB/DEEP/X" is FR_NO_PATH while DEEP is missing and
        // FR_INVALID_NAME once it is a directory. Equal keys pass as FR_OK, which allows a rename
        // that only changes case.
        if (!exists(ka)) want = missing_result(ka);
        else if (!is_dir(parent_of(kb))) want = FR_NO_PATH;
        else if (exists(kb) && kb != ka) want = FR_EXIST;
        else if (is_dir(ka) && (kb + "/").compare(0, ka.size() + 1, ka + "/") == 0 && kb != ka) want = FR_INVALID_NAME;
        else want = FR_OK;
        FRESULT got = f_rename(&fs, a.c_str(), b.c_str());
        if (want == FR_OK && got == FR_DENIED && nearly_full()) return;
        expect(got, want, "rename");
        if (got != FR_OK) return;
        // Moved nodes are gathered apart, so that the loop cannot come across the new keys and
        // move them a second time.
        std::map<std::string, Node> moved;
        for (auto it = model.begin(); it != model.end();) {
            const std::string &k = it->first;
            if (k == ka || k.compare(0, ka.size() + 1, ka + "/") == 0) {
                // Moving "/SUB" to "/DEEP" turns "/SUB/X" into "/DEEP/X". The key is a reference
                // into the node, so it has to be used before the erase.
                moved[kb + k.substr(ka.size())] = it->second;
                it = model.erase(it);
            } else {
                ++it;
            }
        }
        // Only the moved entry takes a new stored name; its contents keep theirs.
        moved[kb].name = leaf(b);
        for (auto &kv : moved) model[kv.first] = kv.second;
    }

    void op_label() {
        std::string l = kLabels[rnd(sizeof kLabels / sizeof *kLabels)];
        log.push_back("label '" + l + "'");
        FRESULT got = f_setlabel(&fs, l.c_str());
        // The label is kept as an entry in the root directory, so a full volume may be unable to
        // add it.
        if (got == FR_DENIED && nearly_full()) return;
        expect(got, FR_OK, "setlabel");
        label = l;
    }

    void op_utime() {
        std::string key, path = random_path(&key);
        log.push_back("utime " + path);
        FILINFO t = {};
        // FAT packs years since 1980, month and day: 5 March 2024 is 44 << 9 | 3 << 5 | 5 = 22629.
        // Days stop at 28 to be valid in each month.
        t.fdate = (WORD)(((1 + rnd(100)) << 9) | ((1 + rnd(12)) << 5) | (1 + rnd(28)));
        // Seconds are stored in units of two, so 29 stands for 58.
        t.ftime = (WORD)((rnd(24) << 11) | (rnd(60) << 5) | rnd(30));
        FRESULT want = exists(key) ? FR_OK : missing_result(key);
        expect(f_utime(&fs, path.c_str(), &t), want, "utime");
        if (want == FR_OK) {
            model[key].timed = true;
            model[key].fdate = t.fdate;
            model[key].ftime = t.ftime;
        }
    }

    void op_read() {
        std::string key, path = random_path(&key);
        log.push_back("read " + path);
        std::vector<uint8_t> got;
        FIL f;
        FRESULT want = !exists(key) ? missing_result(key) : is_dir(key) ? FR_NO_FILE : FR_OK;
        expect(f_open(&fs, &f, path.c_str(), FA_READ), want, "open");
        if (want != FR_OK) return;
        std::string content;
        // An odd size makes reads cross sector boundaries at changing offsets: the first takes
        // sector 0 and 265 bytes of sector 1.
        char buf[777];
        UINT br;
        while (f_read(&f, buf, sizeof buf, &br) == FR_OK && br) content.append(buf, br);
        f_close(&f);
        // A read error ends the loop just as the end of the file does, and the content missing
        // after it is caught here.
        if (content != model[key].data) fail("read " + path + ": content differs from the model");
    }

    // Two files written in turns, so that their chains interleave.
    void op_interleave() {
        std::string ka, a = random_path(&ka);
        std::string kb, b = random_path(&kb);
        log.push_back("interleave " + a + " + " + b);
        // Needs two different files in existing directories. Other draws do nothing, though their
        // line stays in the log.
        if (ka == kb || !is_dir(parent_of(ka)) || !is_dir(parent_of(kb)) || is_dir(ka) || is_dir(kb)) return;
        FIL fa, fb;
        expect(f_open(&fs, &fa, a.c_str(), FA_WRITE | FA_CREATE_ALWAYS), FR_OK, "open a");
        FRESULT rb = f_open(&fs, &fb, b.c_str(), FA_WRITE | FA_CREATE_ALWAYS);
        // The first file has already been created or emptied by now, so the model must record that
        // even though the second could not be made.
        if (rb == FR_DENIED && nearly_full() && !model.count(kb)) {
            f_close(&fa);
            model[ka].data.clear();
            if (model[ka].name.empty()) model[ka].name = leaf(a);
            model[ka].timed = false;
            return;
        }
        expect(rb, FR_OK, "open b");
        Node &na = model[ka];
        if (na.name.empty()) na.name = leaf(a);
        na.data.clear();
        na.timed = false;
        // Adding to a std::map leaves references to its other elements valid, so na can still be
        // used after this insertion.
        Node &nb = model[kb];
        if (nb.name.empty()) nb.name = leaf(b);
        nb.data.clear();
        nb.timed = false;
        // Both files stay open and grow in turns, so neither can simply take one continuous run of
        // clusters.
        for (int i = 0; i < 6; i++) {
            write_data(&fa, na, na.data.size(), data(1500), "interleave a");
            write_data(&fb, nb, nb.data.size(), data(700), "interleave b");
        }
        expect(f_close(&fa), FR_OK, "close a");
        expect(f_close(&fb), FR_OK, "close b");
    }

    // The current directory: getcwd gives its path back, and relative names work.
    void op_chdir() {
        auto ds = dirs();
        std::string dkey = ds[rnd((uint32_t)ds.size())];
        std::string disp = display(dkey);
        log.push_back("chdir " + (disp.empty() ? "/" : disp));
        expect(f_chdir(&fs, disp.empty() ? "/" : disp.c_str()), FR_OK, "chdir");
        char cwd[1024];
        expect(f_getcwd(&fs, cwd, sizeof cwd), FR_OK, "getcwd");
        // The stored spelling of each name must come back, not the upper-case key.
        if (std::string(cwd) != (disp.empty() ? "/" : disp)) fail("getcwd gave " + std::string(cwd));
        for (auto &[k, n] : model) {
            // Looks for a file directly inside the directory; the first one found is enough to
            // test a relative name.
            if (n.dir || parent_of(k) != dkey) continue;
            FILINFO fno;
            expect(f_stat(&fs, n.name.c_str(), &fno), FR_OK, "relative stat");
            if (fno.fsize != n.data.size()) fail("relative stat size of " + n.name);
            break;
        }
        // Back at the root, no later unlink or rename can hit the current directory.
        expect(f_chdir(&fs, "/"), FR_OK, "chdir /");
    }

    void check_volume(int seq) {
        // A fresh mount sees what the model holds.
        FATFS fresh;
        // A second mount of the same disk shares no buffers or cached positions with fs, so
        // changes that never reached the disk show up as differences.
        f_bind(&fresh, &kRamDiskOps, &disk, 0);
        expect(f_mount(&fresh), FR_OK, "remount");
        std::map<std::string, std::string> got, want;
        FRESULT err = FR_OK;
        if (!walk(&fresh, "/", &got, &err)) fail(std::string("walk: ") + fr_name(err));
        // Described the way walk reports the volume: stored path, with a file's content or a
        // marker for a directory.
        for (auto &[k, n] : model) want[display(k)] = n.dir ? "<dir>" : n.data;
        if (got != want) {
            // The differing paths are printed first, because fail ends the program.
            for (auto &kv : want) if (!got.count(kv.first)) fprintf(stderr, "missing: %s\n", kv.first.c_str());
            for (auto &kv : got) {
                if (!want.count(kv.first)) fprintf(stderr, "extra: %s\n", kv.first.c_str());
                else if (want[kv.first] != kv.second) fprintf(stderr, "differs: %s\n", kv.first.c_str());
            }
            fail("volume differs from the model");
        }
        for (auto &[k, n] : model) {
            // Other entries carry times set by the layer, which the model does not know.
            if (!n.timed) continue;
            FILINFO fno;
            expect(f_stat(&fresh, display(k).c_str(), &fno), FR_OK, "stat");
            if (fno.fdate != n.fdate || fno.ftime != n.ftime) fail("time of " + display(k));
        }
        char l[34];
        expect(f_getlabel(&fresh, l, nullptr), FR_OK, "getlabel");
        if (label != l) fail("label '" + std::string(l) + "' is not '" + label + "'");
        // fsck.fat accepts the image.
        if (!fsck.empty()) {
            std::string img = tmpdir + "/diff.img";
            if (!write_file(img, disk.data)) fail("cannot write the image");
            // With -n the checker only reports and repairs nothing; a non-zero status counts as a
            // failure.
            RunResult r = run(fsck + " -n " + quote(img));
            if (r.status != 0) fail("fsck.fat -n after sequence " + std::to_string(seq) + ":\n" + r.out);
        }
    }

    void sequence(int seq) {
        log.clear();
        for (int i = 0; i < ops_per_sequence; i++) {
            // Sixteen equal chances: create, mkdir and read have two each, the others one. Reads
            // get theirs through the default, so a new operation placed at 14 or 15 takes from
            // them.
            switch (rnd(16)) {
            case 0: case 1: op_create(false); break;
            case 2: op_create(true); break;
            case 3: op_write_at(); break;
            case 4: op_extend_or_truncate(true); break;
            case 5: op_extend_or_truncate(false); break;
            case 6: case 7: op_mkdir(); break;
            case 8: op_unlink(); break;
            case 9: op_rename(); break;
            case 10: op_label(); break;
            case 11: op_utime(); break;
            case 12: op_interleave(); break;
            case 13: op_chdir(); break;
            default: op_read(); break;
            }
        }
        check_volume(seq);
        if (verbose) fprintf(stderr, "sequence %d: %zu entries, %u free clusters\n", seq, model.size(), free_clusters());
    }
};

} // namespace

int main(int argc, char **argv) {
    double seconds = 4;
    // Negative means that no count was given, and the run is then ended by time.
    long sequences = -1;
    uint32_t seed = 1;
    int ops = 30;
    bool verbose = false;
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        if (a == "--seconds" && i + 1 < argc) seconds = atof(argv[++i]);
        else if (a == "--sequences" && i + 1 < argc) sequences = atol(argv[++i]);
        else if (a == "--seed" && i + 1 < argc) seed = (uint32_t)strtoul(argv[++i], nullptr, 0);
        else if (a == "--ops" && i + 1 < argc) ops = atoi(argv[++i]);
        else if (a == "--verbose") verbose = true;
        else {
            fprintf(stderr, "usage: fat_diff [--seconds S] [--sequences N] [--seed K] [--ops M] [--verbose]\n");
            // Status 2 marks a wrong command line, as opposed to 1 for a mismatch. An option
            // without its value ends up here too.
            return 2;
        }
    }
    Runner r(seed);
    r.verbose = verbose;
    r.ops_per_sequence = ops;
    r.fsck = find_tool("fsck.fat");
    if (r.fsck.empty()) fprintf(stderr, "fsck.fat not found: checking against the model only\n");
    r.tmpdir = make_temp_dir();
    // Volumes of each FAT type, in turn; each is used for several sequences.
    struct Geometry {
        uint32_t sectors;
        BYTE opt;
    };
    // The FAT type follows from the number of clusters. Below 4085 it is FAT12, which 1008 sectors
    // cannot exceed, while 140000 sectors leave room for the 65525 clusters FAT32 needs.
    const Geometry geometries[] = {{1008, FM_ANY | FM_SFD}, {8400, FM_ANY | FM_SFD},
                                   {140000, FM_FAT32 | FM_SFD}};
    auto start = std::chrono::steady_clock::now();
    long done = 0;
    for (;;) {
        if (sequences >= 0 && done >= sequences) break;
        double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        // The time limit applies only when no count was given. It is tested between sequences, so
        // one that has begun is finished and checked.
        if (sequences < 0 && elapsed >= seconds) break;
        // Sequences 0 to 7 use the first geometry, 8 to 15 the second, 16 to 23 the third, and 24
        // starts over with the first. Within a group the volume is not reformatted, so it fills up
        // and fragments.
        if (done % 8 == 0) {
            const Geometry &g = geometries[(done / 8) % 3];
            r.format(g.sectors, g.opt);
        }
        r.sequence((int)done);
        done++;
    }
    // Reached only when everything matched. A failure exits earlier and leaves the directory with
    // the last image written.
    run("rm -rf " + quote(r.tmpdir));
    printf("fat_diff: seed %u, %ld sequences of %d operations, all matched the model%s\n", seed,
           done, ops, r.fsck.empty() ? "" : " and passed fsck.fat -n");
    return 0;
}
