// The plan of a strip painting: how the image is cut into strips and written
// (the layout), and every spot that paints recorded once, binned by the strip
// it starts in and put in paint order (the bins). Building the bins is shared
// out among threads in chunks of spots and of strips; the functions below do
// one chunk each, and the caller runs them in order, every chunk of one step
// done before any of the next begins.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "paint/paint_order.h"
#include "paint/paint_strips.h"
#include "paint/store.h"

// Whether this build paints short spots with masked stores (AVX-512) where
// the CPU has them: x86-64 with GCC or Clang, but not for Windows, whose
// stack these compilers do not align for spilling 64-byte registers.
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__)) && !defined(_WIN32)
#define STRIP_MASKED_STORES 1
#else
#define STRIP_MASKED_STORES 0
#endif

// Whether this build, on this CPU, paints short spots with masked stores
// (unless plain stores are asked for).
bool strip_masked_offered();

// How an image is cut into strips and written.
struct strip_layout {
    int64_t rows;
    int64_t cols;
    int64_t depth;
    int64_t plane;
    // Columns per strip, and strips.
    int64_t width;
    int64_t strips;
    // Whether the image is small enough to stay in the shared cache: it is
    // then painted in place with plain stores, which leave it there for the
    // caller too.
    bool cached;
    store_kind kind;
    // Whether strips are built in each thread's scratch and streamed out
    // once, and the bytes of one scratch strip (rows x width x depth
    // doubles).
    bool scratch;
    int64_t scratch_bytes;
    // Whether a short spot's columns are stored with masked stores, where
    // the CPU and this build have them and plain stores are not asked for.
    bool masked;
};

// The layout of an image of rows x cols x depth doubles (all positive),
// painted with options (strip_columns, plain_stores, stores and cached_bytes
// are read), its background first when paint_background is set, for the n
// spots of the 6 x n matrix spots (only a sample of them is read, for their
// widths), on threads threads (1: alone), or on a number not known yet (0).
strip_layout strip_layout_make(int64_t rows, int64_t cols, int64_t depth, bool paint_background,
                               const paint_options& options, const double* spots, int32_t n, int32_t threads = 0);

// The strips of width columns (strip s holds columns s width .. s width +
// width - 1) that the 0-based columns lo..hi reach in an image of cols
// columns, 0 < width <= cols < 2^31: *first..*last. lo and hi are bounds as
// spot_columns gives them (whole numbers, possibly far beyond the image).
// Returns false, leaving *first and *last unset, when lo..hi misses the
// image.
bool strip_range(double lo, double hi, int64_t cols, int64_t width, int32_t* first, int32_t* last);

// The columns a spot of the 6 x n matrix spots typically spans: the median
// width of the boxes of a sample of those that paint, or 0 when none of the
// sample does.
double strip_spot_columns(const double* spots, int32_t n);

// The columns per strip strip_layout_make chooses for an image of rows x
// cols x depth doubles (all positive) whose spots typically span
// spot_columns columns, when no width is forced: about 256 KB of columns,
// or, for spots wide beside that, enough columns that a spot mostly lies
// in one strip (a strip four spots wide) while a thread's two strips stay in
// its core's cache; painted by threads threads, when known (not 0), wider:
// alone, while the strip fits the largest scratch, on several while it
// fits half of that and leaves each thread a few strips. Without spots to
// paint (spot_columns 0), as large as a scratch may be while each thread
// has a few. At least one column, at most cols.
int64_t strip_width(int64_t rows, int64_t cols, int64_t depth, double spot_columns, int32_t threads = 0);

// The chunks the spots of a call of n spots cut into strips strips are
// counted and placed in: about one per few thousand spots, few enough that
// their counts (a row of strips + 1 each) stay small; at least 1.
int64_t strip_spot_chunks(int64_t n, int64_t strips);

// The chunks the strips of an image of strips strips are sorted in (the
// wide spots take one more): at most strip_sort_chunks_max.
const int64_t strip_sort_chunks_max = 256;
int64_t strip_sort_chunks(int64_t strips);

// A spot reaching at most this many strips is kept with the strip it starts
// in, and each strip gathers the spots of the last few strips that reach it;
// a wider spot goes to one list that every strip scans. The wide are few
// next to the pixels they paint.
const int32_t strip_narrow = 4;

// One spot as the painter keeps it: its paint-order code, its index (its
// numbers and colour are read where the caller holds them) and the last
// strip it reaches. Small, so that a million spots need little memory.
struct spot_record {
    uint64_t code;
    int32_t index;
    int32_t last;
};
static_assert(sizeof(spot_record) % 8 == 0, "records are stored as 8-byte words");

