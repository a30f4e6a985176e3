## pkg installs the module in an architecture folder, apart from the
## package's m-files. help reads the comment file beside the module, and a
## comment-only file elsewhere on the path would shadow the module, so the
## help file moves next to the module.
function post_install (desc)
  arch = [__octave_config_info__("canonical_host_type"), "-", ...
          __octave_config_info__("api_version")];
  archdir = fullfile (desc.archprefix, arch);
  [ok, msg] = movefile (fullfile (desc.dir, "spot_paint.m"), fullfile (archdir, "spot_paint.m"));
  if (! ok)
    error ("spot_paint: could not place the help file beside the module: %s", msg);
  endif
endfunction
