// The C library's own allocator in front of the one the program links: put before the program's
// libraries (LD_PRELOAD), its malloc, free and their kin call the C library's, so that a benchmark
// weighs the C library's handling of memory in a process of its own beside the program's.
//
// Built as a shared library of the benchmarks only (bench_c_library_malloc).

#include <dlfcn.h>
#include <errno.h>

#include <cstddef>
#include <cstdint>

extern "C" {
void* __libc_malloc(std::size_t);
void __libc_free(void*);
void* __libc_calloc(std::size_t, std::size_t);
void* __libc_realloc(void*, std::size_t);
void* __libc_memalign(std::size_t, std::size_t);
void* __libc_valloc(std::size_t);
void* __libc_pvalloc(std::size_t);
}

namespace {

using UsableSize = std::size_t (*)(void*);

// The C library's own malloc_usable_size (it has no __libc_ name), looked up once at load.
UsableSize gUsableSize = nullptr;

__attribute__((constructor)) void findUsableSize() {
    if (void* libc = dlopen("libc.so.6", RTLD_NOW | RTLD_NOLOAD))
        gUsableSize = reinterpret_cast<UsableSize>(dlsym(libc, "malloc_usable_size"));
}

bool powerOfTwo(std::size_t n) {
    return n != 0 && (n & (n - 1)) == 0;
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) void* malloc(std::size_t n) {
    return __libc_malloc(n);
}
__attribute__((visibility("default"))) void free(void* p) {
    __libc_free(p);
}
__attribute__((visibility("default"))) void* calloc(std::size_t n, std::size_t size) {
    return __libc_calloc(n, size);
}
__attribute__((visibility("default"))) void* realloc(void* p, std::size_t n) {
    return __libc_realloc(p, n);
}
__attribute__((visibility("default"))) void* memalign(std::size_t alignment, std::size_t n) {
    return __libc_memalign(alignment, n);
}
__attribute__((visibility("default"))) void* aligned_alloc(std::size_t alignment, std::size_t n) {
    return __libc_memalign(alignment, n);
}
__attribute__((visibility("default"))) int posix_memalign(void** out, std::size_t alignment, std::size_t n) {
    if (!powerOfTwo(alignment) || alignment % sizeof(void*) != 0) return EINVAL;
    void* p = __libc_memalign(alignment, n);
    if (p == nullptr) return ENOMEM;
    *out = p;
    return 0;
}
__attribute__((visibility("default"))) void* valloc(std::size_t n) {
    return __libc_valloc(n);
}
__attribute__((visibility("default"))) void* pvalloc(std::size_t n) {
    return __libc_pvalloc(n);
}
__attribute__((visibility("default"))) std::size_t malloc_usable_size(void* p) {
    return gUsableSize != nullptr && p != nullptr ? gUsableSize(p) : 0;
}

}  // extern "C"
