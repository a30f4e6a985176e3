% Bimg = spot_outline (mvec, pvec, rows, cols)
% Bimg = spot_outline (mvec, pvec, rows, cols, bkgr)
%
% Paints the outlines of N elliptical spots into a new rows x cols x D double
% image.
%
% The arguments, their checks, the messages and the result are spot_paint's
% (see help spot_paint): the same spots, colours, background and paint
% order, but each spot paints only its outline: the pixels of its painted set
% (the pixel centres strictly inside its two-sigma ellipse, decided exactly)
% that have a 4-neighbour (the pixel above, below, left or right) outside
% the set. A neighbour beyond the image is judged by the same rule, so a spot
% that the image edge cuts has no outline along that edge, only where its own
% boundary is. Threads: as spot_paint's (SPOT_PAINT_THREADS); the image is
% the same at every thread count.
%
% Bad input paints nothing and raises no error of its own: spot_outline
% prints what is wrong, e.g. "Type mismatch: <mvec> should be proper size."
% and the usage line, and returns no result.
%
% Example:
%   mvec = [0 0; 20 40; 30 25; 36 9; 12 0; 16 4];
%   B = spot_outline (mvec, [1 0.2; 0.5 0.2; 0 1], 50, 60);
%   image (B)

%!test
%! ## A disc of radius 3 (dx^2 + dy^2 < 9): its ring of 16 pixels.
%! B = spot_outline ([0; 5; 5; 2.25; 0; 2.25], 1, 9, 9, 0);
%! [c, r] = meshgrid (1:9);
%! in = (c - 5).^2 + (r - 5).^2 < 9;
%! inner = in & circshift (in, 1, 1) & circshift (in, -1, 1) & circshift (in, 1, 2) & circshift (in, -1, 2);
%! assert (B(:, :, 1), double (in & ! inner));
%! assert (nnz (B(:, :, 1)), 16);
%! assert (size (B), [9 9 3]);

%!test
%! ## Cut by the left edge: no outline along it, only the disc's boundary.
%! B = spot_outline ([0; 1; 5; 4; 0; 4], [1; 1; 1], 9, 5, [0; 0; 0]);
%! assert (B(:, 1, 1)', [0 1 0 0 0 0 0 1 0]);
%! assert (B(3:7, 4, 1)', [1 1 1 1 1]);

%!test
%! ## The paint order: a small disc (radius 1.5 about x 2, y 5) over the
%! ## outline of a large one (radius 4 about x 5, y 5). Where the small
%! ## one's interior lies on the large one's outline, the large one's shows.
%! mvec = [0 0; 5 2; 5 5; 4 0.5625; 0 0; 4 0.5625];
%! B = spot_outline (mvec, [1 2], 9, 9, 0);
%! assert (B(5, 2, 1), 1);
%! assert (B(5, 3, 1), 2);
%! assert (B(4, 2, 1), 2);
%! assert (B(5, 5, 1), 0);

%!test
%! ## Bad input: the message and spot_outline's usage line, no result.
%! text = evalc ("spot_outline (zeros (5, 1), [1; 0; 0], 10, 10)");
%! assert (text, ["Type mismatch: <mvec> should be proper size.\n", ...
%!                "Usage: <Bimg>=spot_outline(<mvec>,<pvec>,<rows>,<cols>[,<bkgr>])\n"]);
