#!/bin/sh
# Builds pion_relay offline from Debian's packaged Go sources:
#   apt-get install golang-go golang-github-pion-webrtc.v3-dev
#   bench/pion_relay/build.sh [OUTPUT]        (default: /tmp/pion_relay)
# Debian ships Pion under /usr/share/gocode without the /v3 directory. GOPATH mode finds
# github.com/pion/webrtc/v3 there only for an importer that lies in the same GOPATH root inside a
# tree with a go.mod, so the source is built from a scratch GOPATH whose src links to Debian's.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
out=${1:-/tmp/pion_relay}
case $out in /*) ;; *) out=$(pwd)/$out ;; esac
if [ ! -d /usr/share/gocode/src/github.com/pion/webrtc ] || ! command -v go >/dev/null; then
  echo "needs: apt-get install golang-go golang-github-pion-webrtc.v3-dev" >&2
  exit 1
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/gopath/src/pionrelay"
for entry in /usr/share/gocode/src/*; do ln -s "$entry" "$work/gopath/src/"; done
cp "$here/main.go" "$here/go.mod" "$work/gopath/src/pionrelay/"
cd "$work/gopath/src/pionrelay"
GOPATH="$work/gopath" GO111MODULE=off GOPROXY=off GOFLAGS= GOCACHE="${GOCACHE:-$work/cache}" \
  go build -o "$out" .
echo "$out"
