#!/usr/bin/env bash
# Builds the Debian package odomira_VERSION_amd64.deb with CPack in
# build-package/ (or $ODOMIRA_PACKAGE_DIR) and checks it with lintian, which
# must report no errors. Safe to run again.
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
rm -f "$build_dir"/odomira_*.deb
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=None -DCMAKE_INSTALL_PREFIX=/usr \
    -DODOMIRA_BUILD_TESTS=OFF -DCMAKE_CXX_FLAGS="$CXXFLAGS" -DCMAKE_EXE_LINKER_FLAGS="$LDFLAGS" \
    >/dev/null
cmake --build "$build_dir"
(cd "$build_dir" && cpack -G DEB >/dev/null)

deb=$(ls "$build_dir"/odomira_*_amd64.deb)
echo "odomira: built $deb"
dpkg-deb --info "$deb" | sed -n 's/^ \(Package\|Version\|Depends\|Installed-Size\):/  &/p'
echo "odomira: lintian $deb"
# Errors fail the build; the warnings that remain are listed in the README.
lintian --fail-on error --display-info "$deb"
echo "odomira: lintian found no errors"
