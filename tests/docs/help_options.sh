# Sourced by the help-and-page checks: what a --help text shows, looked up on a page.

# The long options a help text shows.
long_options() {
  grep -oE '^ +(-[a-zA-Z], ?)?--[a-z][a-z-]*' | sed 's/.*--/--/'
}

# Names every option in the file OPTIONS that PAGE lacks; fails when one is missing.
#   options_on_page PROGRAM OPTIONS PAGE
options_on_page() {
  missing=0
  for option in $(sort -u "$2"); do
    if ! grep -qE "(^|[ ])Fl ${option#-}( |$)" "$3"; then
      echo "option $option is in $1 --help but not on $3"
      missing=1
    fi
  done
  return "$missing"
}
