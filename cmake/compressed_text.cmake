# orla_configure_compressed(SOURCE CONFIGURED): fills @VARIABLES@ of SOURCE into CONFIGURED (in the
# build folder) and adds the rule that makes CONFIGURED.gz, as Debian ships manual pages and
# changelogs. The caller makes a target depend on the .gz and installs it.
function(orla_configure_compressed source configured)
    configure_file("${source}" "${configured}" @ONLY)
    # -n keeps the name and time out of the header, so that the same text gives the same bytes.
    add_custom_command(OUTPUT "${configured}.gz"
        COMMAND gzip -9nc "${configured}" > "${configured}.gz"
        DEPENDS "${configured}"
        VERBATIM)
endfunction()
