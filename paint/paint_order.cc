#include "paint/paint_order.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "buffer/buffer.h"

namespace {

// The determinant under a key's root.
double key_determinant(const double* spot)
{
    return spot[3] * spot[5] - spot[4] * spot[4];
}

}  // namespace

double spot_key(const double* spot)
{
    return std::sqrt(key_determinant(spot)) * 12.566370614359172;
}

bool spot_key_is_nan(const double* spot)
{
    // The root is not a number just when its argument is below 0 or not a
    // number; an infinite root times 4 pi stays infinite.
    return !(key_determinant(spot) >= 0);
}

uint64_t key_order_code(double key)
{
    if (key == 0) key = 0.0;
    uint64_t u;
    std::memcpy(&u, &key, sizeof u);
    const uint64_t ascending = (u >> 63) != 0 ? ~u : u | (uint64_t(1) << 63);
    return ~ascending;
}

namespace {

// Sorts order[0..count-1] (spot indices, keys all numbers) in paint order,
// by comparisons.
void sort_by_comparison(const double* keys, int32_t* order, int32_t count)
{
    std::sort(order, order + count, [keys](int32_t a, int32_t b) {
        return paints_before(key_order_code(keys[a]), a, key_order_code(keys[b]), b);
    });
}

// The same order as sort_by_comparison for the spots first..last-1, by a
// stable radix sort of the codes' 8-bit digits. Its input is the spots in
// ascending tie_order, from the highest index down, so that equal codes keep
// that order. work holds 2 * count codes and 2 * count indices.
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
    // each sorted by paints_before, each followed by the spot that walled it
    // off.
    int32_t largest = 0;
    for (int32_t end = n, start = n; end > 0; end = start - 1) {
        start = end;
        while (start > 0 && !std::isnan(keys[start - 1])) --start;
        largest = std::max(largest, end - start);
    }
    uint64_t* codes = nullptr;
    int32_t* indices = nullptr;
    if (largest >= paint_order_radix_min) {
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
        if (count >= paint_order_radix_min) {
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
