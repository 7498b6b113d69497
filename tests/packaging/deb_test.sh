#!/usr/bin/env bash
# Builds the .deb from a release build and checks it as a user's machine would meet it:
# lintian finds no error, the man pages render, each shell finds its completion where it looks,
# and the dependencies came from the libraries the programs link.
# Usage: deb_test.sh BUILD_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

(cd "$build" && cpack -G DEB -B "$scratch/out" >/dev/null 2>&1) || fail "cpack -G DEB"
deb=$(ls "$scratch"/out/corvane_*_amd64.deb 2>/dev/null | head -1)
[ -n "$deb" ] || fail "no corvane_*_amd64.deb made"

# lintian: errors fail, warnings are shown.
findings=$(lintian --tag-display-limit 0 "$deb" 2>/dev/null || true)
[ -z "$findings" ] || echo "$findings"
if grep -q '^E:' <<<"$findings"; then fail "lintian reports errors"; fi

root=$scratch/root
dpkg-deb -x "$deb" "$root"
for f in usr/bin/corvane usr/bin/corvane-cli usr/share/applications/corvane.desktop \
         usr/share/metainfo/com.peltrix.corvane.metainfo.xml usr/share/corvane/help/index.html \
         usr/share/icons/hicolor/64x64/apps/corvane.png \
         usr/share/man/man1/corvane-cli.1.gz usr/share/man/man1/corvane.1.gz \
         usr/share/bash-completion/completions/corvane-cli \
         usr/share/zsh/vendor-completions/_corvane-cli \
         usr/share/fish/vendor_completions.d/corvane-cli.fish \
         usr/share/doc/corvane/copyright usr/share/doc/corvane/changelog.gz; do
  [ -e "$root/$f" ] || fail "not in the package: /$f"
done

for page in corvane-cli corvane; do
  out=$(MANWIDTH=80 LC_ALL=C.UTF-8 man --warnings -l "$root/usr/share/man/man1/$page.1.gz" 2>&1 >/dev/null)
  [ -z "$out" ] || fail "man -l $page.1.gz: $out"
  MANWIDTH=80 man -l "$root/usr/share/man/man1/$page.1.gz" 2>/dev/null | grep -q "^EXIT STATUS\|^ENVIRONMENT" ||
    fail "$page.1.gz renders without its sections"
done
version=$("$root/usr/bin/corvane-cli" --version | awk '{print $2}')
zcat "$root/usr/share/man/man1/corvane-cli.1.gz" | grep -q "Corvane $version" ||
  fail "the man page does not carry the version $version"

# Each shell loads the completion from the installed place on its own (bash-completion's loader,
# fish's vendor folder, zsh's fpath).
got=$(BASH_COMPLETION_USER_DIR=$root/usr/share/bash-completion bash -c '
  source /usr/share/bash-completion/bash_completion
  __load_completion corvane-cli && complete -p corvane-cli')
grep -q '_corvane_cli' <<<"$got" || fail "bash does not load the installed completion"
# fish loads a command's completion only when the command is on the PATH.
got=$(PATH=$root/usr/bin:$PATH fish --no-config -c "set fish_complete_path $root/usr/share/fish/vendor_completions.d \$fish_complete_path
  complete -C 'corvane-cli convert --to '")
[ "$(sort <<<"$got" | cut -f1 | tr '\n' ' ')" = "n64 v64 z64 " ] ||
  fail "fish does not load the installed completion: $got"
got=$(zsh -fc "fpath=($root/usr/share/zsh/vendor-completions \$fpath); autoload -Uz compinit;
  compinit -u -d $scratch/zcompdump; print -r -- \${_comps[corvane-cli]}")
[ "$got" = "_corvane-cli" ] || fail "zsh does not find _corvane-cli: '$got'"

# shlibdeps: the libraries the programs link are named, nothing by hand.
depends=$(dpkg-deb -f "$deb" Depends)
for lib in libc6 libqt6widgets6 zlib1g libsndfile1; do
  grep -q "$lib" <<<"$depends" || fail "Depends lacks $lib: $depends"
done
echo "$(basename "$deb"): lintian clean of errors, man pages, completions and dependencies in place"
