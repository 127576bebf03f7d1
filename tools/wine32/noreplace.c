/*
 * wine32-noreplace: LD_PRELOAD shim for 32-bit Wine running under qemu-i386.
 *
 * Why: Wine's ntdll reserves the Windows address space at start-up with
 * mmap(addr, ..., MAP_FIXED_NOREPLACE) and expects the kernel to either map
 * exactly at addr or fail with EEXIST.  qemu-user 7.2 (Debian 12) does not
 * implement MAP_FIXED_NOREPLACE: it treats it as a plain hint and, when the
 * range is taken, maps somewhere else instead.  Wine keeps such "elsewhere"
 * mappings when they land above 2 GB (it files them as reserved areas), which
 * fills the top of the 4 GB guest space; its reserve loop for 0x7ffe0000..4G
 * then fails on every try and recurses down to 64 KiB pieces, about 100k
 * mmap/munmap pairs at ~0.5 ms each under qemu: ~60 s per 32-bit process.
 *
 * What: give MAP_FIXED_NOREPLACE its kernel meaning again.  If a
 * NOREPLACE request comes back at a different address, unmap it and fail
 * with EEXIST.  On a kernel that honours the flag this never triggers.
 *
 * Built without libc headers so that only gcc (-m32) is needed, no 32-bit
 * development packages.  Symbols are resolved from the process's libc.
 */

typedef unsigned int size_t;
typedef long long off64_t;

#define MAP_FAILED          ((void *)-1)
#define MAP_FIXED_NOREPLACE 0x100000
#define EEXIST              17
#define RTLD_NEXT           ((void *)-1)

extern void *dlsym(void *handle, const char *name);
extern int munmap(void *addr, size_t len);
extern int *__errno_location(void);

typedef void *(*mmap64_fn)(void *, size_t, int, int, int, off64_t);
typedef void *(*mmap_fn)(void *, size_t, int, int, int, long);

static mmap64_fn real_mmap64;
static mmap_fn real_mmap;

static void *enforce_noreplace(void *want, void *got, size_t len, int flags)
{
    if ((flags & MAP_FIXED_NOREPLACE) && got != MAP_FAILED && got != want)
    {
        munmap(got, len);
        *__errno_location() = EEXIST;
        return MAP_FAILED;
    }
    return got;
}

/* Wine's ntdll.so imports mmap64; plain mmap is covered for other callers. */
void *mmap64(void *addr, size_t len, int prot, int flags, int fd, off64_t off)
{
    if (!real_mmap64) real_mmap64 = (mmap64_fn)dlsym(RTLD_NEXT, "mmap64");
    return enforce_noreplace(addr, real_mmap64(addr, len, prot, flags, fd, off), len, flags);
}

void *mmap(void *addr, size_t len, int prot, int flags, int fd, long off)
{
    if (!real_mmap) real_mmap = (mmap_fn)dlsym(RTLD_NEXT, "mmap");
    return enforce_noreplace(addr, real_mmap(addr, len, prot, flags, fd, off), len, flags);
}
