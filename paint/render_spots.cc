#include "paint/render_spots.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "paint/render_spot.h"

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

double* spot_areas(const buffer* spots)
{
    const int32_t n = spots->cols;
    if (n <= 0) return nullptr;
    double* keys = static_cast<double*>(buffer_calloc(size_t(n), sizeof(double)));
    if (keys == nullptr) return nullptr;
    const double four_pi = 12.566370614359172;
    for (int64_t b = 0; b < n; ++b) {
        const double* p = spots->data + 6 * b;
        keys[b] = std::sqrt(p[3] * p[5] - p[4] * p[4]) * four_pi;
    }
    return keys;
}

void paint_order(const double* keys, int32_t n, int32_t* order)
{
    // Insertion that stops at the first placed key not strictly greater stops
    // at once at a not-a-number key, so each such spot walls off the spots
    // placed before it: every later spot lands in front of it. The order is
    // therefore the groups between such spots, last group first, each sorted
    // by key descending and then index descending, each followed by the spot
    // that walled it off.
    auto before = [keys](int32_t a, int32_t b) {
        return keys[a] > keys[b] || (keys[a] == keys[b] && a > b);
    };
    int32_t pos = 0;
    int32_t end = n;
    while (end > 0) {
        int32_t start = end;
        while (start > 0 && !std::isnan(keys[start - 1])) --start;
        int32_t group = pos;
        for (int32_t b = start; b < end; ++b) order[pos++] = b;
        std::sort(order + group, order + pos, before);
        if (start > 0) order[pos++] = start - 1;
        end = start - 1;
    }
}

namespace {

// Bytes of image a strip may span: small enough to stay in a core's own
// cache while every spot crossing it is painted.
const int64_t strip_bytes = int64_t(256) << 10;

// Images smaller than this stay in the shared cache when painted whole.
const int64_t cached_image_bytes = int64_t(8) << 20;

// Columns per strip. Strips pay when spots paint an image several times over
// that is too large to stay in cache: the overpaint then lands in cache
// instead of memory. Each strip visits every spot again (about as costly as
// writing a couple of hundred doubles), so that must stay small next to the
// overpaint saved. Otherwise the whole image is one strip.
int64_t strip_width(const buffer* image, const double* keys, int32_t n)
{
    const int64_t cols = image->cols;
    const int64_t pixels = int64_t(image->rows) * cols;
    if (pixels <= 0 || image->depth <= 0) return cols;
    // The image exists, so its size in bytes, and every product below, fits.
    const int64_t column_bytes = int64_t(image->rows) * image->depth * int64_t(sizeof(double));
    if (column_bytes * cols <= cached_image_bytes) return cols;
    // The keys are the ellipses' areas: the pixels each spot paints.
    double painted = 0;
    for (int32_t b = 0; b < n; ++b) {
        if (keys[b] > 0) painted += std::min(keys[b], double(pixels));
    }
    if (!(painted >= 2.0 * double(pixels))) return cols;
    const int64_t width = std::max(strip_bytes / column_bytes, int64_t(1));
    const int64_t strips = (cols + width - 1) / width;
    if (double(n) * double(strips) * 200.0 > painted * image->depth) return cols;
    return width;
}

}  // namespace

int render_spots(buffer* image, const buffer* spots, const double* keys, const buffer* colours)
{
    const int32_t n = spots->cols;
    if (n <= 0) return 1;
    if (keys == nullptr || colours->cols < n || colours->rows < image->depth) return 0;
    int32_t* order = static_cast<int32_t*>(buffer_calloc(size_t(n), sizeof(int32_t)));
    if (order == nullptr) return 0;
    paint_order(keys, n, order);
    // Every pixel receives the same spots in the same order, strip or not.
    const int64_t cols = image->cols;
    const int64_t width = strip_width(image, keys, n);
    for (int64_t c0 = 0; c0 < cols; c0 += width) {
        const int64_t c1 = std::min(c0 + width, cols) - 1;
        for (int32_t k = 0; k < n; ++k) {
            int64_t b = order[k];
            render_spot_columns(image, spots->data + 6 * b,
                                colours->data + int64_t(colours->rows) * b, c0, c1);
        }
    }
    free(order);
    return 1;
}
