// The literal painter: the per-pixel rule over a box that holds the whole
// ellipse, decided in exact integer arithmetic, and the insertion-sort paint
// order, written as plainly as possible. It shares no code with the product:
// the product's painter must agree with it pixel for pixel. Tests, benchmarks
// and the fuzz target use it, the module never does. Needs GMP.
#pragma once

#include <cstdint>
#include <vector>

#include "buffer/buffer.h"

// Paints spot (six doubles: area, x, y, cxx, cxy, cyy; the area is not read)
// into image: the pixel at 0-based row j, column i (centre X = i + 1,
// Y = j + 1, dx = X - x, dy = Y - y) gets colour[k] in every plane k < depth
// when cyy dx^2 - 2 cxy dx dy + cxx dy^2 < 4 (cxx cyy - cxy^2), evaluated
// exactly for the given doubles. Paints nothing unless x, y and the moments
// are finite and the covariance is positive definite (decided exactly).
// Allocates only GMP integers, once per call; safe from several threads.
void reference_render_spot(buffer* image, const double* spot, const double* colour);

// Sets outline to the pixels of a rows x cols image, as column-major
// indices j + rows i in ascending order, that spot paints (as
// reference_render_spot decides it) while one of their four neighbours
// (above, below, left, right) is not painted, a neighbour beyond the image
// decided by the same rule. Decides only the pixels of the spot's box.
void reference_spot_outline(int32_t rows, int32_t cols, const double* spot, std::vector<int64_t>& outline);

// Insertion sort, descending, stopping at the first placed key that is not
// strictly greater; writes the paint order of n spots into order.
void reference_order(const double* keys, int32_t n, int32_t* order);

// The area key sqrt(cxx cyy - cxy^2) * 4 pi of every spot of a 6 x N spot
// matrix, in spot order, in double arithmetic (NaN for a negative
// determinant). Resizes keys to N.
void reference_keys(const buffer* spots, std::vector<double>& keys);

// Keys, order and painting of a whole spot matrix: every spot in
// reference_order, painted with reference_render_spot in the colour of its
// column (colours->data[colours->rows * b + k] for plane k; rows >= depth).
void reference_render_spots(buffer* image, const buffer* spots, const buffer* colours);

// A run of painted rows lo..hi (inclusive) in column col of one spot.
struct reference_run {
    int64_t col;
    int64_t lo;
    int64_t hi;
};

// Appends the runs reference_render_spot paints for spot in an image of
// rows x cols, column by column from the left, each column's runs from the
// top, found by the same exact per-pixel test.
void reference_spot_runs(int32_t rows, int32_t cols, const double* spot,
                         std::vector<reference_run>& runs);
