// Store kernels: the ways the painter writes long runs of doubles. Chosen
// once per call from what the CPU offers; the plain kinds compile with any
// C++17 compiler, the others only where their instructions exist. Every kind
// writes the same values: the choice changes speed, never the image. Safe to
// call from several threads at once on disjoint memory.
#pragma once

#include <cstdint>

#ifdef SPOT_PAINT_FAULT_INJECTION
#include <atomic>
#endif

// No kind is 0, so that 0 can stand for "chosen" where a kind is asked for.
enum store_kind {
    // Ordinary stores, through the cache.
    store_plain = 1,
    // Non-temporal stores (16 bytes, SSE2: every x86-64 CPU), which write
    // memory without first reading each cache line.
    store_stream_sse2 = 2,
    // Non-temporal stores of 32 bytes (AVX), where the CPU has them.
    store_stream_avx = 3,
};

// What a CPU offers the store kernels: nonzero where it runs SSE2, AVX and
// AVX-512 F (for AVX and AVX-512, the CPU and the operating system both let
// its registers be used).
struct store_features {
    int32_t sse2;
    int32_t avx;
    int32_t avx512;
};

// What this CPU offers, asked once. All 0 where this build has no kernels
// for them (anything but x86-64), so that those kinds are never chosen.
store_features store_cpu_features();

// The rule, for any CPU: store_plain when plain is nonzero, else the widest
// streaming kind f offers, else store_plain.
store_kind store_choose_for(int plain, store_features f);

// "plain", "non-temporal SSE2" or "non-temporal AVX"; "none" for a value
// that is no kind. A static string.
const char* store_kind_name(int32_t kind);

// The kind for memory that will not be read back soon on this CPU:
// store_choose_for(plain, store_cpu_features()).
store_kind store_choose(int plain);

// Nonzero when this CPU runs kind's kernels: store_plain everywhere, the
// others where store_cpu_features offers them. 0 for a value that is no kind.
int store_cpu_runs(int32_t kind);

// forced when it is a kind this CPU runs; otherwise (0, a kind it cannot
// run, any other value) store_choose(plain). For tests that reach every kind.
store_kind store_choose_forced(int32_t forced, int plain);

// p[0..n-1] = v through the cache.
void store_fill(double* p, int64_t n, double v);

// p[0..n-1] = v through the cache, for memory about to be written again
// soon: with the processor's string stores where it has them (x86-64),
// which write whole cache lines without reading them first, else as
// store_fill.
void store_fill_lines(double* p, int64_t n, double v);

// p[0..n-1] = v with kind's stores (through the cache for store_plain).
void store_stream_fill(store_kind kind, double* p, int64_t n, double v);

// dst[0..n-1] = src[0..n-1] with kind's stores; the ranges do not overlap.
void store_stream_copy(store_kind kind, double* dst, const double* src, int64_t n);

// Writes words[0..n-1] to dst (8-byte aligned) with kind's stores, for
// small records scattered over memory that is not in cache: non-temporal
// stores need not read each line first.
void store_stream_words(store_kind kind, void* dst, const uint64_t* words, int64_t n);

// Asks the operating system to back the whole 2 MB pages within
// p[0..bytes-1], memory about to be written for the first time, with huge
// pages: a first write then faults once per 2 MB instead of once per 4 KB. A
// hint (Linux; nothing elsewhere): the memory keeps its contents and owner.
void store_prefer_huge_pages(void* p, int64_t bytes);

// Orders the non-temporal stores made so far before any later store, so that
// another thread that synchronises with this one afterwards sees them. Call
// once when a thread's streaming is done.
void store_stream_end(store_kind kind);

#ifdef SPOT_PAINT_FAULT_INJECTION
// Test builds only: how many times store_stream_end has been called with each
// kind, at store_stream_ends[kind]. Every thread of a painting call ends its
// stores so, which tells a test the kind the call wrote with.
extern std::atomic<int64_t> store_stream_ends[4];
#endif
