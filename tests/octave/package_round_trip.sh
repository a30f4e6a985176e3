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
  exit (double (m == 0 || n != m));
" 2>&1 | grep -v 'ignoring const execution_exception'
