#include "paint/strip_plan.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#if defined(__linux__)
#include <unistd.h>
#endif

#include "buffer/buffer.h"
#include "paint/spot_form.h"
#include "paint/threads.h"

namespace {

// A strip spans at least about this much of the image and, for wide
// spots, up to half a core's own cache (L2), where the strip painted and the
// strip streamed out stay together, while a call's threads are not known
// yet. A strip as wide as strip_spots_across spots keeps most spots in one
// strip, so that each is prepared about once; once the threads are known a
// strip may outgrow the cache for that, since preparing a spot again for
// each strip it reaches, and gathering its strips' spots, cost more than
// the strips leaving the cache.
// Alone, a thread takes up to the largest scratch. Against half the cache
// (and the whole cache for spots no wider than half of it), on one thread
// (spots x 3 planes): 500 needles of 50:1 on 1024^2 (96 columns) took
// 0.87-0.88 of the time (42 columns against 10), 50 spots of 60-600 columns
// 0.93-0.97 (42 against 10), 20,000 of sigma 2-8 on 2048^2 0.60-0.64 (21
// against 5), 2,000 of sigma 1-4 on 4096^2 0.84 (10 against 2), 200,000 of
// sigma 0.5-1.5 on 2048^2 0.90-0.97 (16 against 10), 2,000 of sigma 1-4 on
// 1024^2 0.94-1.00 (40 against 21). A scratch of 2 MB gave 100 spots of
// sigma 20-80 on 1024^2 1.28 of the time of 1 MB.
// Several threads take up to half the largest scratch (50 spots of 60-600
// columns on 1,024 rows: 42 columns took 1.12-1.17 of the time of 21 at 8
// and 15 threads) while each keeps strips_per_thread strips to paint, so
// that the last strips leave few threads waiting, and while their scratch
// strips, two a thread, stay within threads_scratch_bytes together, lest
// many cores take much memory for it (a million spots of sigma 0.5-1.5 on
// 2048^2 x 3 at 15 threads: 31.6 bytes a spot above the image, against 24.1
// with half the cache). Against half the cache: 20,000 spots of sigma 2-8
// on 2048^2 took 0.58-0.65 of the time at 8 and 15 threads (10 columns
// against 5), 20,000 of sigma 0.3-30 0.73 at 15, 200,000 of sigma 0.5-1.5
// 0.94-1.00 at 8 and 0.90 at 15, 2,000 of sigma 1-4 on 4096^2 0.94-0.97,
// and at 8 threads on 1024^2 (16 columns against 10) 2,000 of sigma 1-4
// 0.96, 500 needles 0.97-1.00 and 50 large spots 1.01-1.03; four strips a
// thread took the last three 1.02-1.07 of the time at 8 threads.
const int64_t strip_bytes = int64_t(256) << 10;
const int64_t strips_per_thread = 8;
const int64_t threads_scratch_bytes = int64_t(16) << 20;
const double strip_spots_across = 4;

// Spots whose box widths give a strip's width: a sample this large, spread
// over the spot matrix.
const int32_t width_sample = 64;

// A core's own cache, in bytes: what the system says, or 1 MB.
int64_t core_cache_bytes()
{
#if defined(__linux__) && defined(_SC_LEVEL2_CACHE_SIZE)
    static const long reported = sysconf(_SC_LEVEL2_CACHE_SIZE);
    if (reported >= (64 << 10)) return reported;
#endif
    return int64_t(1) << 20;
}

// A scratch strip of one column larger than this is not worth its memory:
// such images are painted in place.
const int64_t scratch_max_bytes = int64_t(1) << 20;

// Images this small stay in the shared cache (see strip_layout::cached).
const int64_t cached_image_bytes = int64_t(4) << 20;

// Spots are counted and placed in chunks of about this many, in at most
// spot_chunks_max chunks, whose counts (a row of strips + 1 each) stay
// within count_cells; the strips are sorted in at most
// strip_sort_chunks_max.
// Chunks this small let calls of a few thousand spots count and place them
// on several threads (20,000 spots of sigma 0.3-100 on 2048^2 x 3: 0.62-0.72
// of the time of chunks of 4096 at eight threads, 0.42-0.52 at fifteen).
const int64_t spots_per_chunk = 512;
const int64_t spot_chunks_max = 64;
const int64_t count_cells = int64_t(1) << 18;

// The strips a spot reaches, or false when it paints nothing in the image.
bool spot_strips(const strip_layout& l, const double* spot, int32_t* first, int32_t* last)
{
    if (!spot_paints(spot)) return false;
    double lo;
    double hi;
    spot_columns(spot, &lo, &hi);
    return strip_range(lo, hi, l.cols, l.width, first, last);
}

double key_of(const strip_job& job, int64_t b)
{
    return job.keys != nullptr ? job.keys[b] : spot_key(job.spots + 6 * b);
}

// Whether key_of(job, b) is not a number, without the root of a key formed
// here.
bool key_is_nan(const strip_job& job, int64_t b)
{
    return job.keys != nullptr ? std::isnan(job.keys[b]) : spot_key_is_nan(job.spots + 6 * b);
}

// Paint-order codes for spots whose keys include one that is not a number:
// the rank of each spot in paint_order. Returns NULL when memory fails.
uint32_t* ranks_of(const strip_job& job)
{
    const int32_t n = job.n;
    double* keys = static_cast<double*>(buffer_calloc(size_t(n), sizeof(double)));
    int32_t* order = static_cast<int32_t*>(buffer_calloc(size_t(n), sizeof(int32_t)));
    uint32_t* rank = static_cast<uint32_t*>(buffer_calloc(size_t(n), sizeof(uint32_t)));
    bool ok = keys != nullptr && order != nullptr && rank != nullptr;
    if (ok) {
        for (int64_t b = 0; b < n; ++b) keys[b] = key_of(job, b);
        ok = paint_order(keys, n, order);
    }
    if (ok) {
        for (int64_t r = 0; r < n; ++r) rank[order[r]] = uint32_t(r);
    }
    free(keys);
    free(order);
    if (!ok) {
        free(rank);
        return nullptr;
    }
    return rank;
}

// record_before for std::sort, which calls a function it is given by
// address out of line.
const auto by_paint_order = [](const spot_record& a, const spot_record& b) { return record_before(a, b); };

// Buckets of records are sorted by insertion up to this size.
const int64_t insertion_max = 16;

// At most 2^bucket_bits_max buckets.
const int bucket_bits_max = 11;

// Puts records[0..count-1] in paint order. Comparison sorts of a strip's
// records are dominated by branches that cannot be foretold; instead the
// records go into buckets that split the range of their codes evenly, and
// each bucket, a few records, is sorted by insertion (a larger one by
// comparison). This needs room in scratch (bytes long) for a copy of the
// records; without it, they are sorted by comparison.
void sort_records(spot_record* records, int64_t count, void* scratch, int64_t bytes)
{
    if (count < 2) return;
    if (scratch == nullptr || count * int64_t(sizeof(spot_record)) > bytes) {
        std::sort(records, records + count, by_paint_order);
        return;
    }
    spot_record* sorted = static_cast<spot_record*>(scratch);
    uint64_t least = records[0].code;
    uint64_t most = records[0].code;
    for (int64_t t = 1; t < count; ++t) {
        least = std::min(least, records[t].code);
        most = std::max(most, records[t].code);
    }
    // The buckets split the codes' range evenly, so that they order the
    // records as their codes do. Buckets by the bits below the highest in
    // which any two codes differ took areas on either side of 2, whose codes
    // differ in every bit of the exponent, into a few buckets, each sorted
    // by comparison (spots of sigma 0.3-2, areas 1-50 px, covering 2048^2 x 3
    // four times: 0.71-0.79 of that time, on one thread). When every code is
    // the same the indices, which differ, decide, by their tie_order.
    const bool by_code = most != least;
    if (!by_code) {
        least = most = tie_order(records[0].index);
        for (int64_t t = 1; t < count; ++t) {
            least = std::min<uint64_t>(least, tie_order(records[t].index));
            most = std::max<uint64_t>(most, tie_order(records[t].index));
        }
    }
    const uint64_t range = most - least;
    int highest = 63;
    while (!((range >> highest) & 1)) --highest;
    int bits = 4;
    while (bits < bucket_bits_max && (int64_t(1) << bits) < count) ++bits;
    const int shift = std::max(0, highest + 1 - bits);
    const uint64_t buckets = (range >> shift) + 1;
    int32_t starts[(1 << bucket_bits_max) + 1];
    std::memset(starts, 0, sizeof(int32_t) * size_t(buckets + 1));
    for (int64_t t = 0; t < count; ++t) {
        const uint64_t v = by_code ? records[t].code : tie_order(records[t].index);
        ++starts[((v - least) >> shift) + 1];
    }
    for (uint64_t d = 0; d < buckets; ++d) starts[d + 1] += starts[d];
    for (int64_t t = 0; t < count; ++t) {
        const uint64_t v = by_code ? records[t].code : tie_order(records[t].index);
        sorted[starts[(v - least) >> shift]++] = records[t];
    }
    // starts[d] is now where bucket d + 1 begins.
    int64_t begin = 0;
    for (uint64_t d = 0; d < buckets; ++d) {
        const int64_t end = starts[d];
        if (end - begin > insertion_max) {
            std::sort(sorted + begin, sorted + end, by_paint_order);
        } else {
            for (int64_t t = begin + 1; t < end; ++t) {
                const spot_record k = sorted[t];
                int64_t u = t;
                for (; u > begin && record_before(k, sorted[u - 1]); --u) sorted[u] = sorted[u - 1];
                sorted[u] = k;
            }
        }
        begin = end;
    }
    std::memcpy(records, sorted, size_t(count) * sizeof(spot_record));
}

}  // namespace

