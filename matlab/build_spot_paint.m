function build_spot_paint(outdir)
%BUILD_SPOT_PAINT Builds the spot_paint MEX file for MATLAB.
%   BUILD_SPOT_PAINT compiles spot_paint.<mexext> into build/matlab of this
%   source tree and puts its help file spot_paint.m beside it; add that
%   folder to the path. BUILD_SPOT_PAINT(OUTDIR) builds into OUTDIR.
%
%   Needs a C++17 compiler that mex knows (mex -setup C++). The module uses
%   the separate-complex API (-R2017b): complex input is read through its
%   real part.
root = fileparts(fileparts(mfilename('fullpath')));
if nargin < 1
    outdir = fullfile(root, 'build', 'matlab');
end
if ~exist(outdir, 'dir')
    mkdir(outdir);
end
% The module's sources are groups core and mex of sources.txt, the one list
% every build reads: a group and a path from the root a line.
manifest = fileread(fullfile(root, 'sources.txt'));
entries = regexp(manifest, '^(?:core|mex)[ \t]+(\S+)', 'tokens', 'lineanchors');
sources = cellfun(@(e) fullfile(root, e{1}), entries, 'UniformOutput', false);
% C++17 and no fused multiply-add, so that the painted set does not depend on
% the compiler. The flags follow the compiler mex is set up with, not the
% system: MATLAB on Windows may build with MinGW-w64, which takes GCC's.
compiler = mex.getCompilerConfigurations('C++', 'Selected');
if isempty(compiler)
    error('build_spot_paint:compiler', 'No C++ compiler is set up for mex: run mex -setup C++');
end
if strcmp(compiler(1).Manufacturer, 'Microsoft')
    % MSVC: /fp:precise rounds every operation as written (Visual Studio
    % 2022 contracts into FMA only under /fp:contract).
    flags = 'COMPFLAGS=$COMPFLAGS /std:c++17 /fp:precise';
else
    % GCC on Linux, MinGW-w64 on Windows, Apple clang (which contracts by
    % default) on macOS.
    flags = 'CXXFLAGS=$CXXFLAGS -std=c++17 -ffp-contract=off';
end
mex('-R2017b', ['-I', root], flags, '-outdir', outdir, '-output', 'spot_paint', sources{:});
copyfile(fullfile(root, 'gateway', 'spot_paint.m'), outdir);
end
