## The module's parked worker threads across the ways Octave unloads it: each
## of clear NAME, clear all and clear functions ends and joins them (the
## module's mexAtExit function) before the library goes, and the module then
## paints the same image again with workers of its own; clear mex leaves the
## module loaded in Octave 7 and its workers parked; and Octave exits with
## them parked, calling the same function, with status 0.
## Usage: octave-cli unload.m BUILD_DIR; exits 1 at the first failure.
## The threads are counted in /proc/self/task (Linux).
args = argv ();
addpath (canonicalize_file_name (args{1}));
setenv ("SPOT_PAINT_THREADS", "4");
if (! exist ("/proc/self/task", "dir"))
  printf ("unload.m: no /proc/self/task to count threads in\n");
  exit (1);
endif
setenv ("UNLOAD_THREADS_BEFORE", num2str (numel (dir ("/proc/self/task")) - 2));
## 600 x 600 x 3 doubles: work enough for the four threads asked.
want = spot_paint ([0; 300; 200; 900; 100; 400], [1; 0.5; 0], 600, 600);
setenv ("UNLOAD_WANT", fullfile (tempdir (), sprintf ("spot_paint_unload_%d.bin", getpid ())));
save ("-binary", getenv ("UNLOAD_WANT"), "want");

ways = {"clear spot_paint", "clear all", "clear functions", "clear mex"};
for k = 1:numel (ways)
  ## Every variable may be gone after the clear: what the checks need is
  ## kept in the environment and in a file.
  setenv ("UNLOAD_WAY", num2str (k));
  eval (ways{k});
  k = str2double (getenv ("UNLOAD_WAY"));
  ways = {"clear spot_paint", "clear all", "clear functions", "clear mex"};
  before = str2double (getenv ("UNLOAD_THREADS_BEFORE"));
  load (getenv ("UNLOAD_WANT"));
  ## clear mex does not unload the module in Octave 7: its workers stay.
  parked = 3 * strcmp (ways{k}, "clear mex");
  now = numel (dir ("/proc/self/task")) - 2;
  if (now != before + parked)
    printf ("unload.m: after %s, %d threads where %d were expected\n", ways{k}, now, before + parked);
    exit (1);
  endif
  got = spot_paint ([0; 300; 200; 900; 100; 400], [1; 0.5; 0], 600, 600);
  now = numel (dir ("/proc/self/task")) - 2;
  if (! isequal (got, want) || now != before + 3)
    printf ("unload.m: painting again after %s: %s, %d threads where %d were expected\n", ways{k}, ...
            {"another image", "the same image"}{1 + isequal (got, want)}, now, before + 3);
    exit (1);
  endif
endfor
delete (getenv ("UNLOAD_WANT"));
printf ("unload.m: the workers were joined at every unload; exiting with them parked\n");
exit (0);
