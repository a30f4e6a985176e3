/*
 * Fills and copies runs of doubles, and writes 64-bit words, with stores picked to suit the
 * processor. CPU features are detected once and cached; the choosing functions turn them into a
 * kind, which the caller passes back to the streaming functions, and those switch on it to reach a
 * kernel. The streaming functions do not check the kind against the CPU, so it has to come from a
 * chooser or pass store_cpu_runs first. Ordinary fills take no kind and follow a flag set at load
 * time. A thread that has streamed finishes with store_stream_end, which fences its non-temporal
 * stores.
 */
#include "paint/store.h"

#include <cstring>

#if defined(__linux__)
#include <sys/mman.h>
#endif

#if defined(__x86_64__) || defined(_M_X64)
#define SPOT_PAINT_X86 1
#include <immintrin.h>
#if defined(_MSC_VER) && !defined(__clang__)
#include <intrin.h>
#endif
#endif

#if SPOT_PAINT_X86 && (defined(__GNUC__) || defined(__clang__))
// Lets a single function use AVX instructions while the rest of the file keeps the build's
// baseline, so such a function may be entered only after a CPU check.
#define SPOT_PAINT_TARGET_AVX __attribute__((target("avx")))
#else
#define SPOT_PAINT_TARGET_AVX
#endif

namespace {

#if SPOT_PAINT_X86

// Whether the CPU and the operating system let AVX-512 F registers be used
// (the compiler's check asks the operating system too). Only GCC and Clang
// builds use them.
bool cpu_has_avx512()
{
#if defined(__GNUC__) || defined(__clang__)
    // Detection is triggered by the initialiser of fill_with_avx, which may run before the
    // compiler runtime has filled in its own CPU data; this call fills it first.
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx512f");
#else
    return false;
#endif
}

// Whether the CPU and the operating system let AVX registers be used.
bool cpu_has_avx()
{
#if defined(__GNUC__) || defined(__clang__)
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx");
#elif defined(_MSC_VER)
    int info[4];
    __cpuid(info, 1);
    const bool osxsave = (info[2] & (1 << 27)) != 0;
    const bool avx = (info[2] & (1 << 28)) != 0;
    // The order matters: _xgetbv is an illegal instruction unless osxsave is set. Mask 6 selects
    // bits 1 and 2, the SSE and AVX register state, and the system must save both.
    return osxsave && avx && (_xgetbv(0) & 6) == 6;
#else
    return false;
#endif
}

// Plain stores up to the first 16-byte boundary, 16-byte non-temporal
// stores, plain stores for the tail. A double is 8-byte aligned, so at most
// one leads.
void stream_fill_sse2(double* p, int64_t n, double v)
{
    int64_t i = 0;
    if (n > 0 && (reinterpret_cast<uintptr_t>(p) & 15) != 0) p[i++] = v;
    const __m128d x = _mm_set1_pd(v);
    for (; i + 8 <= n; i += 8) {
        _mm_stream_pd(p + i, x);
        _mm_stream_pd(p + i + 2, x);
        _mm_stream_pd(p + i + 4, x);
        _mm_stream_pd(p + i + 6, x);
    }
    for (; i + 2 <= n; i += 2) _mm_stream_pd(p + i, x);
    for (; i < n; ++i) p[i] = v;
}

// Only dst is brought to a 16-byte boundary, as the streaming store faults off it; src may lie
// anywhere and is loaded unaligned. With n = 12 and dst 8 bytes past a boundary, element 0 is
// stored plainly, 1-8 by the loop of eight, 9-10 as a pair and 11 plainly.
void stream_copy_sse2(double* dst, const double* src, int64_t n)
{
    int64_t i = 0;
    if (n > 0 && (reinterpret_cast<uintptr_t>(dst) & 15) != 0) {
        dst[0] = src[0];
        i = 1;
    }
    for (; i + 8 <= n; i += 8) {
        _mm_stream_pd(dst + i, _mm_loadu_pd(src + i));
        _mm_stream_pd(dst + i + 2, _mm_loadu_pd(src + i + 2));
        _mm_stream_pd(dst + i + 4, _mm_loadu_pd(src + i + 4));
        _mm_stream_pd(dst + i + 6, _mm_loadu_pd(src + i + 6));
    }
    for (; i + 2 <= n; i += 2) _mm_stream_pd(dst + i, _mm_loadu_pd(src + i));
    for (; i < n; ++i) dst[i] = src[i];
}

SPOT_PAINT_TARGET_AVX void stream_fill_avx(double* p, int64_t n, double v)
{
    // 32-byte streaming stores need a 32-byte boundary, so up to three doubles lead: an address 8
    // bytes past one takes three plain stores (at 8, 16 and 24).
    int64_t i = 0;
    while (i < n && (reinterpret_cast<uintptr_t>(p + i) & 31) != 0) p[i++] = v;
    const __m256d x = _mm256_set1_pd(v);
    for (; i + 16 <= n; i += 16) {
        _mm256_stream_pd(p + i, x);
        _mm256_stream_pd(p + i + 4, x);
        _mm256_stream_pd(p + i + 8, x);
        _mm256_stream_pd(p + i + 12, x);
    }
    for (; i + 4 <= n; i += 4) _mm256_stream_pd(p + i, x);
    for (; i < n; ++i) p[i] = v;
}

SPOT_PAINT_TARGET_AVX void stream_copy_avx(double* dst, const double* src, int64_t n)
{
    int64_t i = 0;
    while (i < n && (reinterpret_cast<uintptr_t>(dst + i) & 31) != 0) {
        dst[i] = src[i];
        ++i;
    }
    for (; i + 8 <= n; i += 8) {
        _mm256_stream_pd(dst + i, _mm256_loadu_pd(src + i));
        _mm256_stream_pd(dst + i + 4, _mm256_loadu_pd(src + i + 4));
    }
    for (; i + 4 <= n; i += 4) _mm256_stream_pd(dst + i, _mm256_loadu_pd(src + i));
    for (; i < n; ++i) dst[i] = src[i];
}

// store_fill with 32-byte stores: the runs of large spots overpainted in a
// scratch strip are bound by how many stores the core retires (20,000 spots
// of sigma 0.3-100 on 2048^2 x 3: 0.85-0.87 of the time of 16-byte stores on
// one thread, 0.95 on eight; 50 of sigma 30-150: 0.95-0.97).
SPOT_PAINT_TARGET_AVX void fill_avx(double* p, int64_t n, double v)
{
    const __m256d x = _mm256_set1_pd(v);
    int64_t i = 0;
    for (; i + 16 <= n; i += 16) {
        _mm256_storeu_pd(p + i, x);
        _mm256_storeu_pd(p + i + 4, x);
        _mm256_storeu_pd(p + i + 8, x);
        _mm256_storeu_pd(p + i + 12, x);
    }
    for (; i + 4 <= n; i += 4) _mm256_storeu_pd(p + i, x);
    // At most three doubles are left, written as a pair and then a single: n = 23 goes as 16 + 4 +
    // 2 + 1.
    if (i + 2 <= n) {
        _mm_storeu_pd(p + i, _mm256_castpd256_pd128(x));
        i += 2;
    }
    if (i < n) p[i] = v;
}

#endif

}  // namespace

