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
sources = fullfile(root, {'buffer/buffer.cc', 'paint/render_spot.cc', ...
    'paint/render_spots.cc', 'gateway/check_arg.cc', 'gateway/mx_to_buffer.cc', ...
    'gateway/spot_paint.cc'});
% No fused multiply-add: the painted set must not depend on the compiler.
if ispc
    flags = 'COMPFLAGS=$COMPFLAGS /std:c++17 /fp:precise';
else
    flags = 'CXXFLAGS=$CXXFLAGS -std=c++17 -ffp-contract=off';
end
mex('-R2017b', ['-I', root], flags, '-outdir', outdir, '-output', 'spot_paint', sources{:});
copyfile(fullfile(root, 'gateway', 'spot_paint.m'), outdir);
end
