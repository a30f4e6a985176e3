## pkg installs the module in an architecture folder, apart from the
## package's m-files. help reads the comment file beside the module, and a
## comment-only file elsewhere on the path would shadow the module, so the
## help files move next to their modules.
function post_install (desc)
  arch = [__octave_config_info__("canonical_host_type"), "-", ...
          __octave_config_info__("api_version")];
  archdir = fullfile (desc.archprefix, arch);
  for name = {"spot_paint", "spot_outline", "spot_labels"}
    file = [name{1}, ".m"];
    [ok, msg] = movefile (fullfile (desc.dir, file), fullfile (archdir, file));
    if (! ok)
      error ("spot_paint: could not place the help file %s beside its module: %s", file, msg);
    endif
  endfor
endfunction
