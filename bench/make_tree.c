// Writes the benchmark's stand-in root filesystem: a tree shaped like a small
// Linux system (many small text files, some larger binaries, a boot/ of
// kernels and device trees), made only from a seeded generator, so the same
// seed gives the same bytes on any machine and nothing installed can change it.
//
//   make_tree <empty directory> <seed> full|quick
//
// full: about 1 GiB in about 41 000 files, boot/ about 40 MB.
// quick: about 1/25 of that, for trying the benchmark out.
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

static uint64_t state;

// splitmix64: small, fast, and fully defined here, unlike any libc generator.
static uint64_t next_random(void)
{
    uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

static uint64_t random_below(uint64_t bound) { return bound ? next_random() % bound : 0; }

// Sizes spread about evenly on a log scale between low and high, as file
// sizes are: an octave picked at random, then a size within it. Integers
// only, so no maths library can change the result.
static uint64_t log_uniform(uint64_t low, uint64_t high)
{
    int octaves = 0;
    while ((low << (octaves + 1)) <= high) ++octaves;
    if (octaves == 0) return low + random_below(high - low + 1);
    const uint64_t bottom = low << random_below((uint64_t)octaves);
    return bottom + random_below(bottom);
}

static void die(const char* what)
{
    fprintf(stderr, "make_tree: %s: %s\n", what, strerror(errno));
    exit(1);
}

enum Kind { TEXT, BINARY, PACKED };

static char words[2048][12];
static unsigned char snippets[64][256];

static void make_vocabulary(void)
{
    for (int w = 0; w < 2048; ++w) {
        const int length = 2 + (int)random_below(9);
        for (int i = 0; i < length; ++i) words[w][i] = (char)('a' + random_below(26));
        words[w][length] = 0;
    }
    for (int s = 0; s < 64; ++s)
        for (int i = 0; i < 256; ++i) snippets[s][i] = (unsigned char)random_below(256);
}

static unsigned char buffer[1 << 20];

// Text: words with a skewed frequency, lines of varying length, as in
// configuration files, sources and documentation.
static size_t fill_text(size_t size)
{
    size_t used = 0;
    int column = 0;
    while (used < size) {
        const uint64_t r = random_below(2048);
        const uint64_t index = (r * r) / 2048;  // small indices far more often
        const char* word = words[index];
        const size_t length = strlen(word);
        for (size_t i = 0; i < length && used < size; ++i) buffer[used++] = (unsigned char)word[i];
        column += (int)length + 1;
        if (used < size) buffer[used++] = column > 40 + (int)random_below(40) ? '\n' : ' ';
        if (column > 60) column = 0;
    }
    return used;
}

// Machine code and data: runs of zeros, recurring byte patterns and noise,
// about as compressible as executables are.
static size_t fill_binary(size_t size)
{
    size_t used = 0;
    while (used < size) {
        const uint64_t choice = random_below(10);
        size_t run = 64 + random_below(1024);
        if (run > size - used) run = size - used;
        if (choice < 3) {
            memset(buffer + used, 0, run);
        } else if (choice < 8) {
            const unsigned char* snippet = snippets[random_below(64)];
            for (size_t i = 0; i < run; ++i) buffer[used + i] = snippet[i & 255];
        } else {
            for (size_t i = 0; i < run; ++i) buffer[used + i] = (unsigned char)next_random();
        }
        used += run;
    }
    return used;
}

static size_t fill_packed(size_t size)
{
    for (size_t i = 0; i < size; ++i) buffer[i] = (unsigned char)next_random();
    return size;
}

static uint64_t total_bytes;
static uint64_t total_files;

static void write_file(const char* path, uint64_t size, enum Kind kind, mode_t mode)
{
    const int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0) die(path);
    uint64_t left = size;
    while (left > 0) {
        const size_t chunk = left < sizeof buffer ? (size_t)left : sizeof buffer;
        size_t filled = kind == TEXT ? fill_text(chunk) : kind == BINARY ? fill_binary(chunk) : fill_packed(chunk);
        if (write(fd, buffer, filled) != (ssize_t)filled) die(path);
        left -= filled;
    }
    if (fchmod(fd, mode) != 0) die(path);  // umask stays out of the archive
    close(fd);
    total_bytes += size;
    ++total_files;
}

static void make_directory(const char* path)
{
    char partial[4096];
    snprintf(partial, sizeof partial, "%s", path);
    for (char* slash = partial + 1; *slash; ++slash) {
        if (*slash != '/') continue;
        *slash = 0;
        if (mkdir(partial, 0755) != 0 && errno != EEXIST) die(partial);
        *slash = '/';
    }
    if (mkdir(partial, 0755) != 0 && errno != EEXIST) die(partial);
    chmod(partial, 0755);
}

// One family of files: `count` files in `directories` subdirectories of `base`.
struct Family {
    const char* base;
    const char* suffix;
    int count;
    int directories;
    uint64_t low, high;
    enum Kind kind;
    mode_t mode;
};

