// Exact signs of the painting rule's polynomials, for finite doubles.
// Slow (a few hundred nanoseconds to a few microseconds) but never wrong:
// every value is taken as the exact rational number its bits denote, and the
// sum is formed without rounding. The painter calls these only where its
// floating-point evaluation cannot tell the sign. Safe to call from several
// threads at once; allocates nothing.
#pragma once

// A spot as the rule reads it: its centre (x, y) and covariance
// (cxx, cxy; cxy, cyy).
struct exact_spot {
    double x, y, cxx, cxy, cyy;
};

// Sign (-1, 0 or +1) of
//   P = cyy dx^2 - 2 cxy dx dy + cxx dy^2 - 4 (cxx cyy - cxy^2),
// with the numbers of spot and dx = X - x and dy = Y - y taken exactly
// (neither is rounded to a double). P < 0 is the pixel centre (X, Y) strictly
// inside the two-sigma ellipse of spot when its covariance is positive
// definite. Every number must be finite; the result is exact for every
// finite double, subnormals included.
int exact_ellipse_sign(const exact_spot* spot, double X, double Y);

// Sign (-1, 0 or +1) of cxx cyy - cxy^2, exactly, for finite arguments.
int exact_det_sign(double cxx, double cxy, double cyy);
