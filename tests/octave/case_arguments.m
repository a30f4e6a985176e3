## args = case_arguments (text): the arguments of one call of the case table
## (tests/gateway_cases.txt): "CLASS DIMS [sparse] [complex] [=v1,v2,...]"
## separated by ";", or "none".
function args = case_arguments (text)
  args = {};
  if (strcmp (strtrim (text), "none"))
    return;
  endif
  for part = strsplit (text, ";")
    words = strsplit (strtrim (part{1}), " ");
    cls = words{1};
    dims = str2double (strsplit (words{2}, "x"));
    switch (cls)
      case "logical"
        x = false (dims);
      case "char"
        x = char (zeros (dims));
      otherwise
        x = zeros (dims, cls);
    endswitch
    for w = words(3:end)
      if (strcmp (w{1}, "sparse"))
        x = sparse (x);
      elseif (strcmp (w{1}, "complex"))
        x = complex (x);
      elseif (w{1}(1) == "=")
        v = str2double (strsplit (w{1}(2:end), ","));
        x(1:numel (v)) = v;
      endif
    endfor
    args{end+1} = x;
  endfor
endfunction
