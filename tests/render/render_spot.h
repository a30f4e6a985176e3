// Painting one spot into an image buffer: the filled two-sigma ellipse of its
// covariance, by the product's rule (paint/spot_form) without strips or
// threads. Built for the tests alone, which hold it to the literal painter
// (tests/reference) and to closed-form sets; it is no oracle itself.
#pragma once

#include "buffer/buffer.h"

// Eigen decomposition of the symmetric 2x2 matrix m = (a, b; b, c), given as
// four doubles in row order of which m[0], m[1] and m[3] are read. Writes the
// eigenvalues lambda[0] >= lambda[1] and the unit eigenvectors evec[0..1] for
// lambda[0] and evec[2..3] for lambda[1]. The two vectors are orthonormal for
// every finite input, including a = c with b = 0 or b tiny; with a not-a-number
// input the values are not a number and the vectors unspecified.
void sym2_eig(const double* m, double* lambda, double* evec);

// Paints spot (six doubles: area, x, y, cxx, cxy, cyy; the area is not read)
// into image (rows M, cols N, depth D): every pixel whose centre d relative to
// (x, y) has d' C^-1 d < 4 gets colour[k] in plane k, for k from 0 to D - 1,
// replacing what was there. The pixel at 0-based row j, column i has its
// centre at (i + 1, j + 1). A covariance that is not positive definite (or not
// a number), a centre not a number, or an image without pixels or storage
// paints nothing. Reads D doubles of colour; allocates nothing.
void render_spot(buffer* image, const double* spot, const double* colour);

// render_spot restricted to the 0-based columns col_lo..col_hi (inclusive) of
// image: paints exactly the pixels of those columns that render_spot paints,
// and nothing elsewhere. Painting an image strip by strip, every spot in the
// same order in each strip, gives the image render_spot gives.
void render_spot_columns(buffer* image, const double* spot, const double* colour, int64_t col_lo,
                         int64_t col_hi);
