#!/bin/bash
# Builds the Octave package, installs it with pkg into a scratch HOME (offline,
# -local), loads it, and checks that the function, its help and its tests
# work from the installed copy.
# Usage: tests/octave/package_round_trip.sh OCTAVE_CLI
set -euo pipefail
octave=$1
root=$(cd "$(dirname "$0")/../.." && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
tarball=$("$root/tools/make-dist.sh" "$scratch")
cd "$scratch"
HOME=$scratch "$octave" --no-gui --norc --quiet --eval "
  pkg ('install', '-local', '$tarball');
  pkg ('load', 'spot_paint');
  where = which ('spot_paint');
  assert (strncmp (where, '$scratch', numel ('$scratch')), ['not the installed copy: ', where]);
  assert (regexp (where, '\\.mex\$') > 0, ['not the module: ', where]);
  text = evalc ('help spot_paint');
  assert (! isempty (strfind (text, 'Paints N elliptical spots')), text);
  B = spot_paint ([0; 3; 3; 1; 0; 1], 0.5, 5, 6);
  assert (size (B), [5 6 3]);
  [n, m] = test ('spot_paint');
  printf ('installed package: %s, %d of %d of its tests passed\n', where, n, m);
  ok = m > 0 && n == m;
  for name = {'spot_outline', 'spot_labels'}
    where = which (name{1});
    assert (strncmp (where, '$scratch', numel ('$scratch')), ['not the installed copy: ', where]);
    assert (regexp (where, '\.mex\$') > 0, ['not the module: ', where]);
    text = evalc (['help ', name{1}]);
    assert (! isempty (strfind (text, 'elliptical spots')), text);
    [n, m] = test (name{1});
    printf ('installed %s: %d of %d of its tests passed\n', name{1}, n, m);
    ok = ok && m > 0 && n == m;
  endfor
  assert (isequal (spot_labels ([0; 3; 3; 1; 0; 1], 5, 6)(3, 3), int32 (1)));
  assert (size (spot_outline ([0; 3; 3; 1; 0; 1], 0.5, 5, 6)), [5 6 3]);
  exit (double (! ok));
" 2>&1 | grep -v 'ignoring const execution_exception'
