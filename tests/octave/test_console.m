## Console text of spot_paint for the case table shared with the native tests.

%!test
%! here = fileparts (which ("case_arguments"));
%! lines = strsplit (fileread (fullfile (here, "..", "gateway_cases.txt")), "\n");
%! ncases = 0;
%! for k = 1:numel (lines)
%!   line = lines{k};
%!   if (isempty (strtrim (line)) || strtrim (line)(1) == "#")
%!     continue;
%!   endif
%!   fields = strsplit (line, "|");
%!   nlhs = str2double (fields{1});
%!   args = case_arguments (fields{2});
%!   expected = strrep (strtrim (fields{3}), '\n', "\n");
%!   got_result = false;
%!   if (nlhs == 0)
%!     text = evalc ("spot_paint (args{:});");
%!   else
%!     text = evalc ("try, B = spot_paint (args{:}); got_result = true; catch, end");
%!   endif
%!   assert (text, expected, line);
%!   assert (got_result, nlhs > 0 && isempty (expected), line);
%!   ncases += 1;
%! endfor
%! assert (ncases > 25);

%!test
%! ## No output asked: nothing printed, nothing assigned.
%! clear ans;
%! text = evalc ("spot_paint ([0;2;2;1;0;1], 0.5, 4, 5)");
%! assert (text, "");
%! assert (exist ("ans", "var"), 0);