strip_layout strip_layout_make(int64_t rows, int64_t cols, int64_t depth, bool paint_background,
                               const paint_options& options, const double* spots, int32_t n, int32_t threads)
{
    strip_layout l;
    l.rows = rows;
    l.cols = cols;
    l.depth = depth;
    l.plane = rows * cols;
    l.width = options.strip_columns > 0 ? std::min<int64_t>(options.strip_columns, cols)
                                        : strip_width(rows, cols, depth, strip_spot_columns(spots, n), threads);
    l.strips = (cols + l.width - 1) / l.width;
    const int64_t column_bytes = rows * depth * int64_t(sizeof(double));
    l.cached = column_bytes * cols <= (options.cached_bytes > 0 ? options.cached_bytes : cached_image_bytes);
    l.kind = store_choose_forced(options.stores, options.plain_stores || l.cached);
    l.scratch = paint_background && !l.cached && column_bytes * l.width <= scratch_max_bytes;
    l.scratch_bytes = column_bytes * l.width;
    l.masked = !options.plain_stores && strip_masked_offered();
    return l;
}

bool strip_masked_offered()
{
    return STRIP_MASKED_STORES != 0 && store_cpu_features().avx512 != 0;
}

bool strip_range(double lo, double hi, int64_t cols, int64_t width, int32_t* first, int32_t* last)
{
    if (lo < 0) lo = 0;
    if (hi > double(cols - 1)) hi = double(cols - 1);
    if (!(lo <= hi)) return false;
    // Both now lie in 0..cols - 1, so they convert to integers exactly (a
    // bound with a fraction would lose it toward zero: lo only gains a
    // column, hi drops none it could reach). Which strip holds a column is
    // then decided in integers: a quotient taken in floating point can land
    // a hair below a whole number and drop the strip a spot ends in. In 32
    // bits, as an image's columns are: a 64-bit division took counting
    // 200,000 spots 1.15 times as long.
    *first = int32_t(uint32_t(lo) / uint32_t(width));
    *last = int32_t(uint32_t(hi) / uint32_t(width));
    return true;
}

