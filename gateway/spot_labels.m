% L = spot_labels (mvec, rows, cols)
%
% Paints N elliptical spots as labels into a new rows x cols int32 image.
%
% mvec, rows and cols are spot_paint's (see help spot_paint), checked by the
% same rules with the same messages. Each pixel of L holds 1 + the index of
% the spot on top there, counting from 0 (so spot b, the b-th column of
% mvec, is label b), and 0 where no spot paints: the same pixels, decided
% exactly, in the same paint order as spot_paint (largest area first, the
% spot passed first on top among equal areas). regionprops (L) finds the
% spots again. Threads: as spot_paint's (SPOT_PAINT_THREADS); the image is
% the same at every thread count.
%
% Bad input paints nothing and raises no error of its own: spot_labels
% prints what is wrong and the usage line, and returns no result.
%
% Example:
%   mvec = [0 0; 20 40; 30 25; 36 9; 12 0; 16 4];
%   L = spot_labels (mvec, 50, 60);
%   imagesc (L)

%!test
%! ## The example: spot 1 (the larger) under spot 2, 0 elsewhere.
%! mvec = [0 0; 20 40; 30 25; 36 9; 12 0; 16 4];
%! L = spot_labels (mvec, 50, 60);
%! assert (class (L), "int32");
%! assert (size (L), [50 60]);
%! assert (L(30, 20), int32 (1));
%! assert (L(25, 40), int32 (2));
%! assert (L(1, 1), int32 (0));

%!test
%! ## The labels mark where spot_paint paints each spot's colour.
%! rand ("seed", 5);
%! n = 50;
%! mvec = [zeros(1, n); 1 + 39 * rand(2, n); 0.5 + 6 * rand(1, n); rand(1, n) - 0.5; 0.5 + 6 * rand(1, n)];
%! L = spot_labels (mvec, 40, 30);
%! B = spot_paint (mvec, 1:n, 40, 30, 0);
%! assert (double (L), B(:, :, 1));

%!test
%! ## Bad input: the message and spot_labels' usage line, no result.
%! text = evalc ("spot_labels (zeros (6, 1), 10)");
%! assert (text, ["Error: 3 input arguments expected.\n", ...
%!                "Usage: <L>=spot_labels(<mvec>,<rows>,<cols>)\n"]);
%! text = evalc ("spot_labels (zeros (6, 1), [1 2], 10)");
%! assert (text, ["Type mismatch: <rows> should be scalar.\n", ...
%!                "Usage: <L>=spot_labels(<mvec>,<rows>,<cols>)\n"]);