store_features store_cpu_features()
{
#if SPOT_PAINT_X86
    // SSE2 is part of x86-64, hence the constant 1. Being local to the function, the static is
    // ready even for callers that run during static initialisation, and its initialisation is
    // thread-safe.
    static const store_features f = {1, cpu_has_avx(), cpu_has_avx512()};
    return f;
#else
    return {0, 0, 0};
#endif
}

store_kind store_choose_for(int plain, store_features f)
{
    // avx512 has no say here: a CPU offering it still gets the 32-byte AVX kind.
    if (plain) return store_plain;
    if (f.avx) return store_stream_avx;
    if (f.sse2) return store_stream_sse2;
    return store_plain;
}

store_kind store_choose(int plain)
{
    return store_choose_for(plain, store_cpu_features());
}

int store_cpu_runs(int32_t kind)
{
    const store_features f = store_cpu_features();
    switch (kind) {
    case store_plain:
        return 1;
    case store_stream_sse2:
        return f.sse2 != 0;
    case store_stream_avx:
        return f.avx != 0;
    default:
        return 0;
    }
}

store_kind store_choose_forced(int32_t forced, int plain)
{
    // The cast happens only once forced is known to be one of the enumerators; 0 and unknown
    // values make store_cpu_runs return 0 and fall through to the normal choice.
    return store_cpu_runs(forced) ? store_kind(forced) : store_choose(plain);
}

#if SPOT_PAINT_X86
// Asked once, when the library loads: fills are many and short.
const bool fill_with_avx = store_cpu_features().avx != 0;
#endif

void store_fill(double* p, int64_t n, double v)
{
    int64_t i = 0;
#if SPOT_PAINT_X86
    // Until its initialiser has run the flag reads as false, so an earlier call takes the SSE2
    // path below and writes the same values.
    if (fill_with_avx) {
        fill_avx(p, n, v);
        return;
    }
    const __m128d x = _mm_set1_pd(v);
    for (; i + 8 <= n; i += 8) {
        _mm_storeu_pd(p + i, x);
        _mm_storeu_pd(p + i + 2, x);
        _mm_storeu_pd(p + i + 4, x);
        _mm_storeu_pd(p + i + 6, x);
    }
    for (; i + 2 <= n; i += 2) _mm_storeu_pd(p + i, x);
#else
    for (; i + 4 <= n; i += 4) {
        p[i] = v;
        p[i + 1] = v;
        p[i + 2] = v;
        p[i + 3] = v;
    }
#endif
    for (; i < n; ++i) p[i] = v;
}

