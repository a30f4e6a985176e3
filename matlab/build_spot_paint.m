function build_spot_paint(outdir)
%BUILD_SPOT_PAINT Builds the spot_paint MEX files for MATLAB.
%   BUILD_SPOT_PAINT compiles spot_paint.<mexext>, spot_outline.<mexext> and
%   spot_labels.<mexext> into build/matlab of this source tree and puts each
%   one's help file beside it; add that folder to the path.
%   BUILD_SPOT_PAINT(OUTDIR) builds into OUTDIR.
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
% Each module's sources are groups core and mex of sources.txt, the one
% list every build reads (a group and a path from the root a line), and the
% group named after the module.
manifest = fileread(fullfile(root, 'sources.txt'));
modules = {'spot_paint', 'spot_outline', 'spot_labels'};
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
for k = 1:numel(modules)
    name = modules{k};
    entries = regexp(manifest, ['^(?:core|mex|', name, ')[ \t]+(\S+)'], 'tokens', 'lineanchors');
    sources = cellfun(@(e) fullfile(root, e{1}), entries, 'UniformOutput', false);
    mex('-R2017b', ['-I', root], flags, '-outdir', outdir, '-output', name, sources{:});
    copyfile(fullfile(root, 'gateway', [name, '.m']), outdir);
end
end
