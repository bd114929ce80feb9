# Shared by scripts/run-demo and scripts/test: the Debian packages the build
# needs, installed when missing, and the CMake + Ninja build.

TALVORE_PACKAGES=(
  build-essential cmake ninja-build pkg-config
  qt6-base-dev qt6-qpa-plugins qt6-translations-l10n fonts-dejavu-core
  libjpeg62-turbo-dev libpng-dev zlib1g-dev
  libicu-dev libsimdjson-dev
  libgtest-dev libbenchmark-dev libgif-dev imagemagick
  libcurl4-openssl-dev nlohmann-json3-dev libcpp-httplib-dev libssl-dev openssl
  desktop-file-utils appstream
)

talvore_root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

# Installs the packages that are not installed yet (as root, or with sudo).
ensure_packages() {
  if ! command -v dpkg-query >/dev/null 2>&1; then
    echo "dpkg-query not found: not a Debian system; install these yourself: $*" >&2
    return 0
  fi
  local missing=() package
  for package in "$@"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "Installing: ${missing[*]}"
  local sudo=()
  if [ "$(id -u)" -ne 0 ]; then
    command -v sudo >/dev/null 2>&1 || { echo "need root or sudo to install: ${missing[*]}" >&2; return 1; }
    sudo=(sudo)
  fi
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -q
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
}

# configure_and_build BUILD_DIR [CMAKE_OPTIONS...]: configures with CMake and
# Ninja and builds every target. TALVORE_JOBS sets the parallel jobs.
configure_and_build() {
  local build_dir="$1"
  shift
  cmake -S "$talvore_root" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@"
  cmake --build "$build_dir" --parallel "${TALVORE_JOBS:-$(nproc)}"
}
