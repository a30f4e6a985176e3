// The literal painter: the per-pixel rule over the whole scan box and the
// insertion-sort paint order, written as plainly as possible. The product's
// painter must agree with it pixel for pixel; tests and benchmarks use it,
// the module never does.
#pragma once

#include <vector>

#include "buffer/buffer.h"

// Paints one spot by testing every pixel of its scan box with q < 1.
void reference_render_spot(buffer* image, const double* spot, const double* colour);

// Insertion sort, descending, stopping at the first placed key that is not
// strictly greater; writes the paint order of n spots into order.
void reference_order(const double* keys, int32_t n, int32_t* order);

// The area key of every spot of a 6 x N spot matrix, in spot order.
void reference_keys(const buffer* spots, std::vector<double>& keys);

// Areas, order and painting of a whole spot matrix (colours: rows >= depth).
void reference_render_spots(buffer* image, const buffer* spots, const buffer* colours);

// A run of painted rows lo..hi (inclusive) in column col of one spot.
struct reference_run {
    int64_t col;
    int64_t lo;
    int64_t hi;
};

// Appends the runs reference_render_spot paints for spot in an image of
// rows x cols, found by the same per-pixel scan of the box.
void reference_spot_runs(int32_t rows, int32_t cols, const double* spot,
                         std::vector<reference_run>& runs);