double strip_spot_columns(const double* spots, int32_t n)
{
    double widths[width_sample];
    int32_t count = 0;
    const int32_t sample = std::min(n, width_sample);
    for (int32_t k = 0; k < sample; ++k) {
        const double* spot = spots + 6 * (int64_t(n) * k / sample);
        if (!spot_paints(spot)) continue;
        double lo;
        double hi;
        spot_columns(spot, &lo, &hi);
        widths[count++] = hi - lo + 1;
    }
    if (count == 0) return 0;
    std::nth_element(widths, widths + count / 2, widths + count);
    return widths[count / 2];
}

int64_t strip_width(int64_t rows, int64_t cols, int64_t depth, double spot_columns, int32_t threads)
{
    const int64_t column_bytes = rows * depth * int64_t(sizeof(double));
    const int64_t least = std::max(strip_bytes / column_bytes, int64_t(1));
    if (spot_columns == 0) {
        // Nothing to paint: the strips' background goes straight to the
        // image, and the larger they are, the fewer places the threads
        // write to at once (4096^2 x 3 without spots, against 256 KB
        // strips: 0.79-0.98 of the time at 8 threads, 0.85-0.98 at 15, the
        // same on one).
        int64_t width = scratch_max_bytes / column_bytes;
        if (threads > 1) width = std::min(width, cols / (strips_per_thread * threads));
        return std::min(std::max(width, least), cols);
    }
    // Compared as doubles: the spots may be far wider than any image.
    const double wanted = std::ceil(strip_spots_across * spot_columns);
    int64_t most = core_cache_bytes() / 2 / column_bytes;
    if (threads == 1) {
        most = scratch_max_bytes / column_bytes;
    } else if (threads > 1) {
        const int64_t widest = std::min(scratch_max_bytes / 2, threads_scratch_bytes / (2 * int64_t(threads)));
        most = std::max(most, std::min(widest / column_bytes, cols / (strips_per_thread * threads)));
    }
    most = std::max(most, least);
    const int64_t width = wanted > double(least) ? (wanted < double(most) ? int64_t(wanted) : most) : least;
    return std::min(width, cols);
}

