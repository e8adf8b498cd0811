#!/bin/sh
# The COMMANDS section of krel's man page, for help2man --include: each
# command's own --help text as it stands, so the page lists every option the
# program takes and cannot drift from it. The commands are the ones krel --help
# lists. Usage: krel-commands.sh KREL OUTPUT
set -eu
krel=$1
out=$2
"$krel" --help >"$out.top"
commands=$(sed -n '/^commands:$/,/^$/s/^  \([a-z][a-z]*\).*/\1/p' "$out.top")
rm -f "$out.top"
if [ -z "$commands" ]; then
  echo "krel-commands.sh: no commands in '$krel --help'" >&2
  exit 1
fi
{
  echo '[COMMANDS]'
  for command in $commands; do
    "$krel" "$command" --help >"$out.part"
    printf '.SS "krel %s"\n.nf\n' "$command"
    # Roff: a backslash is \e, a minus \-, and a line may not start with a
    # control character.
    sed -e 's/\\/\\e/g' -e 's/-/\\-/g' -e "s/^\\([.']\\)/\\\\\\&\\1/" "$out.part"
    echo '.fi'
  done
} >"$out.new"
rm -f "$out.part"
mv "$out.new" "$out"
