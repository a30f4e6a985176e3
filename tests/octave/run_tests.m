## Runs every test_*.m file here, and the tests of the help files, against
## the modules in the folder given as the first argument; exits 1 when any
## test fails (Octave's own test runners exit 0 either way).
args = argv ();
if (numel (args) < 1)
  error ("usage: octave-cli run_tests.m BUILD_DIR");
endif
addpath (canonicalize_file_name (args{1}));
here = fileparts (mfilename ("fullpath"));
addpath (here);
files = dir (fullfile (here, "test_*.m"));
total = 0;
passed = 0;
for f = files'
  [n, nmax] = test (fullfile (here, f.name), "quiet", stdout);
  printf ("%s: %d of %d passed\n", f.name, n, nmax);
  total += nmax;
  passed += n;
endfor
## The examples in the help files beside the modules, as a user runs them.
for name = {"spot_paint", "spot_outline", "spot_labels"}
  [n, nmax] = test (name{1}, "quiet", stdout);
  printf ("%s.m: %d of %d passed\n", name{1}, n, nmax);
  total += nmax;
  passed += n;
endfor
printf ("%d passed, %d failed\n", passed, total - passed);
exit (double (total == 0 || passed != total));