int64_t strip_spot_chunks(int64_t n, int64_t strips)
{
    const int64_t chunks = std::max<int64_t>(1, std::min<int64_t>(n / spots_per_chunk, spot_chunks_max));
    return std::max<int64_t>(1, std::min(chunks, count_cells / (strips + 1)));
}

int64_t strip_sort_chunks(int64_t strips)
{
    return std::min<int64_t>(strips, strip_sort_chunks_max);
}

bool strip_plan_start(strip_plan* p, const strip_job* job, size_t reuse_bytes)
{
    strip_bins& b = p->bins;
    const int64_t strips = p->layout.strips;
    p->job = job;
    b.all = nullptr;
    b.start = nullptr;
    b.n_narrow = 0;
    b.n_wide = 0;
    b.wide_first = nullptr;
    b.wide_cover = nullptr;
    b.narrow_cover = nullptr;
    b.rank = nullptr;
    b.strips = nullptr;
    b.counts = nullptr;
    b.wide_counts = nullptr;
    b.nan_keys.store(0);
    b.reach.store(0);
    b.spot_chunks = strip_spot_chunks(job->n, strips);
    b.sort_chunks = strip_sort_chunks(strips);
    // Written for every spot by the counting before anything reads it.
    if (size_t(job->n) > SIZE_MAX / (2 * sizeof(int32_t))) return false;
    const size_t strips_bytes = 2 * size_t(job->n) * sizeof(int32_t);
    const size_t bytes = std::max(strips_bytes, reuse_bytes);
    if (bytes > 0) b.strips = static_cast<int32_t*>(buffer_malloc(1, bytes));
    if (job->n == 0) {
        if (b.strips != nullptr || bytes == 0) return true;
        strip_plan_free(p);
        return false;
    }
    b.start = static_cast<int64_t*>(buffer_calloc(size_t(strips) + 1, sizeof(int64_t)));
    b.counts = static_cast<int64_t*>(buffer_calloc(size_t(b.spot_chunks) * size_t(strips + 1), sizeof(int64_t)));
    b.wide_counts = static_cast<int64_t*>(buffer_calloc(size_t(b.spot_chunks), sizeof(int64_t)));
    if (b.start == nullptr || b.counts == nullptr || b.wide_counts == nullptr || b.strips == nullptr) {
        strip_plan_free(p);
        return false;
    }
    return true;
}

void strip_count_chunk(strip_plan& p, int64_t c)
{
    strip_bins& bins = p.bins;
    int64_t* counts = bins.counts + (p.layout.strips + 1) * c;
    int64_t from;
    int64_t to;
    threads_share(p.job->n, bins.spot_chunks, c, &from, &to);
    bool nan = false;
    int64_t reach = 0;
    for (int64_t b = from; b < to; ++b) {
        const double* spot = p.job->spots + 6 * b;
        nan = nan || key_is_nan(*p.job, b);
        int32_t* strips = bins.strips + 2 * b;
        int32_t first;
        int32_t last;
        strips[0] = -1;
        if (!spot_strips(p.layout, spot, &first, &last)) continue;
        strips[0] = first;
        strips[1] = last;
        if (last - first + 1 > strip_narrow) {
            ++bins.wide_counts[c];
        } else {
            ++counts[first];
            reach = std::max<int64_t>(reach, last - first);
        }
    }
    if (nan) bins.nan_keys.store(1);
    int64_t seen = bins.reach.load();
    while (seen < reach && !bins.reach.compare_exchange_weak(seen, reach)) {
    }
}

