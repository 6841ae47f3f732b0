#!/usr/bin/env bash
# Checks that every include in src/ runs down the floors of the house, never
# up and never sideways into a folder it does not stand on, so the folders
# keep showing the architecture and no circle can form. Prints each wrong
# include as file:line and exits 1 when there is one.
set -u
cd "$(dirname "$0")/.."

# What each folder may include besides itself; main.cpp and the event loop,
# on top, may include anything.
declare -A may_include=(
  [linux/text]=""
  [linux/process]="linux/text"
  [linux/disk]="linux/text linux/process"
  [linux/archive]="linux/text linux/process linux/disk"
  [linux/card]="linux/text linux/process linux/disk linux/archive"
  [linux/stop]="linux/text linux/process linux/disk"
  [linux/desktop]="linux/text linux/process"
  [main/window]="linux/text linux/process linux/disk linux/archive linux/card linux/stop linux/desktop"
  [main/run]="linux/text linux/process linux/disk linux/archive linux/card linux/stop linux/desktop main/window"
)

status=0
while IFS= read -r file; do
  folder=${file#src/}
  folder=${folder%/*}
  case $folder in
    main | probe) continue ;;
  esac
  if [ -z "${may_include[$folder]+set}" ]; then
    echo "$file: the folder $folder has no floor in scripts/check-floors.sh"
    status=1
    continue
  fi
  allowed=" $folder ${may_include[$folder]} "
  # Our own includes are written in quotes from src/; the toolkit's in <FL/...>.
  while IFS=: read -r line text; do
    included=$(sed 's/^#include [<"]\([^">]*\)[">].*/\1/' <<<"$text")
    if [[ $included == FL/* ]]; then
      if [[ $folder == linux/* ]]; then
        echo "$file:$line: the command work includes the toolkit ($included)"
        status=1
      fi
    elif [[ $text == '#include "'* && $allowed != *" ${included%/*} "* ]]; then
      echo "$file:$line: includes $included, which is not on a floor below $folder"
      status=1
    fi
  done < <(grep -n '^#include ' "$file")
done < <(find src -name '*.cpp' -o -name '*.h' | sort)
exit $status
