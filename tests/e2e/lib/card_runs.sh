# For the end-to-end tests that install on a loop-device card: what the card
# and the program's runs leave behind, and its removal at exit. Source it
# after e2e.sh; set `device` and `made_card` when the card is made, and add
# each run's root UUID to `uuids`.

card_sh=$here/../loop/card.sh
device=
made_card=
uuids=()

# A UUID is only ever used in a path after this check.
is_plain_uuid() { [[ $1 =~ ^[0-9A-Fa-f-]+$ ]]; }

# Detaches the card, unmounting whatever a run that was cut short left
# mounted, then removes the runs' logs and mount directories from /tmp. When
# the test failed, it first shows what udev and the kernel made of the card.
tear_down_card_and_runs() {
  local uuid
  if [ "$test_status" -ne 0 ] && [ -n "$device" ]; then bash "$card_sh" report "$work/card" >&2 || true; fi
  if [ -n "$device" ]; then
    uuid=$(blkid -s UUID -o value "${device}p2" 2>/dev/null) && uuids+=("$uuid")
  fi
  if [ -n "$made_card" ]; then bash "$card_sh" teardown "$work/card" >/dev/null || true; fi
  for uuid in ${uuids[@]+"${uuids[@]}"}; do
    is_plain_uuid "$uuid" || continue
    rm -f "/tmp/$uuid-log.txt"
    if [ -d "/tmp/$uuid" ] && ! findmnt -rn -o TARGET | grep -F "/tmp/$uuid" >/dev/null; then
      rm -rf "/tmp/$uuid"
    fi
  done
}