bool strip_make_places(strip_plan& p)
{
    strip_bins& b = p.bins;
    const int64_t strips = p.layout.strips;
    const int64_t row = strips + 1;
    int64_t at = 0;
    for (int64_t s = 0; s < strips; ++s) {
        b.start[s] = at;
        for (int64_t c = 0; c < b.spot_chunks; ++c) {
            const int64_t k = b.counts[row * c + s];
            b.counts[row * c + s] = at;
            at += k;
        }
    }
    b.start[strips] = at;
    b.n_narrow = at;
    for (int64_t c = 0; c < b.spot_chunks; ++c) {
        const int64_t k = b.wide_counts[c];
        b.wide_counts[c] = at;
        at += k;
    }
    b.n_wide = at - b.n_narrow;

    // The records, exactly as many as spots paint, and, when a key is not a
    // number, the ranks that order them.
    if (b.nan_keys.load()) {
        b.rank = ranks_of(*p.job);
        if (b.rank == nullptr) return false;
    }
    // Every record and first strip is written before it is read: large as
    // they are, they are not zeroed first.
    b.all = static_cast<spot_record*>(buffer_malloc(size_t(at) + 1, sizeof(spot_record)));
    b.wide_first = static_cast<int32_t*>(buffer_malloc(size_t(b.n_wide) + 1, sizeof(int32_t)));
    b.wide_cover = static_cast<double*>(buffer_malloc(2 * size_t(p.layout.strips + 1), sizeof(double)));
    b.narrow_cover = static_cast<double*>(buffer_malloc(3 * strip_narrow * size_t(p.layout.strips), sizeof(double)));
    return b.all != nullptr && b.wide_first != nullptr && b.wide_cover != nullptr && b.narrow_cover != nullptr;
}

// The places are scattered over the strips and, with many spots, not in
// cache: written with the layout's stores, they need not be read first.
void strip_place_chunk(strip_plan& p, int64_t c)
{
    const strip_job& job = *p.job;
    strip_bins& bins = p.bins;
    int64_t* places = bins.counts + (p.layout.strips + 1) * c;
    int64_t from;
    int64_t to;
    threads_share(job.n, bins.spot_chunks, c, &from, &to);
    for (int64_t b = from; b < to; ++b) {
        const int32_t first = bins.strips[2 * b];
        if (first < 0) continue;
        const int32_t last = bins.strips[2 * b + 1];
        spot_record r;
        r.code = bins.rank != nullptr ? bins.rank[b] : key_order_code(key_of(job, b));
        r.index = int32_t(b);
        r.last = last;
        uint64_t words[sizeof r / 8];
        std::memcpy(words, &r, sizeof r);
        spot_record* to_place = &bins.all[last - first + 1 > strip_narrow ? bins.wide_counts[c]++ : places[first]++];
        store_stream_words(p.layout.kind, to_place, words, sizeof r / 8);
    }
    store_stream_end(p.layout.kind);
}

