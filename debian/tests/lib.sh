# What the autopkgtest scripts share: the installed program under a name of
# its own and an Xvfb for each test script. Source it from debian/tests.

[ "$(command -v quorvane)" = /usr/bin/quorvane ] || { echo "quorvane is not installed as /usr/bin/quorvane" >&2; exit 1; }

# The end-to-end scripts keep their screenshots beside the binary they are
# given, so they get a link to /usr/bin/quorvane in autopkgtest's artifacts
# (kept after a failure) and never write into /usr/bin.
images_dir=${AUTOPKGTEST_ARTIFACTS:-${AUTOPKGTEST_TMP:-$(mktemp -d)}}
mkdir -p "$images_dir"
ln -sf /usr/bin/quorvane "$images_dir/quorvane"

# Runs test script $1 against the installed program on an Xvfb of its own,
# as large as the end-to-end tests' own (-a: a free display number).
run_on_xvfb() {
  xvfb-run -a -s '-screen 0 1600x1000x24 -nolisten tcp' bash "$1" "$images_dir/quorvane"
}
