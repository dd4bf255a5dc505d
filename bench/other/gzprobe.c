/*
 * gzprobe: how fast each inflater decodes one .gz file, CPU only (nothing is written).
 *
 *   gzprobe [-r REPEAT] FILE.gz
 *
 * zlib and ISA-L's igzip decode in 1 MiB pieces into one reused buffer, as a streaming reader
 * must; libdeflate can only decode the whole stream at once, into a buffer of the size the gzip
 * trailer declares. Every one checks the CRC-32. Prints one line per inflater: the median and best
 * of REPEAT (default 5) passes and the median speed in MiB/s of output.
 *
 * Build: cc -O2 gzprobe.c -o gzprobe -lz -ldeflate -lisal
 */
#define _GNU_SOURCE
#include <fcntl.h>
#include <isa-l/igzip_lib.h>
#include <libdeflate.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>
#include <zlib.h>

#define PIECE (1u << 20)

static const uint8_t *in;
static size_t in_size;
static uint8_t *out;
static size_t out_size;

static double now(void)
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec + t.tv_nsec / 1e9;
}

static size_t run_zlib(void)
{
    z_stream z = { 0 };
    inflateInit2(&z, 15 + 16);
    z.next_in = (Bytef *)in;
    z.avail_in = (uInt)in_size;
    size_t total = 0;
    int r;
    do {
        z.next_out = out;
        z.avail_out = PIECE;
        r = inflate(&z, Z_NO_FLUSH);
        total += PIECE - z.avail_out;
    } while (r == Z_OK);
    inflateEnd(&z);
    return r == Z_STREAM_END ? total : 0;
}

static size_t run_isal(void)
{
    static struct inflate_state s;
    isal_inflate_init(&s);
    s.crc_flag = ISAL_GZIP;
    s.next_in = (uint8_t *)in;
    s.avail_in = (uint32_t)in_size;
    size_t total = 0;
    int r;
    do {
        s.next_out = out;
        s.avail_out = PIECE;
        r = isal_inflate(&s);
        total += PIECE - s.avail_out;
    } while (r == ISAL_DECOMP_OK && s.block_state != ISAL_BLOCK_FINISH && s.avail_in > 0);
    return r == ISAL_DECOMP_OK && s.block_state == ISAL_BLOCK_FINISH ? total : 0;
}

static size_t run_libdeflate(void)
{
    struct libdeflate_decompressor *d = libdeflate_alloc_decompressor();
    size_t got = 0;
    const enum libdeflate_result r = libdeflate_gzip_decompress(d, in, in_size, out, out_size, &got);
    libdeflate_free_decompressor(d);
    return r == LIBDEFLATE_SUCCESS ? got : 0;
}

static int cmp(const void *a, const void *b)
{
    const double x = *(const double *)a, y = *(const double *)b;
    return x < y ? -1 : x > y;
}

int main(int argc, char **argv)
{
    int repeat = 5, opt;
    while ((opt = getopt(argc, argv, "r:")) != -1)
        repeat = atoi(optarg);
    if (optind >= argc || repeat < 1) {
        fprintf(stderr, "usage: gzprobe [-r REPEAT] FILE.gz\n");
        return 2;
    }
    const int fd = open(argv[optind], O_RDONLY);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0 || st.st_size < 18) {
        perror(argv[optind]);
        return 1;
    }
    in_size = (size_t)st.st_size;
    in = mmap(NULL, in_size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
    const uint8_t *t = in + in_size - 4;
    out_size = (size_t)t[0] | (size_t)t[1] << 8 | (size_t)t[2] << 16 | (size_t)t[3] << 24;
    if (out_size < PIECE)
        out_size = PIECE;
    out = malloc(out_size);
    memset(out, 0, out_size);

    const struct {
        const char *name;
        size_t (*run)(void);
    } libs[] = { { "zlib", run_zlib }, { "isal", run_isal }, { "libdeflate", run_libdeflate } };
    double *times = calloc((size_t)repeat, sizeof *times);
    for (size_t k = 0; k < sizeof libs / sizeof *libs; ++k) {
        size_t bytes = 0;
        for (int i = 0; i < repeat; ++i) {
            const double start = now();
            bytes = libs[k].run();
            times[i] = now() - start;
            if (bytes == 0) {
                fprintf(stderr, "%s: decoding failed\n", libs[k].name);
                return 1;
            }
        }
        qsort(times, (size_t)repeat, sizeof *times, cmp);
        const double median = times[repeat / 2];
        printf("%-10s %8.1f MiB  median %.3f s  best %.3f s  %7.1f MiB/s\n", libs[k].name, bytes / 1048576.0,
            median, times[0], bytes / 1048576.0 / median);
    }
    return 0;
}
