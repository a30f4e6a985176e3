## Soak: many random malformed and odd calls of spot_paint in one process.
## The process must survive, every line printed must be one of the module's
## messages, every error must be the host's own (an unassigned output, a
## result too large to create), and resident memory must stop growing.
## Usage: octave-cli soak.m BUILD_DIR [CALLS [SEED]]; exits 1 on failure.
args = argv ();
addpath (canonicalize_file_name (args{1}));
calls = 20000;
seed = 1;
if (numel (args) >= 2)
  calls = str2double (args{2});
endif
if (numel (args) >= 3)
  seed = str2double (args{3});
endif
rand ("state", seed);
randn ("state", seed);

function kb = resident_kb ()
  status = fileread ("/proc/self/status");
  kb = str2double (regexp (status, 'VmRSS:\s*(\d+)', "tokens", "once"){1});
endfunction

function v = odd_value ()
  pool = [NaN, Inf, -Inf, -0, 0, 1, -1, 0.5, realmin / 4, 1e300, -1e300, ...
          2147483648, 1e10, 3.7, -2.5];
  v = pool(randi (numel (pool)));
endfunction

function x = fill_values (dims)
  x = randn (dims) .* 10 .^ randi ([-1, 2]);
  n = numel (x);
  if (n > 0)
    k = randi (n, 1, randi ([0, min(n, 3)]));
    for e = k
      x(e) = odd_value ();
    endfor
  endif
endfunction

## A double array of the expected shape most of the time, anything else now
## and then.
function a = random_argument (want_rows, want_cols, slot)
  r = rand ();
  if (r < 0.9)
    if (slot == 1)
      ## Spots: centres over the image and beyond, covariances of any sign.
      a = [zeros(1, want_cols); 40 * rand(2, want_cols) - 5; ...
           abs(randn(1, want_cols)) * 8; randn(1, want_cols); abs(randn(1, want_cols)) * 8];
      if (want_cols > 0 && rand () < 0.3)
        a(randi (numel (a))) = odd_value ();
      endif
    elseif (slot == 3 || slot == 4)
      a = randi ([0, 40]) + 0.5 * (rand () < 0.2);
      if (rand () < 0.1)
        ## Odd sizes, but none a machine could just about hold.
        pool = [NaN, Inf, -Inf, -0, 0.5, realmin / 4, 1e300, -1e300, 2147483648, 1e10, -2.5];
        a = pool(randi (numel (pool)));
      endif
    else
      a = rand (want_rows, want_cols);
    endif
  elseif (r < 0.94)
    a = fill_values (randi ([0, 7], 1, randi ([1, 4])));
  else
    switch (randi (14))
      case 1, a = single (rand (want_rows, want_cols));
      case 2, a = int32 (randi (5, want_rows, want_cols));
      case 3, a = uint8 (randi (5, want_rows, want_cols));
      case 4, a = rand (want_rows, want_cols) > 0.5;
      case 5, a = char (65 + randi (20, 1, randi ([0, 6])));
      case 6, a = {1, 2};
      case 7, a = struct ("x", 1);
      case 8, a = @sin;
      case 9, a = sparse (rand (want_rows, want_cols));
      case 10, a = complex (rand (want_rows, want_cols), rand (want_rows, want_cols));
      case 11, a = int64 (7);
      case 12, a = zeros (want_rows, want_cols, 2);
      case 13, a = [];
      case 14, a = sparse (rand (want_rows, want_cols) > 0.5);
    endswitch
  endif
endfunction

messages = {"^Type mismatch: <(mvec|pvec|rows|cols|bkgr)> should be ", ...
            "^Error: 4-5 input arguments expected\\.$", ...
            "^Error: <(rows|cols)> should be at most 2147483647\\.$", ...
            "^Usage: <Bimg>=spot_paint\\(<mvec>,<pvec>,<rows>,<cols>\\[,<bkgr>\\]\\)$"};
host_errors = {"value on right hand side of assignment is undefined", ...
               "element number [12] undefined in return list", ...
               "failed to allocate \\d+ bytes of memory", ...
               "out of memory or dimension too large"};

failures = 0;
printed = 0;
results = 0;
errors = 0;
by_nlhs = [0, 0, 0];
checkpoints = zeros (1, 10);
step = max (1, floor (calls / 10));
for call = 1:calls
  n = randi ([0, 40]) * (rand () < 0.9);
  R = [1, 3, 3, 3, 2, 4, 0](randi (7));
  nargs = [4, 4, 4, 5, 5, randi([0, 7])](randi (6));
  shapes = {[6, n], [R, n], [1, 1], [1, 1], [R, 1], [1, 1], [1, 1]};
  a = cell (1, nargs);
  for s = 1:nargs
    a{s} = random_argument (shapes{s}(1), shapes{s}(2), s);
  endfor
  if (rand () < 0.01 && nargs >= 4)
    ## Sizes no host can create, or whose size in bytes wraps 64 bits. (An
    ## odd value for one size alone may ask for an image the machine could
    ## just about hold, which would only test the host's paging.)
    huge = [1e7, 2^30, 2147483647](randi (3));
    a{3} = huge;
    a{4} = huge;
  endif
  nlhs = randi ([0, 2]);
  by_nlhs(nlhs + 1) += 1;
  err = "";
  B = [];
  try
    switch (nlhs)
      case 0, text = evalc ("spot_paint (a{:});");
      case 1, text = evalc ("B = spot_paint (a{:});");
      case 2, text = evalc ("[B, C] = spot_paint (a{:});");
    endswitch
  catch e
    err = e.message;
    text = "";
  end_try_catch
  if (! isempty (err))
    errors += 1;
    if (! any (cellfun (@(p) ! isempty (regexp (err, p, "once")), host_errors)))
      printf ("call %d: an error not from the host: %s\n", call, err);
      failures += 1;
    endif
  endif
  if (! isempty (text))
    printed += 1;
    for line = strsplit (strtrim (text), "\n")
      if (! any (cellfun (@(p) ! isempty (regexp (line{1}, p, "once")), messages)))
        printf ("call %d: unexpected text: %s\n", call, line{1});
        failures += 1;
      endif
    endfor
  endif
  if (nlhs == 1 && isempty (err))
    results += 1;
    if (! isa (B, "double") || size (B, 1) != max (0, fix (real (a{3}))) ...
        || size (B, 2) != max (0, fix (real (a{4}))))
      printf ("call %d: a result of the wrong shape\n", call);
      failures += 1;
    endif
  endif
  if (mod (call, step) == 0 && call / step <= 10)
    checkpoints(call / step) = resident_kb ();
  endif
endfor

## Allocators keep what they were given; a leak keeps taking more. The
## first three tenths warm the process up.
warm = checkpoints(3);
growth = checkpoints(end) - warm;
printf ("soak: %d calls (%d without output, %d with one, %d with two), %d printed a message, ", ...
        calls, by_nlhs, printed);
printf ("%d results, %d host errors; resident %.1f MB after warm-up, %.1f MB at the end\n", ...
        results, errors, warm / 1024, checkpoints(end) / 1024);
printf ("resident MB at each tenth: %s\n", sprintf ("%.1f ", checkpoints / 1024));
if (growth > 512 + calls * 16 / 1024)
  printf ("resident memory grew by %.1f MB after warm-up\n", growth / 1024);
  failures += 1;
endif
exit (double (failures > 0));