// Whether record a paints before (under) record b: paints_before of their
// codes and indices.
inline bool record_before(const spot_record& a, const spot_record& b)
{
    return paints_before(a.code, a.index, b.code, b.index);
}

// Every spot that paints, recorded once, and what counting them found.
struct strip_bins {
    // The narrow spots by the strip they start in (strip s holds
    // all[start[s] .. start[s+1]-1], in paint order once sorted), then the
    // wide ones, in paint order, with the first strip of each in wide_first.
    spot_record* all;
    int64_t* start;
    int64_t n_narrow;
    int64_t n_wide;
    int32_t* wide_first;
    // For strip s, the wide spots that reach it: their areas (keys), each
    // shared out evenly over the strips it reaches, summed at
    // wide_cover[2s], and how many at wide_cover[2s + 1]; set with the wide
    // spots' order, and only while keys are numbers.
    double* wide_cover;
    // For strip s and d = 0 .. strip_narrow - 1, the narrow spots that start
    // in s and reach strip s + d: their areas (a spot of less than a pixel's
    // counting the rows it reaches) summed at narrow_cover[3
    // (strip_narrow s + d)], how many at the next, and their areas each
    // shared out evenly over the strips it reaches at the one after; set as
    // each strip's spots are sorted, and only while keys are numbers.
    double* narrow_cover;
    // Paint-order codes when a key is not a number (see ranks_of), else NULL.
    const uint32_t* rank;
    // For spot b, the strips it reaches, strips[2b] .. strips[2b + 1], as the
    // counting found them, or strips[2b] = -1 when it paints nothing. Only
    // the placing reads them: once every spot is placed, this memory (room
    // for them, or the bytes the caller asked for when more) is the
    // caller's, until the plan is freed.
    int32_t* strips;
    // The spots are counted, then placed, in spot_chunks chunks; the strips
    // are sorted in sort_chunks chunks, after one more that sorts the wide
    // spots.
    // counts holds, for chunk c and strip s, counts[c (strips + 1) + s]:
    // first how many of the chunk's narrow spots start in s, then where the
    // next of them goes; wide_counts likewise for the wide spots.
    int64_t spot_chunks;
    int64_t sort_chunks;
    int64_t* counts;
    int64_t* wide_counts;
    // Set by the counting when a key is not a number.
    std::atomic<int64_t> nan_keys;
    // The most strips beyond its first that a narrow spot reaches: a strip
    // gathers the spots of only that many strips before it.
    std::atomic<int64_t> reach;
};

// What a strip painting reads: the job, its layout and its bins.
struct strip_plan {
    const strip_job* job;
    strip_layout layout;
    strip_bins bins;
};

// Sets up p's bins for job (n spots) and p->layout, and allocates what the
// counting writes, bins.strips with at least reuse_bytes (for the caller,
// once the spots are placed). Returns false when memory fails, with nothing
// held. Every allocation of the plan is made on the calling thread: here,
// and in strip_make_places.
bool strip_plan_start(strip_plan* p, const strip_job* job, size_t reuse_bytes);

// Counts, for chunk c (of spot_chunks), the narrow spots starting in each
// strip and the wide ones.
void strip_count_chunk(strip_plan& p, int64_t c);

// On the calling thread, once every chunk is counted: where each strip's
// spots start, and where each chunk's spots of each strip, and its wide
// spots, go; then the memory they go to. Returns false when memory fails.
bool strip_make_places(strip_plan& p);

// Records chunk c's spots in their places.
void strip_place_chunk(strip_plan& p, int64_t c);

// Puts in paint order the wide spots when c is 0, else the spots of the
// strips of chunk c - 1 (of sort_chunks), with scratch (bytes long, or
// NULL) as working memory. The wide spots come first, while the others
// sort the strips: theirs is often the longest chunk (20,000 spots of sigma
// 0.3-100 on 2048^2 x 3, at eight threads: the sorting took 0.55 of the
// time so, the wide spots sorted by buckets as a strip's spots are, than
// last and by comparison).
void strip_sort_chunk(strip_plan& p, void* scratch, int64_t bytes, int64_t c);

// The chunk of strip_sort_chunk that sorts the spots of strip s (0 <= s <
// strips): 1 .. sort_chunks.
int64_t strip_sort_chunk_of(const strip_plan& p, int64_t s);

// Frees what the plan holds.
void strip_plan_free(strip_plan* p);