void store_fill_lines(double* p, int64_t n, double v)
{
    // Also guards the conversions to size_t below, where a negative n would become an enormous
    // count.
    if (n <= 0) return;
#if SPOT_PAINT_X86 && (defined(__GNUC__) || defined(__clang__))
    uint64_t bits;
    // The string store takes its value from an integer register, so the double's bit pattern is
    // copied, not its value converted: 1.0 becomes 0x3FF0000000000000.
    std::memcpy(&bits, &v, sizeof bits);
    size_t count = size_t(n);
    // The instruction advances the pointer and counts down to zero, so both are in-out operands;
    // the memory clobber tells the compiler that the array has changed.
    __asm__ volatile("rep stosq" : "+D"(p), "+c"(count) : "a"(bits) : "memory");
#elif SPOT_PAINT_X86 && defined(_MSC_VER)
    uint64_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    __stosq(reinterpret_cast<unsigned long long*>(p), bits, size_t(n));
#else
    store_fill(p, n, v);
#endif
}

void store_stream_fill(store_kind kind, double* p, int64_t n, double v)
{
    switch (kind) {
#if SPOT_PAINT_X86
    case store_stream_sse2:
        stream_fill_sse2(p, n, v);
        return;
    case store_stream_avx:
        stream_fill_avx(p, n, v);
        return;
#endif
    default:
        store_fill(p, n, v);
        return;
    }
}

void store_stream_copy(store_kind kind, double* dst, const double* src, int64_t n)
{
    switch (kind) {
#if SPOT_PAINT_X86
    case store_stream_sse2:
        stream_copy_sse2(dst, src, n);
        return;
    case store_stream_avx:
        stream_copy_avx(dst, src, n);
        return;
#endif
    default:
        // An n of zero or less copies nothing; unguarded, a negative one would turn into a huge
        // size.
        if (n > 0) std::memcpy(dst, src, size_t(n) * sizeof(double));
        return;
    }
}

void store_stream_words(store_kind kind, void* dst, const uint64_t* words, int64_t n)
{
#if SPOT_PAINT_X86
    // Both streaming kinds share this path: the 8-byte store is an SSE2 instruction and needs no
    // 16-byte alignment, so single words can go out without a lead or a tail.
    if (kind != store_plain) {
        long long* q = static_cast<long long*>(dst);
        for (int64_t i = 0; i < n; ++i) _mm_stream_si64(q + i, static_cast<long long>(words[i]));
        return;
    }
#else
    (void)kind;
#endif
    if (n > 0) std::memcpy(dst, words, size_t(n) * sizeof(uint64_t));
}

void store_prefer_huge_pages(void* p, int64_t bytes)
{
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    const uintptr_t huge = uintptr_t(2) << 20;
    // The start is rounded up and the end down, so that the advice never reaches memory outside
    // the caller's range. For p at 3 MB and 4 MB of bytes, from is 4 MB and to is 6 MB: one huge
    // page. A range holding no whole page gives to <= from and is skipped.
    const uintptr_t from = (reinterpret_cast<uintptr_t>(p) + huge - 1) & ~(huge - 1);
    const uintptr_t to = (reinterpret_cast<uintptr_t>(p) + uintptr_t(bytes)) & ~(huge - 1);
    // Refused (no huge pages in this kernel, say), it changes nothing.
    if (bytes > 0 && to > from) (void)madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
#else
    (void)p;
    (void)bytes;
#endif
}

#ifdef SPOT_PAINT_FAULT_INJECTION
std::atomic<int64_t> store_stream_ends[4];
#endif

void store_stream_end(store_kind kind)
{
#ifdef SPOT_PAINT_FAULT_INJECTION
    // The mask keeps the index within the four slots; kinds run from 1 to 3, so slot 0 stays
    // unused by them. Relaxed order is enough for a bare count.
    store_stream_ends[kind & 3].fetch_add(1, std::memory_order_relaxed);
#endif
#if SPOT_PAINT_X86
    // Non-temporal stores are weakly ordered even on x86, so without the fence a later ordinary
    // store, such as a ready flag, could become visible before the data. Plain stores already keep
    // their order.
    if (kind != store_plain) _mm_sfence();
#else
    (void)kind;
#endif
}

const char* store_kind_name(int32_t kind)
{
    switch (kind) {
    case store_plain:
        return "plain";
    case store_stream_sse2:
        return "non-temporal SSE2";
    case store_stream_avx:
        return "non-temporal AVX";
    default:
        return "none";
    }
}
