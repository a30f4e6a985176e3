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
% positive definite paints nothing.
%
% Bad input paints nothing and raises no error of its own: spot_paint prints
% what is wrong, e.g. "Type mismatch: <mvec> should be proper size." and the
% usage line, and returns no result. An image of more than 2^63 bytes prints
% "buffer_new: Failed to allocate RxCxDx8 bytes." and returns no result.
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