namespace {

// Sums the wide spots' shares of area into each strip they reach
// (wide_cover): each adds its share where it starts and takes it back past
// where it ends, and the running sum over the strips is then each strip's.
// A share is held to covering its strip wide_cover_most times over, as much
// as choosing how to paint needs: an infinite or vast area would otherwise
// leave the sums past it not a number, or rounded away.
const double wide_cover_most = 64;

// How many wide spots ahead their numbers are asked for when their first
// strips are found again (20,000 spots of sigma 0.3-100 on 2048^2 x 3, at
// eight threads: 0.32 of the time of the sorting without).
const int64_t wide_ahead = 16;

void wide_cover_sum(strip_plan& p)
{
    strip_bins& b = p.bins;
    const int64_t strips = p.layout.strips;
    const double most = wide_cover_most * double(p.layout.rows) * double(p.layout.width);
    std::fill(b.wide_cover, b.wide_cover + 2 * (strips + 1), 0.0);
    if (b.rank != nullptr) return;
    const spot_record* wide = b.all + b.n_narrow;
    for (int64_t t = 0; t < b.n_wide; ++t) {
        const int64_t first = b.wide_first[t];
        const int64_t end = int64_t(wide[t].last) + 1;
        const double share = std::min(order_code_key(wide[t].code) / double(end - first), most);
        b.wide_cover[2 * first] += share;
        b.wide_cover[2 * first + 1] += 1;
        b.wide_cover[2 * end] -= share;
        b.wide_cover[2 * end + 1] -= 1;
    }
    for (int64_t s = 1; s <= strips; ++s) {
        b.wide_cover[2 * s] += b.wide_cover[2 * s - 2];
        b.wide_cover[2 * s + 1] += b.wide_cover[2 * s - 1];
    }
}

// A spot of less than a pixel's area may still paint a pixel of every row
// it reaches: a line of width far below a pixel's through pixel centres
// (cxx of 1e-320 at a whole x: 100,000 such lines took 6 times as long as
// lines of cxx 0.01, whose areas showed them covering their strips 48 times
// over, and painted them backward). For choosing how to paint, such a spot
// counts the rows it reaches; its numbers are read only then.
double cover_of(const strip_plan& p, const spot_record& r)
{
    const double key = order_code_key(r.code);
    if (!(key < 1)) return key;
    const double rows = 4 * std::sqrt(p.job->spots[6 * int64_t(r.index) + 5]) + 1;
    return std::max(key, std::min(rows, double(p.layout.rows)));
}

// Sums the areas (cover_of) of the narrow spots that start in strip s
// (sorted or not) by how far they reach, whole and shared out over the
// strips each reaches (narrow_cover).
void narrow_cover_sum(strip_plan& p, int64_t s)
{
    strip_bins& b = p.bins;
    double* cover = b.narrow_cover + 3 * strip_narrow * s;
    std::fill(cover, cover + 3 * strip_narrow, 0.0);
    if (b.rank != nullptr) return;
    for (int64_t q = b.start[s]; q < b.start[s + 1]; ++q) {
        const double key = cover_of(p, b.all[q]);
        const int64_t reach = int64_t(b.all[q].last) - s + 1;
        const double share = key / double(reach);
        for (int64_t d = 0; d < reach; ++d) {
            cover[3 * d] += key;
            cover[3 * d + 1] += 1;
            cover[3 * d + 2] += share;
        }
    }
}

}  // namespace

void strip_sort_chunk(strip_plan& p, void* scratch, int64_t bytes, int64_t c)
{
    strip_bins& b = p.bins;
    if (c == 0) {
        spot_record* wide = b.all + b.n_narrow;
        sort_records(wide, b.n_wide, scratch, bytes);
        // The spots' strips may be the caller's memory by now: the wide
        // spots' first strips are found again, as the counting found them.
        // In paint order the spots lie anywhere in the caller's matrix: each
        // one's numbers are asked for wide_ahead spots before, so that the
        // reads overlap.
        for (int64_t t = 0; t < b.n_wide; ++t) {
#if defined(__GNUC__) || defined(__clang__)
            if (t + wide_ahead < b.n_wide) {
                const double* ahead = p.job->spots + 6 * int64_t(wide[t + wide_ahead].index);
                __builtin_prefetch(ahead + 1);
                __builtin_prefetch(ahead + 5);
            }
#endif
            int32_t first = 0;
            int32_t last = 0;
            spot_strips(p.layout, p.job->spots + 6 * int64_t(wide[t].index), &first, &last);
            b.wide_first[t] = first;
        }
        wide_cover_sum(p);
        return;
    }
    int64_t from;
    int64_t to;
    threads_share(p.layout.strips, b.sort_chunks, c - 1, &from, &to);
    for (int64_t s = from; s < to; ++s) {
        sort_records(b.all + b.start[s], b.start[s + 1] - b.start[s], scratch, bytes);
        narrow_cover_sum(p, s);
    }
}

int64_t strip_sort_chunk_of(const strip_plan& p, int64_t s)
{
    // The part k of threads_share holding s is the one with
    // strips k / parts <= s < strips (k + 1) / parts, quotients rounded down.
    return ((s + 1) * p.bins.sort_chunks - 1) / p.layout.strips + 1;
}

void strip_plan_free(strip_plan* p)
{
    strip_bins& b = p->bins;
    free(const_cast<uint32_t*>(b.rank));
    free(b.strips);
    free(b.all);
    free(b.start);
    free(b.wide_first);
    free(b.wide_cover);
    free(b.narrow_cover);
    free(b.counts);
    free(b.wide_counts);
    b.rank = nullptr;
    b.strips = nullptr;
    b.all = nullptr;
    b.start = nullptr;
    b.wide_first = nullptr;
    b.wide_cover = nullptr;
    b.narrow_cover = nullptr;
    b.counts = nullptr;
    b.wide_counts = nullptr;
}