static void make_family(const char* root, const struct Family* family, int divisor)
{
    const int count = family->count / divisor > 0 ? family->count / divisor : 1;
    const int directories = family->directories / divisor > 0 ? family->directories / divisor : 1;
    // The quick tree keeps one of each large file, but smaller.
    const uint64_t shrink = divisor > 1 && family->low >= 1024 * 1024 ? 8 : 1;
    char path[4096];
    for (int d = 0; d < directories; ++d) {
        if (directories == 1) {
            snprintf(path, sizeof path, "%s/%s", root, family->base);
        } else {
            snprintf(path, sizeof path, "%s/%s/%s%d", root, family->base, words[random_below(2048)], d);
        }
        make_directory(path);
        const int in_this = count / directories + (d < count % directories ? 1 : 0);
        for (int f = 0; f < in_this; ++f) {
            char file[4352];
            snprintf(file, sizeof file, "%s/%s-%d%s", path, words[random_below(2048)], f, family->suffix);
            write_file(file, log_uniform(family->low / shrink, family->high / shrink), family->kind, family->mode);
        }
    }
}

int main(int argc, char** argv)
{
    if (argc != 4 || (strcmp(argv[3], "full") != 0 && strcmp(argv[3], "quick") != 0)) {
        fprintf(stderr, "usage: make_tree <empty directory> <seed> full|quick\n");
        return 2;
    }
    const char* root = argv[1];
    state = strtoull(argv[2], NULL, 10);
    const int divisor = strcmp(argv[3], "quick") == 0 ? 25 : 1;
    umask(022);
    make_vocabulary();

    const uint64_t K = 1024, M = 1024 * 1024;
    const struct Family families[] = {
        // boot/: kernels, firmware, device trees and overlays (about 40 MB).
        {"boot", ".img", 4, 1, 6 * M, 9 * M, BINARY, 0755},
        {"boot", ".elf", 4, 1, 2 * M, 3 * M, BINARY, 0755},
        {"boot", ".dtb", 40, 1, 20 * K, 60 * K, BINARY, 0644},
        {"boot/overlays", ".dtbo", 250, 1, 1 * K, 8 * K, BINARY, 0644},
        {"boot", ".txt", 4, 1, 100, 2 * K, TEXT, 0644},
        // The rest of the system.
        {"etc", ".conf", 1500, 120, 100, 8 * K, TEXT, 0644},
        {"usr/share/doc", "", 2400, 1200, 500, 30 * K, TEXT, 0644},
        {"usr/share/man/man1", ".1.gz", 3000, 1, 800, 10 * K, PACKED, 0644},
        {"usr/share/locale", ".mo", 3200, 80, 2 * K, 60 * K, TEXT, 0644},
        {"usr/lib/python3/dist-packages", ".py", 16000, 800, 300, 40 * K, TEXT, 0644},
        {"usr/include", ".h", 6000, 300, 500, 30 * K, TEXT, 0644},
        {"var/lib/dpkg/info", ".list", 2400, 1, 200, 40 * K, TEXT, 0644},
        {"usr/bin", "", 1500, 1, 8 * K, 300 * K, BINARY, 0755},
        {"usr/lib/arm-linux-gnueabihf", ".so", 1200, 60, 16 * K, 1 * M, BINARY, 0644},
        {"lib/modules/6.1.21-v8+/kernel", ".ko", 3000, 150, 4 * K, 200 * K, BINARY, 0644},
        {"lib/firmware", ".bin", 200, 20, 8 * K, 1 * M, PACKED, 0644},
        {"usr/lib/large", ".so", 20, 1, 4 * M, 30 * M, BINARY, 0644},
    };
    for (size_t i = 0; i < sizeof families / sizeof families[0]; ++i) make_family(root, &families[i], divisor);

    // Symbolic links, as in bin/ and lib/ of any system, and a few empty directories.
    char path[4096], target[64];
    const int links = 600 / divisor;
    make_directory(strcat(strcpy(path, root), "/usr/local/bin"));
    for (int l = 0; l < links; ++l) {
        snprintf(path, sizeof path, "%s/usr/local/bin/%s%d", root, words[random_below(2048)], l);
        snprintf(target, sizeof target, "../../bin/%s", words[random_below(2048)]);
        if (symlink(target, path) != 0) die(path);
    }
    const char* empty[] = {"tmp", "proc", "sys", "dev", "run", "mnt", "media", "srv", "home/pi"};
    for (size_t i = 0; i < sizeof empty / sizeof empty[0]; ++i) {
        snprintf(path, sizeof path, "%s/%s", root, empty[i]);
        make_directory(path);
    }
    printf("%llu files, %llu bytes\n", (unsigned long long)total_files, (unsigned long long)total_bytes);
    return 0;
}
