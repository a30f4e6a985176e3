// Store kernels: the ways the painter writes long runs of doubles. Chosen
// once per call from what the CPU offers; the plain kinds compile with any
// C++17 compiler, the others only where their instructions exist. Every kind
// writes the same values: the choice changes speed, never the image. Safe to
// call from several threads at once on disjoint memory.
#pragma once

#include <cstdint>

enum store_kind {
    // Ordinary stores, through the cache.
    store_plain = 0,
    // Non-temporal stores (16 bytes, SSE2: every x86-64 CPU), which write
    // memory without first reading each cache line.
    store_stream_sse2 = 1,
    // Non-temporal stores of 32 bytes (AVX), where the CPU has them.
    store_stream_avx = 2,
};

// The fastest kind this CPU runs for writing memory that will not be read
// back soon, or store_plain when plain is nonzero or the CPU has no other.
store_kind store_choose(int plain);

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
