#include "paint/render_spots.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "paint/paint_strips.h"

int pvec_to_rgb(const buffer* bf_pvec, buffer** result)
{
    if (bf_pvec->rows != 1) {
        printf("pvec_to_rgb:Error bf_pvec is not 1xN\n");
        fflush(stdout);
        return 0;
    }
    const int32_t n = bf_pvec->cols;
    buffer* rgb = buffer_new(3, n, 1);
    if (rgb == nullptr) return 0;
    if (rgb->data == nullptr && n > 0) {
        buffer_free(rgb);
        return 0;
    }
    for (int64_t b = 0; b < n; ++b) {
        double g = bf_pvec->data[b];
        rgb->data[3 * b] = g;
        rgb->data[3 * b + 1] = g;
        rgb->data[3 * b + 2] = g;
    }
    *result = rgb;
    return 1;
}

double spot_key(const double* spot)
{
    return std::sqrt(spot[3] * spot[5] - spot[4] * spot[4]) * 12.566370614359172;
}

uint64_t key_order_code(double key)
{
    if (key == 0) key = 0.0;
    uint64_t u;
    std::memcpy(&u, &key, sizeof u);
    const uint64_t ascending = (u >> 63) != 0 ? ~u : u | (uint64_t(1) << 63);
    return ~ascending;
}

double* spot_areas(const buffer* spots)
{
    const int32_t n = spots->cols;
    if (n <= 0) return nullptr;
    double* keys = static_cast<double*>(buffer_calloc(size_t(n), sizeof(double)));
    if (keys == nullptr) return nullptr;
    for (int64_t b = 0; b < n; ++b) keys[b] = spot_key(spots->data + 6 * b);
    return keys;
}

namespace {

// Groups this small are sorted by comparison; larger ones by radix.
const int32_t radix_min = 256;

// Sorts order[0..count-1] (spot indices) largest key first, ties higher
// index first, by comparisons.
void sort_by_comparison(const double* keys, int32_t* order, int32_t count)
{
    std::sort(order, order + count, [keys](int32_t a, int32_t b) {
        return keys[a] > keys[b] || (keys[a] == keys[b] && a > b);
    });
}

// The same order as sort_by_comparison for the spots first..last-1, by a
// stable radix sort of 8-bit digits over the spots taken from the highest
// index down, so that among equal keys the higher index stays first. work
// holds 2 * count codes and 2 * count indices.
void sort_by_radix(const double* keys, int32_t first, int32_t last, int32_t* order,
                   uint64_t* codes, int32_t* indices)
{
    const int32_t count = last - first;
    const int digits = 8;
    const int bits = 8;
    const int buckets = 1 << bits;
    int32_t histogram[digits][buckets] = {};
    uint64_t* code_from = codes;
    uint64_t* code_to = codes + count;
    int32_t* index_from = indices;
    int32_t* index_to = indices + count;
    for (int32_t t = 0; t < count; ++t) {
        const int32_t b = last - 1 - t;
        const uint64_t code = key_order_code(keys[b]);
        code_from[t] = code;
        index_from[t] = b;
        for (int d = 0; d < digits; ++d) ++histogram[d][(code >> (bits * d)) & (buckets - 1)];
    }
    for (int d = 0; d < digits; ++d) {
        int32_t* h = histogram[d];
        // A digit that every key shares moves nothing.
        if (h[(code_from[0] >> (bits * d)) & (buckets - 1)] == count) continue;
        int32_t sum = 0;
        for (int k = 0; k < buckets; ++k) {
            const int32_t c = h[k];
            h[k] = sum;
            sum += c;
        }
        for (int32_t t = 0; t < count; ++t) {
            const uint64_t code = code_from[t];
            const int32_t to = h[(code >> (bits * d)) & (buckets - 1)]++;
            code_to[to] = code;
            index_to[to] = index_from[t];
        }
        std::swap(code_from, code_to);
        std::swap(index_from, index_to);
    }
    std::memcpy(order, index_from, size_t(count) * sizeof(int32_t));
}

}  // namespace

int paint_order(const double* keys, int32_t n, int32_t* order)
{
    // Insertion that stops at the first placed key not strictly greater
    // stops at once at a not-a-number key, so each such spot walls off the
    // spots placed before it: every later spot lands in front of it. The
    // order is therefore the groups between such spots, last group first,
    // each sorted by key descending and then index descending, each followed
    // by the spot that walled it off.
    int32_t largest = 0;
    for (int32_t end = n, start = n; end > 0; end = start - 1) {
        start = end;
        while (start > 0 && !std::isnan(keys[start - 1])) --start;
        largest = std::max(largest, end - start);
    }
    uint64_t* codes = nullptr;
    int32_t* indices = nullptr;
    if (largest >= radix_min) {
        codes = static_cast<uint64_t*>(buffer_calloc(2 * size_t(largest), sizeof(uint64_t)));
        indices = static_cast<int32_t*>(buffer_calloc(2 * size_t(largest), sizeof(int32_t)));
        if (codes == nullptr || indices == nullptr) {
            free(codes);
            free(indices);
            return 0;
        }
    }
    int32_t pos = 0;
    int32_t end = n;
    while (end > 0) {
        int32_t start = end;
        while (start > 0 && !std::isnan(keys[start - 1])) --start;
        const int32_t count = end - start;
        if (count >= radix_min) {
            sort_by_radix(keys, start, end, order + pos, codes, indices);
            pos += count;
        } else {
            for (int32_t b = start; b < end; ++b) order[pos + b - start] = b;
            sort_by_comparison(keys, order + pos, count);
            pos += count;
        }
        if (start > 0) order[pos++] = start - 1;
        end = start - 1;
    }
    free(codes);
    free(indices);
    return 1;
}

int render_spots(buffer* image, const buffer* spots, const double* keys, const buffer* colours)
{
    const int32_t n = spots->cols;
    if (n <= 0) return 1;
    if (keys == nullptr || colours->cols < n || colours->rows < image->depth) return 0;
    if (image->data == nullptr) return 1;
    strip_job job = {};
    job.spots = spots->data;
    job.n = n;
    job.keys = keys;
    job.colours = colours->data;
    job.colour_stride = colours->rows;
    job.colour_step = 1;
    job.paint_background = 0;
    job.image = image->data;
    job.rows = image->rows;
    job.cols = image->cols;
    job.depth = image->depth;
    const paint_options automatic = {};
    return paint_strips(&job, &automatic) == paint_ok;
}
