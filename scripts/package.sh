#!/usr/bin/env bash
# Builds the Debian packages odomira_VERSION_amd64.deb (the window and
# printer-sim) and odomira-cli_VERSION_amd64.deb (the command line and the
# exporter service) with CPack in build-package/ (or $ODOMIRA_PACKAGE_DIR)
# and checks them with lintian, which must report no errors and no warnings.
# Safe to run again.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh dpkg-dev file lintian
build_dir=${ODOMIRA_PACKAGE_DIR:-build-package}

# Built as a Debian package build is: Debian's hardening and optimisation
# flags alone (build type None), installed under /usr, without the tests.
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
export CXXFLAGS="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)"
export LDFLAGS="$(dpkg-buildflags --get LDFLAGS)"
echo "odomira: building the package in $build_dir"
rm -f "$build_dir"/odomira_*.deb "$build_dir"/odomira-cli_*.deb
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=None -DCMAKE_INSTALL_PREFIX=/usr \
    -DODOMIRA_BUILD_TESTS=OFF -DCMAKE_CXX_FLAGS="$CXXFLAGS" -DCMAKE_EXE_LINKER_FLAGS="$LDFLAGS" \
    -DCMAKE_MODULE_LINKER_FLAGS="$LDFLAGS" \
    >/dev/null
cmake --build "$build_dir"
(cd "$build_dir" && cpack -G DEB >/dev/null)

debs=("$build_dir"/odomira_*_amd64.deb "$build_dir"/odomira-cli_*_amd64.deb)
for deb in "${debs[@]}"; do
    echo "odomira: built $deb"
    dpkg-deb --info "$deb" | sed -n 's/^ \(Package\|Version\|Depends\|Installed-Size\):/  &/p'
done
echo "odomira: lintian ${debs[*]}"
# Errors and warnings fail the build; what it says as information is listed
# in the README.
lintian --fail-on error,warning --display-info "${debs[@]}"
echo "odomira: lintian found no errors and no warnings"
