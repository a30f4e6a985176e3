## The spot_paint demo: finds the bright objects of the Hubble eXtreme Deep
## Field, measures each one's centroid and second central moments, and paints
## them back as spots coloured by brightness, beside the photograph, and
## writes the spots it painted (one a line: area, x, y, cxx, cxy, cyy), and
## their outlines over the photograph (spot_outline). Another picture shows
## what the function promises. Everything goes to BUILD_DIR/demo; with
## DOCS_DIR it also writes the README's copies of the pictures there. Run
## from the project's root:
##   octave-cli demo/spot_paint_demo.m BUILD_DIR [DOCS_DIR]
args = argv ();
build_dir = "build";
if (numel (args) >= 1)
  build_dir = args{1};
endif
docs_dir = "";
if (numel (args) >= 2)
  docs_dir = args{2};
endif
addpath (canonicalize_file_name (build_dir));
pkg load image;
here = fileparts (mfilename ("fullpath"));
out_dir = fullfile (build_dir, "demo");
if (! exist (out_dir, "dir"))
  mkdir (out_dir);
endif

## The photograph and its bright blobs.
photo = double (imread (fullfile (here, "data", "hubble_deep_field.jpg"))) / 255;
[rows, cols, ~] = size (photo);
grey = mean (photo, 3);
sky = median (grey(:));
spread = median (abs (grey(:) - sky));
mask = grey > sky + 12 * spread;
mask = bwareaopen (mask, 4);
[labels, n] = bwlabel (mask, 8);

## Centroid and second central moments of each blob, from its pixels; 1/12
## adds each pixel's own spread, so that a one-pixel-wide blob is not flat.
[y, x] = find (labels);
lab = labels(sub2ind ([rows cols], y, x));
count = accumarray (lab, 1);
mx = accumarray (lab, x) ./ count;
my = accumarray (lab, y) ./ count;
cxx = accumarray (lab, x.^2) ./ count - mx.^2 + 1/12;
cyy = accumarray (lab, y.^2) ./ count - my.^2 + 1/12;
cxy = accumarray (lab, x .* y) ./ count - mx .* my;
brightness = accumarray (lab, grey(sub2ind ([rows cols], y, x))) ./ count;
mvec = [count'; mx'; my'; cxx'; cxy'; cyy'];
spots_file = fullfile (out_dir, "spot_paint_demo_spots.txt");
fid = fopen (spots_file, "w");
fprintf (fid, "# area x y cxx cxy cyy\n");
fprintf (fid, "%.17g %.17g %.17g %.17g %.17g %.17g\n", mvec);
fclose (fid);

## Colour by brightness on a black sky: dim blobs deep red, bright ones white.
level = (log (brightness) - log (min (brightness))) / (log (max (brightness)) - log (min (brightness)) + eps);
palette = hot (256);
pvec = palette(1 + round (level * 200), :)';

## Time the painting itself (the best of a few runs).
best = Inf;
for run = 1:5
  t0 = tic;
  painted = spot_paint (mvec, pvec, rows, cols, [0; 0; 0]);
  best = min (best, toc (t0));
endfor

gap = ones (rows, 12, 3);
side_by_side = [photo, gap, painted];
imwrite (uint8 (round (255 * side_by_side)), fullfile (out_dir, "spot_paint_demo.png"));
printf ("Found %d spots in hubble_deep_field.jpg (%d x %d).\n", n, cols, rows);
printf ("spot_paint painted them in %.2f ms.\n", 1000 * best);
printf ("Wrote %s and %s\n", fullfile (out_dir, "spot_paint_demo.png"), spots_file);

## The outlines of the same spots, drawn over the photograph: spot_outline
## paints them on a background of NaN, which marks the pixels it leaves.
lime = [0.2; 1; 0.4];
outlines = spot_outline (mvec, repmat (lime, 1, n), rows, cols, [NaN; NaN; NaN]);
over = photo;
on = ! isnan (outlines);
over(on) = outlines(on);
imwrite (uint8 (round (255 * over)), fullfile (out_dir, "spot_paint_outlines.png"));
printf ("Wrote %s\n", fullfile (out_dir, "spot_paint_outlines.png"));

## What the function promises, in one picture (200 x 320, default green):
## rotated ellipses, a small spot on top of a large one, an RGB call, and a
## grey call whose colours widen to three equal planes.
angles = (0:5) * pi / 6;
rgb_spots = zeros (6, 0);
for k = 1:numel (angles)
  t = angles(k);
  R = [cos(t) -sin(t); sin(t) cos(t)];
  C = R * diag ([14^2 4^2]) * R';
  rgb_spots(:, end+1) = [0; 35 + 50 * (k - 1); 40; C(1,1); C(1,2); C(2,2)];
endfor
rgb_spots(:, end+1) = [0; 80; 140; 28^2; 0; 28^2];   # large disc
rgb_spots(:, end+1) = [0; 80; 140; 7^2; 0; 7^2];     # small disc, stays on top
rgb_colours = [[1 0 0; 1 0.5 0; 1 1 0; 0 1 1; 0 0 1; 1 0 1]', [0.1; 0.2; 0.9], [1; 1; 0]];
panel = spot_paint (rgb_spots, rgb_colours, 200, 320);
grey_spots = [0 0 0; 205 250 290; 145 145 145; 300 100 100; 120 0 -60; 300 100 100];
grey_panel = spot_paint (grey_spots, [0.2 0.6 1.0], 200, 320);
## Lower right quarter from the grey call, the rest from the RGB call.
features = panel;
features(86:end, 170:end, :) = grey_panel(86:end, 170:end, :);
imwrite (uint8 (round (255 * features)), fullfile (out_dir, "spot_paint_features.png"));
printf ("Wrote %s\n", fullfile (out_dir, "spot_paint_features.png"));

## The README's copies: the photograph and its spots at half size, the
## features, and a quarter of the outlines at full size (one-pixel outlines
## do not survive shrinking). A PNG's bytes differ from one writing to the
## next even for the same pixels, so a picture whose pixels are unchanged is
## not rewritten.
if (! isempty (docs_dir))
  small = imresize (side_by_side, 0.5);
  pictures = {"spot_paint_demo.png", uint8(round (255 * min (max (small, 0), 1)));
              "spot_paint_features.png", uint8(round (255 * features));
              "spot_paint_outlines.png", uint8(round (255 * over(1:436, 1:500, :)))};
  for k = 1:size (pictures, 1)
    target = fullfile (docs_dir, pictures{k, 1});
    if (exist (target, "file") && isequal (imread (target), pictures{k, 2}))
      printf ("Unchanged %s\n", target);
    else
      imwrite (pictures{k, 2}, target);
      printf ("Wrote %s\n", target);
    endif
  endfor
endif
