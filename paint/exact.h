// Exact signs of the painting rule's polynomials, for finite doubles.
// Slow (a few hundred nanoseconds to a few microseconds) but never wrong:
// every value is taken as the exact rational number its bits denote, and the
// sum is formed without rounding. The painter calls these only where its
// floating-point evaluation cannot tell the sign. Safe to call from several
// threads at once; allocates nothing.
#pragma once

// Sign (-1, 0 or +1) of
//   P = cyy dx^2 - 2 cxy dx dy + cxx dy^2 - 4 (cxx cyy - cxy^2),
// with dx = X - x and dy = Y - y taken exactly (neither is rounded to a
// double). P < 0 is the pixel centre (X, Y) strictly inside the two-sigma
// ellipse of the spot at (x, y) with covariance (cxx, cxy; cxy, cyy) when that
// covariance is positive definite. Every argument must be finite; the result
// is exact for every finite double, subnormals included.
int exact_ellipse_sign(double X, double Y, double x, double y, double cxx, double cxy,
                       double cyy);

// Sign (-1, 0 or +1) of cxx cyy - cxy^2, exactly, for finite arguments.
int exact_det_sign(double cxx, double cxy, double cyy);
