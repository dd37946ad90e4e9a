# Sourced by the CI scripts: install_missing PACKAGE... installs those of the
# named Debian packages that are not installed yet, updating the package
# lists once per CI run.
install_missing() {
  local package missing=()
  for package in "$@"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" ||
      missing+=("$package")
  done
  ((${#missing[@]})) || return 0
  if [[ -z ${VELKINOR_APT_UPDATED:-} ]]; then
    apt-get update
    export VELKINOR_APT_UPDATED=1
  fi
  apt-get install -y --no-install-recommends "${missing[@]}"
}
