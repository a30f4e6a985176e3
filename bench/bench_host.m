## End-to-end benchmark in the host: spot_paint against the host's own floor
## (a module that only creates and returns an array of the same size, as
## spot_paint creates its result), on one thread and on the default threads,
## the N log N scaling of the paint order, and a plain vectorised Octave
## painter.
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

## The painter reads SPOT_PAINT_THREADS at every call: "" restores what the
## environment said when the benchmark started.
function set_threads (value, initial)
  if (! isempty (value))
    setenv ("SPOT_PAINT_THREADS", value);
  elseif (isempty (initial))
    unsetenv ("SPOT_PAINT_THREADS");
  else
    setenv ("SPOT_PAINT_THREADS", initial);
  endif
endfunction

## Medians of the floor, the module on one thread and the module on the
## default threads, timed in turn within each repetition so that drifting
## load on the machine touches all three alike.
function [floor_t, one_t, default_t] = against_floor (floor_f, paint_f, reps, initial)
  t = zeros (3, reps);
  for k = 1:reps
    t0 = tic; B = floor_f (); t(1, k) = toc (t0); clear B;
    set_threads ("1", initial);
    t0 = tic; B = paint_f (); t(2, k) = toc (t0); clear B;
    set_threads ("", initial);
    t0 = tic; B = paint_f (); t(3, k) = toc (t0); clear B;
  endfor
  floor_t = median (t(1, :));
  one_t = median (t(2, :));
  default_t = median (t(3, :));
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
initial = getenv ("SPOT_PAINT_THREADS");
a = random_spots (2000, 1024, 1024, 1, 4);
a_colours = rand (3, 2000);
tiny_big = random_spots (200000, 2048, 2048, 0.5, 1.5);
tiny_small = tiny_big(:, 1:20000);
tiny_colours = rand (3, 200000);

[floor_a, one_a, paint_a] = against_floor (@() spot_paint_floor (1024, 1024, 3), ...
                                           @() spot_paint (a, a_colours, 1024, 1024), 9, initial);
[floor_e, one_e, paint_e] = against_floor (@() spot_paint_floor (4096, 4096, 3), ...
                                           @() spot_paint (zeros (6, 0), zeros (3, 0), 4096, 4096), ...
                                           5, initial);
t_200k = median_time (@() spot_paint (tiny_big, tiny_colours, 2048, 2048), 5);
t_20k = median_time (@() spot_paint (tiny_small, tiny_colours(:, 1:20000), 2048, 2048), 5);
octave_a = median_time (@() octave_painter (a, a_colours, 1024, 1024), 1);

if (isempty (initial))
  threads = "default threads";
else
  threads = sprintf ("SPOT_PAINT_THREADS=%s", initial);
endif
printf ("%-64s %10s %10s %8s\n", "measurement", "ms", "vs ms", "ratio");
row = @(name, t, vs) printf ("%-64s %10.1f %10.1f %8.2f\n", name, 1e3 * t, 1e3 * vs, t / vs);
row ("(a) microscopy, 1 thread: spot_paint / host floor", one_a, floor_a);
row (sprintf ("(a) microscopy, %s: spot_paint / host floor", threads), paint_a, floor_a);
row ("(e) empty 4096^2, 1 thread: spot_paint / host floor", one_e, floor_e);
row (sprintf ("(e) empty 4096^2, %s: spot_paint / host floor", threads), paint_e, floor_e);
row ("tiny 2048^2: 200,000 / 20,000 spots", t_200k, t_20k);
row ("(a) vectorised Octave painter / spot_paint", octave_a, paint_a);
