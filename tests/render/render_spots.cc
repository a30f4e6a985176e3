/*
 * Expands a row of values to grey RGB columns, computes one key per spot, and paints a spot matrix
 * through the strip painter, which takes keys and colours in spot order.
 */
#include "render/render_spots.h"

#include <cstdlib>

#include "paint/paint_order.h"
#include "paint/paint_strips.h"

int pvec_to_rgb(const buffer* bf_pvec, buffer** result)
{
    if (bf_pvec->rows != 1) return 0;
    const int32_t n = bf_pvec->cols;
    buffer* rgb = buffer_new(3, n, 1);
    if (rgb == nullptr) return 0;
    // Null storage counts as failure only when n > 0; *result is written on success alone.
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

// Null means no spots or a failed allocation; render_spots tells them apart by testing the count
// before the keys. The caller owns the array.
double* spot_areas(const buffer* spots)
{
    const int32_t n = spots->cols;
    if (n <= 0) return nullptr;
    double* keys = static_cast<double*>(buffer_calloc(size_t(n), sizeof(double)));
    if (keys == nullptr) return nullptr;
    for (int64_t b = 0; b < n; ++b) keys[b] = spot_key(spots->data + 6 * b);
    return keys;
}

int render_spots(buffer* image, const buffer* spots, const double* keys, const buffer* colours)
{
    const int32_t n = spots->cols;
    if (n <= 0) return 1;
    if (keys == nullptr || colours->cols < n || colours->rows < image->depth) return 0;
    // Tested after the colours, so too few colour columns or rows fail even without pixels.
    if (image->data == nullptr) return 1;
    // Over what the image holds: no background.
    const strip_job job = {spots->data, n, keys, colours->data, colours->rows, 1, 0, {nullptr, 0},
                           image->data, image->rows, image->cols, image->depth};
    const paint_options automatic = {};
    return paint_strips(&job, &automatic) == paint_ok;
}
