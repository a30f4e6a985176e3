% Bimg = spot_paint (mvec, pvec, rows, cols)
% Bimg = spot_paint (mvec, pvec, rows, cols, bkgr)
%
% Paints N elliptical spots into a new rows x cols x D double image.
%
% Arguments (all full, real or complex, double):
%   mvec  6 x N  one spot per column: [area; x; y; cxx; cxy; cyy]. x counts
%                columns, y rows, both 1-based (pixel (r, c) has its centre
%                at x = c, y = r); cxx, cxy, cyy are the spot's second
%                central moments. The area row is ignored: spots are ranked
%                by 4*pi*sqrt(cxx*cyy - cxy^2) instead.
%   pvec  R x N  the colour of each spot, one value per image plane: R = 3
%                for red, green, blue; R = 1 for grey, widened to three
%                equal planes. D = R, or 3 when R = 1.
%   rows, cols   1 x 1, the image size, truncated toward zero (NaN or a
%                negative value gives 0; at most 2147483647).
%   bkgr  R x 1  the background colour; default green [0; 1; 0] (and 0 in
%                planes beyond the third). With R = 1 it is a grey level.
%
% A spot paints every pixel whose centre d (relative to [x; y]) satisfies
% d' * inv (C) * d < 4, C = [cxx cxy; cxy cyy]: its two-sigma ellipse, the
% uniform ellipse with the spot's moments, in flat colour. Spots are painted
% from the largest to the smallest, so small spots stay on top; of two equal
% spots the one passed first ends on top. A spot whose covariance is not
% positive definite, or whose x, y or moments are NaN or infinite, paints
% nothing. Every pixel is decided exactly, with no rounding error: a pixel
% centre exactly on the ellipse is never painted.
%
% Threads: spot_paint paints on one thread per CPU the process may use
% (fewer for small images and few spots). Its worker threads stay parked
% between calls, using no processor, until the module is cleared or the
% session ends. The environment variable SPOT_PAINT_THREADS
% sets the count (1: one thread), else the first value of OMP_NUM_THREADS;
% a value that is not a positive integer is ignored. Either is read at every
% call, so setenv takes effect at the next one. Set SPOT_PAINT_THREADS to 1
% in parfor and other parallel workers. The image is the same, bit for bit,
% at every thread count.
%
% Bad input paints nothing and raises no error of its own: spot_paint prints
% what is wrong, e.g. "Type mismatch: <mvec> should be proper size." and the
% usage line, and returns no result. An image of 2^63 bytes or more prints
% "buffer_new: Failed to allocate RxCxDx8 bytes." and returns no result; so
% does "Error: not enough memory to paint N spots." when the module's own
% working memory cannot be allocated.
%
% Example:
%   mvec = [0 0; 20 40; 30 25; 36 9; 12 0; 16 4];
%   B = spot_paint (mvec, [1 0.2; 0.5 0.2; 0 1], 50, 60);
%   image (B)

%!test
%! ## The example: spot 1 (the larger) under spot 2, green elsewhere.
%! mvec = [0 0; 20 40; 30 25; 36 9; 12 0; 16 4];
%! B = spot_paint (mvec, [1 0.2; 0.5 0.2; 0 1], 50, 60);
%! assert (size (B), [50 60 3]);
%! assert (squeeze (B(30, 20, :))', [1 0.5 0]);
%! assert (squeeze (B(25, 40, :))', [0.2 0.2 1]);
%! assert (squeeze (B(1, 1, :))', [0 1 0]);

%!test
%! ## Grey: three equal planes, a grey background; the small spot on top.
%! mvec = [0 0; 5 5; 5 5; 4 1; 0 0; 4 1];
%! B = spot_paint (mvec, [0.25 0.75], 9, 9, 0.5);
%! assert (B(5, 5, :), 0.75 * ones (1, 1, 3));
%! assert (B(5, 7, :), 0.25 * ones (1, 1, 3));
%! assert (B(1, 1, :), 0.5 * ones (1, 1, 3));

%!test
%! ## Pixel centres exactly on the two-sigma ellipse stay unpainted.
%! B = spot_paint ([0; 3; 3; 1; 0; 1], [1; 1; 1], 5, 5, [0; 0; 0]);
%! assert (B(:, :, 1), double ([0 0 0 0 0; 0 1 1 1 0; 0 1 1 1 0; 0 1 1 1 0; 0 0 0 0 0]));

%!test
%! ## Bad input: the message and the usage line, no result, no error.
%! text = evalc ("spot_paint (zeros (5, 1), [1; 0; 0], 10, 10)");
%! assert (text, ["Type mismatch: <mvec> should be proper size.\n", ...
%!                "Usage: <Bimg>=spot_paint(<mvec>,<pvec>,<rows>,<cols>[,<bkgr>])\n"]);

%!test
%! ## A disc of radius 7 paints the 145 pixel centres strictly inside it.
%! B = spot_paint ([0; 20; 20; 12.25; 0; 12.25], 1, 40, 40, 0);
%! [c, r] = meshgrid (1:40);
%! assert (B(:, :, 1), double ((c - 20).^2 + (r - 20).^2 < 49));
%! assert (nnz (B(:, :, 1)), 145);

%!test
%! ## Not a number or infinite in x, y or a moment: nothing painted.
%! for k = 2:6
%!   for v = [NaN, Inf, -Inf]
%!     mvec = [0; 5; 5; 4; 1; 4];
%!     mvec(k) = v;
%!     B = spot_paint (mvec, 1, 9, 9, 0);
%!     assert (nnz (B), 0, sprintf ("row %d = %g", k, v));
%!   endfor
%! endfor

%!test
%! ## The same image at every thread count, whichever variable sets it.
%! saved = {getenv("SPOT_PAINT_THREADS"), getenv("OMP_NUM_THREADS")};
%! unwind_protect
%!   rand ("seed", 7);
%!   n = 20000;
%!   mvec = [zeros(1, n); 1 + 999 * rand(2, n); 0.5 + 20 * rand(1, n); ...
%!           2 * rand(1, n) - 1; 0.5 + 20 * rand(1, n)];
%!   pvec = rand (3, n);
%!   unsetenv ("OMP_NUM_THREADS");
%!   setenv ("SPOT_PAINT_THREADS", "1");
%!   B = spot_paint (mvec, pvec, 1000, 1000);
%!   for v = {"2", "7", "64", "0", "many"}
%!     setenv ("SPOT_PAINT_THREADS", v{1});
%!     assert (isequal (spot_paint (mvec, pvec, 1000, 1000), B), v{1});
%!   endfor
%!   unsetenv ("SPOT_PAINT_THREADS");
%!   setenv ("OMP_NUM_THREADS", "3,2");
%!   assert (isequal (spot_paint (mvec, pvec, 1000, 1000), B), "OMP_NUM_THREADS");
%! unwind_protect_cleanup
%!   names = {"SPOT_PAINT_THREADS", "OMP_NUM_THREADS"};
%!   for k = 1:2
%!     if (isempty (saved{k}))
%!       unsetenv (names{k});
%!     else
%!       setenv (names{k}, saved{k});
%!     endif
%!   endfor
%! end_unwind_protect
