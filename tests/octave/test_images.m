## Images painted by spot_paint in the real host.

%!function mask = ellipse_mask (rows, cols, x0, y0, cxx, cxy, cyy)
%!  ## Pixel centres (x, y) = (column, row), 1-based, with d' C^-1 d < 4.
%!  [x, y] = meshgrid (1:cols, 1:rows);
%!  dx = x - x0;
%!  dy = y - y0;
%!  mask = (cyy * dx.^2 - 2 * cxy * dx .* dy + cxx * dy.^2) / (cxx * cyy - cxy^2) < 4;
%!endfunction

%!test
%! ## The 10 x 10 example: q == 1 pixels stay background; default green.
%! B = spot_paint ([0; 5; 5; 4; 0; 1], [1; 0; 0], 10, 10);
%! assert (size (B), [10 10 3]);
%! assert (class (B), "double");
%! [x, y] = meshgrid (1:10, 1:10);
%! inside = (x - 5).^2 + 4 * (y - 5).^2 < 16;
%! assert (B(:,:,1), double (inside));
%! assert (B(:,:,2), double (! inside));
%! assert (B(:,:,3), zeros (10));
%! assert (B(5,5,:)(:), [1; 0; 0]);
%! assert (B(5,1,:)(:), [0; 1; 0]);
%! assert (B(3,5,:)(:), [0; 1; 0]);

%!test
%! ## Grey colours widen to three equal planes; a grey bkgr is grey.
%! mvec = [0 0; 3 9; 3 4; 2 1; 0 0; 2 1];
%! B = spot_paint (mvec, [0.5 0.25], 7, 11);
%! assert (size (B), [7 11 3]);
%! assert (B(3,3,:)(:), [0.5; 0.5; 0.5]);
%! assert (B(4,9,:)(:), [0.25; 0.25; 0.25]);
%! assert (B(7,6,:)(:), [0; 1; 0]);
%! B = spot_paint (mvec, [0.5 0.25], 7, 11, 0.75);
%! assert (B(7,6,:)(:), [0.75; 0.75; 0.75]);
%! assert (B(3,3,:)(:), [0.5; 0.5; 0.5]);

%!test
%! ## bkgr given; colour row counts other than 3 set the planes.
%! mvec = [0; 2; 2; 1; 0; 1];
%! B = spot_paint (mvec, [1; 2; 3], 4, 5, [7; 8; 9]);
%! assert (B(4,5,:)(:), [7; 8; 9]);
%! assert (B(2,2,:)(:), [1; 2; 3]);
%! B = spot_paint (mvec, [1; 2], 4, 5);
%! assert (size (B), [4 5 2]);
%! assert (B(4,5,:)(:), [0; 1]);
%! B = spot_paint (mvec, [1; 2; 3; 4], 4, 5);
%! assert (size (B), [4 5 4]);
%! assert (B(4,5,:)(:), [0; 1; 0; 0]);
%! assert (B(2,2,:)(:), [1; 2; 3; 4]);

%!test
%! ## Sizes: truncation, no spots, no colour rows, empty images.
%! assert (size (spot_paint ([0; 2; 2; 1; 0; 1], [1; 1; 1], 10.9, 3)), [10 3 3]);
%! B = spot_paint (zeros (6, 0), zeros (3, 0), 3, 2);
%! assert (B, cat (3, zeros (3, 2), ones (3, 2), zeros (3, 2)));
%! assert (size (spot_paint ([0; 2; 2; 1; 0; 1], zeros (0, 1), 3, 2)), [3 2 0]);
%! assert (size (spot_paint ([0; 2; 2; 1; 0; 1], [1; 1; 1], -4, NaN)), [0 0 3]);

%!test
%! ## Rotated spots in a non-square image match the true ellipse away from
%! ## its boundary; the caller's spot matrix is left as it was.
%! rand ("seed", 3);
%! rows = 37; cols = 23;
%! for trial = 1:40
%!   t = rand * pi; s1 = 0.5 + 5 * rand; s2 = 0.5 + 5 * rand;
%!   R = [cos(t) -sin(t); sin(t) cos(t)];
%!   C = R * diag ([s1^2 s2^2]) * R';
%!   x0 = cols * rand; y0 = rows * rand;
%!   mvec = [42; x0; y0; C(1,1); C(1,2); C(2,2)];
%!   kept = mvec;
%!   B = spot_paint (mvec, [1; 1; 1], rows, cols);
%!   assert (mvec, kept);
%!   [x, y] = meshgrid (1:cols, 1:rows);
%!   dx = x - x0; dy = y - y0;
%!   q = (C(2,2) * dx.^2 - 2 * C(1,2) * dx .* dy + C(1,1) * dy.^2) / det (C);
%!   clear_cut = abs (q - 4) > 1e-6;
%!   assert (B(:,:,1)(clear_cut), double (q(clear_cut) < 4));
%! endfor

%!test
%! ## Largest first: a small spot stays visible on top of a large one, and
%! ## of two equal spots the first passed ends on top.
%! mvec = [0 0 0 0; 10 10 20 20; 10 10 10 10; 1 16 1 1; 0 0 0 0; 1 16 1 1];
%! B = spot_paint (mvec, [1 2 3 4; 0 0 0 0; 0 0 0 0], 20, 30);
%! assert (B(10,10,1), 1);
%! assert (B(10,4,1), 2);
%! assert (B(10,20,1), 3);

%!test
%! ## Complex arguments paint with their real part.
%! B = spot_paint (complex ([0; 2; 2; 1; 0; 1]), complex ([5; 6; 7]), 4, 5);
%! assert (B(2,2,:)(:), [5; 6; 7]);
