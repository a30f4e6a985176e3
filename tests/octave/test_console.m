## Console text of spot_paint, spot_outline and spot_labels for the case
## tables shared with the native tests (spot_outline takes spot_paint's
## arguments and reads its table, with its own usage line).

%!function ncases = run_table (module, table, usage_from, usage_to)
%!  here = fileparts (which ("case_arguments"));
%!  lines = strsplit (fileread (fullfile (here, "..", table)), "\n");
%!  ncases = 0;
%!  for k = 1:numel (lines)
%!    line = lines{k};
%!    if (isempty (strtrim (line)) || strtrim (line)(1) == "#")
%!      continue;
%!    endif
%!    fields = strsplit (line, "|");
%!    nlhs = str2double (fields{1});
%!    args = case_arguments (fields{2});
%!    expected = strrep (strtrim (fields{3}), '\n', "\n");
%!    expected = strrep (expected, usage_from, usage_to);
%!    got_result = false;
%!    if (nlhs == 0)
%!      text = evalc ("feval (module, args{:});");
%!    else
%!      text = evalc ("try, B = feval (module, args{:}); got_result = true; catch, end");
%!    endif
%!    assert (text, expected, [module, ": ", line]);
%!    assert (got_result, nlhs > 0 && isempty (expected), [module, ": ", line]);
%!    ncases += 1;
%!  endfor
%!endfunction

%!test
%! assert (run_table ("spot_paint", "gateway_cases.txt", "", "") > 25);

%!test
%! assert (run_table ("spot_outline", "gateway_cases.txt", "<Bimg>=spot_paint(", "<Bimg>=spot_outline(") > 25);

%!test
%! assert (run_table ("spot_labels", "gateway_cases_spot_labels.txt", "", "") > 15);

%!test
%! ## No output asked: nothing printed, nothing assigned.
%! clear ans;
%! text = evalc ("spot_paint ([0;2;2;1;0;1], 0.5, 4, 5)");
%! assert (text, "");
%! assert (exist ("ans", "var"), 0);
