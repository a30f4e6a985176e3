## End-to-end benchmark in the host: spot_paint against the host's own floor
## (a module that only creates and returns an array of the same size), the
## N log N scaling of the paint order, and a plain vectorised Octave painter.
##   octave-cli bench/bench_host.m BUILD_DIR
args = argv ();
build_dir = "build";
if (numel (args) >= 1)
  build_dir = args{1};
endif
addpath (canonicalize_file_name (build_dir));
addpath (fullfile (canonicalize_file_name (build_dir), "bench"));

function t = median_time (f, reps)
  t = zeros (1, reps);
  for k = 1:reps
    t0 = tic;
    B = f ();
    t(k) = toc (t0);
    clear B;
  endfor
  t = median (t);
endfunction

function mvec = random_spots (n, rows, cols, s_lo, s_hi)
  s1 = s_lo + (s_hi - s_lo) * rand (1, n);
  s2 = s_lo + (s_hi - s_lo) * rand (1, n);
  t = pi * rand (1, n);
  c = cos (t); s = sin (t);
  mvec = [zeros(1, n); 1 + (cols - 1) * rand(1, n); 1 + (rows - 1) * rand(1, n);
          s1.^2 .* c.^2 + s2.^2 .* s.^2; (s1.^2 - s2.^2) .* c .* s;
          s1.^2 .* s.^2 + s2.^2 .* c.^2];
endfunction

## Per spot: a meshgrid over its box, a mask, an assignment per plane.
function B = octave_painter (mvec, pvec, rows, cols)
  B = cat (3, zeros (rows, cols), ones (rows, cols), zeros (rows, cols));
  area = sqrt (mvec(4,:) .* mvec(6,:) - mvec(5,:).^2);
  [~, order] = sort (area, "descend");
  for b = order
    x0 = mvec(2,b); y0 = mvec(3,b);
    C = [mvec(4,b) mvec(5,b); mvec(5,b) mvec(6,b)];
    A = inv (C) / 4;
    i = max (1, ceil (x0 - 2 * sqrt (C(1,1)))):min (cols, floor (x0 + 2 * sqrt (C(1,1))));
    j = max (1, ceil (y0 - 2 * sqrt (C(2,2)))):min (rows, floor (y0 + 2 * sqrt (C(2,2))));
    [x, y] = meshgrid (i - x0, j - y0);
    inside = A(1,1) * x.^2 + 2 * A(1,2) * x .* y + A(2,2) * y.^2 < 1;
    for k = 1:3
      plane = B(j, i, k);
      plane(inside) = pvec(k, b);
      B(j, i, k) = plane;
    endfor
  endfor
endfunction

rand ("seed", 1);
reps = 9;
a = random_spots (2000, 1024, 1024, 1, 4);
a_colours = rand (3, 2000);
tiny_big = random_spots (200000, 2048, 2048, 0.5, 1.5);
tiny_small = tiny_big(:, 1:20000);
tiny_colours = rand (3, 200000);

floor_a = median_time (@() spot_paint_floor (1024, 1024, 3), reps);
paint_a = median_time (@() spot_paint (a, a_colours, 1024, 1024), reps);
floor_e = median_time (@() spot_paint_floor (4096, 4096, 3), 5);
paint_e = median_time (@() spot_paint (zeros (6, 0), zeros (3, 0), 4096, 4096), 5);
t_200k = median_time (@() spot_paint (tiny_big, tiny_colours, 2048, 2048), 5);
t_20k = median_time (@() spot_paint (tiny_small, tiny_colours(:, 1:20000), 2048, 2048), 5);
octave_a = median_time (@() octave_painter (a, a_colours, 1024, 1024), 1);

printf ("%-44s %10s %10s %8s\n", "measurement", "ms", "vs ms", "ratio");
printf ("%-44s %10.1f %10.1f %8.2f\n", "(a) microscopy: spot_paint / host floor", 1e3 * paint_a, 1e3 * floor_a, paint_a / floor_a);
printf ("%-44s %10.1f %10.1f %8.2f\n", "(e) empty 4096^2: spot_paint / host floor", 1e3 * paint_e, 1e3 * floor_e, paint_e / floor_e);
printf ("%-44s %10.1f %10.1f %8.2f\n", "tiny 2048^2: 200,000 / 20,000 spots", 1e3 * t_200k, 1e3 * t_20k, t_200k / t_20k);
printf ("%-44s %10.1f %10.1f %8.1f\n", "(a) vectorised Octave painter / spot_paint", 1e3 * octave_a, 1e3 * paint_a, octave_a / paint_a);
