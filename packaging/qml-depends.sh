#!/usr/bin/env bash
# Prints the Debian packages that hold the QML modules the client imports,
# comma-separated, for the package's Depends (dpkg-shlibdeps sees only the
# libraries the binaries link, never the QML plugins loaded at run time).
# Usage: qml-depends.sh QML_SOURCE_DIR
set -euo pipefail

qml_dir=${1:?usage: qml-depends.sh QML_SOURCE_DIR}
scanner=$(qtpaths6 --query QT_HOST_LIBEXECS)/qmlimportscanner
import_path=$(qtpaths6 --query QT_INSTALL_QML)

# One module per line: the folder of each import that resolves to an
# installed module. Our own module (compiled in) and styles of other
# platforms do not resolve and are left out.
folders=$("$scanner" -rootPath "$qml_dir" -importPath "$import_path" |
  sed -n 's/^ *"path": "\(.*\)",\{0,1\}$/\1/p' | sort -u)
[ -n "$folders" ] || { echo "qml-depends: no QML module found under $qml_dir" >&2; exit 1; }

packages=()
while IFS= read -r folder; do
  # The qmldir file belongs to exactly one package; the folder may be shared.
  owner=$(dpkg-query -S "$folder/qmldir" 2>/dev/null | cut -d: -f1 | head -n1) || true
  [ -n "$owner" ] || { echo "qml-depends: no package holds $folder/qmldir" >&2; exit 1; }
  packages+=("$owner")
done <<<"$folders"
printf '%s\n' "${packages[@]}" | sort -u | paste -sd, | sed 's/,/, /g'
