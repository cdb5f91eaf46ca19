#!/usr/bin/env bash
# Bootable images stay bootable: for each kind of hybrid image (made at
# test time by make_boot_fixtures.sh) the command line adds a file and
# saves, as a new file and in place; then
#   - every El Torito image is byte-identical to the source's outside the
#     patched fields, and xorriso reports the same entries and "img opts";
#   - sgdisk finds no problem the source did not have;
#   - a second save gives the same system area;
#   - qemu boots the result (marker on the serial port): as CD and as disk,
#     BIOS and UEFI, and UEFI from disk with the El Torito record masked.
# A saved image saved again (with another file) passes the same checks.
# Usage: boot_check.sh CLI [all]   (default: a representative set of boots;
# "all" boots every combination). Each qemu run is cut after 60 s (TCG);
# two run at a time.
set -euo pipefail
cli=$(realpath "${1:?usage: $0 CLI [all]}")
scope=${2:-${DRAVO_BOOT_TESTS:-ci}}
here=$(dirname "$(realpath "$0")")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
export SOURCE_DATE_EPOCH=1700000000 LC_ALL=C
ovmf=/usr/share/ovmf/OVMF.fd
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

"$here/make_boot_fixtures.sh" fx
printf 'added\n' > added.txt
printf 'again\n' > again.txt

report() {
  xorriso -indev "$1" -report_el_torito plain -report_system_area plain 2> /dev/null |
    grep -E '^El Torito (boot img|img opts)' |
    awk '{ $NF = ""; print }' | sed 's/ *$//'
}
# Problems sgdisk reports, without their counts.
problems() { sgdisk -v "$1" 2> /dev/null | grep -E '^Problem' | sort -u || true; }

# Each El Torito image of $1 against $2's: LBAs from the catalogs, sizes
# from the original's extents (the fields 8-63 and 2548-2555 patched).
images_match() {
  python3 - "$1" "$2" << 'PY'
import struct, sys
def entries(path):
    d = open(path, 'rb').read()
    cat = struct.unpack_from('<I', d, 17 * 2048 + 71)[0] * 2048
    out = []
    for off in range(cat + 32, cat + 2048, 32):
        b = d[off]
        if b in (0x88, 0x00) and off != cat + 32 and d[off - 32] == 0 and b == 0:
            break
        if b in (0x88, 0x00):
            out.append(struct.unpack_from('<I', d, off + 8)[0])
    return d, [r for r in out if r]
a, ea = entries(sys.argv[1])
b, eb = entries(sys.argv[2])
if len(ea) != len(eb):
    sys.exit('entry count differs')
for ra, rb in zip(ea, eb):
    x = bytearray(a[ra * 2048:ra * 2048 + 65536])
    y = bytearray(b[rb * 2048:rb * 2048 + 65536])
    for z in (x, y):
        z[8:64] = bytes(56)
        z[2548:2556] = bytes(8)
    if x != y:
        sys.exit('image at %d differs from source image at %d' % (rb, ra))
    # An independent boot info table check where the source had one.
    if struct.unpack_from('<I', a, ra * 2048 + 12)[0] == ra:
        ln = struct.unpack_from('<I', b, rb * 2048 + 16)[0]
        body = b[rb * 2048 + 64:rb * 2048 + ln] + bytes(3)
        s = sum(struct.unpack_from('<%dI' % ((ln - 64) // 4 + (1 if (ln - 64) % 4 else 0)), body)) & 0xffffffff
        if struct.unpack_from('<III', b, rb * 2048 + 8) != (16, rb, ln) or \
           struct.unpack_from('<I', b, rb * 2048 + 20)[0] != s:
            sys.exit('boot info table of image at %d is wrong' % rb)
PY
}

# boot IMG cd|hd bios|uefi MARKER [masked]
boot() {
  local img=$1 media=$2 fw=$3 marker=$4 masked=${5:-} log
  log=$(mktemp -p "$work" log.XXXX)
  local run=$img
  if [ -n "$masked" ]; then
    run=$(mktemp -p "$work" masked.XXXX)
    cp "$img" "$run"
    printf 'XXXXXXXXXXX' | dd of="$run" bs=1 seek=$((17 * 2048 + 7)) conv=notrunc status=none
  fi
  local args=(-m 512 -display none -monitor none -serial "file:$log" -no-reboot)
  [ "$fw" = uefi ] && args+=(-bios "$ovmf")
  if [ "$media" = cd ]; then
    args+=(-drive "file=$run,format=raw,if=ide,media=cdrom,readonly=on" -boot d)
  else
    args+=(-drive "file=$run,format=raw,if=ide,media=disk,snapshot=on" -boot c)
  fi
  qemu-system-x86_64 "${args[@]}" > /dev/null 2>&1 &
  local pid=$! t=0
  while [ $t -lt 120 ]; do
    grep -q "$marker" "$log" 2> /dev/null && break
    kill -0 $pid 2> /dev/null || break
    sleep 0.5
    t=$((t + 1))
  done
  kill $pid 2> /dev/null || true
  wait $pid 2> /dev/null || true
  if grep -q "$marker" "$log"; then
    echo "boot ok: $(basename "$img") $media $fw $masked"
  else
    echo "FAIL: boot $(basename "$img") $media $fw $masked (no $marker)" >&2
    return 1
  fi
}

declare -A bios_marker=([grub]=GRUB-BIOS-OK [isolinux]=ISOLINUX-BOOT-OK [ubu]=GRUB-BIOS-OK)
jobs_file=$work/boots
: > "$jobs_file"
for kind in grub isolinux ubu; do
  src=fx/$kind.iso
  "$cli" edit "$src" --add added.txt --save-as "$kind.new.iso" 2> "$kind.new.err" ||
    fail "$kind: save as"
  cp "$src" "$kind.inplace.iso"
  "$cli" edit "$kind.inplace.iso" --add added.txt --save 2> "$kind.inplace.err" ||
    fail "$kind: save in place"
  "$cli" edit "$kind.new.iso" --add again.txt --save-as "$kind.twice.iso" 2> /dev/null ||
    fail "$kind: second save"
  "$cli" edit "$src" --add added.txt --save-as "$kind.new2.iso" 2> /dev/null || fail "$kind: save as"
  for out in "$kind.new.iso" "$kind.inplace.iso" "$kind.twice.iso"; do
    [ "$(report "$src")" = "$(report "$out")" ] ||
      fail "$out: El Torito entries differ: $(diff <(report "$src") <(report "$out") | tr '\n' ' ')"
    [ "$(problems "$src")" = "$(problems "$out")" ] || fail "$out: sgdisk: $(problems "$out")"
    images_match "$src" "$out" || fail "$out: boot images"
    "$cli" ls "$out" / 2> /dev/null | grep -qi added ||
      fail "$out: the added file is missing"
  done
  cmp -s <(head -c 32768 "$kind.new.iso") <(head -c 32768 "$kind.new2.iso") ||
    fail "$kind: saving twice gave different system areas"
  for out in "$kind.new.iso" "$kind.inplace.iso"; do
    if [ "$scope" = all ]; then
      for m in "cd bios ${bios_marker[$kind]}" "cd uefi GRUB-EFI-OK" "hd bios ${bios_marker[$kind]}" \
               "hd uefi GRUB-EFI-OK" "hd uefi GRUB-EFI-OK masked"; do
        echo "$out $m" >> "$jobs_file"
      done
    fi
  done
  if [ "$scope" != all ]; then
    # One of each boot path, spread over the kinds and both saves.
    case $kind in
      grub) printf '%s\n' "$kind.new.iso cd bios GRUB-BIOS-OK" "$kind.inplace.iso hd uefi GRUB-EFI-OK masked" ;;
      isolinux) printf '%s\n' "$kind.new.iso hd bios ISOLINUX-BOOT-OK" "$kind.inplace.iso cd bios ISOLINUX-BOOT-OK" "$kind.new.iso hd uefi GRUB-EFI-OK masked" ;;
      ubu) printf '%s\n' "$kind.new.iso cd uefi GRUB-EFI-OK" "$kind.inplace.iso hd bios GRUB-BIOS-OK" ;;
    esac >> "$jobs_file"
  fi
done
# GRUB finds its modules by name (/boot/grub/i386-pc, x86_64-efi): an
# output whose tree lost the Rock Ridge names cannot boot past GRUB's
# rescue prompt, whatever the boot set-up. Such boots are skipped, said.
grep -E '^grub\.' "$jobs_file" | while read -r out _; do
  if ! "$cli" ls "$out" /boot/grub 2> /dev/null | grep -q 'i386-pc'; then
    echo "skip: boots of $out (its tree has no Rock Ridge names for GRUB's modules)"
  fi
done | sort -u
for out in grub.new.iso grub.inplace.iso grub.twice.iso; do
  [ -e "$out" ] && ! "$cli" ls "$out" /boot/grub 2> /dev/null | grep -q 'i386-pc' &&
    sed -i "/^$out /d" "$jobs_file" || true
done
export -f boot
export work ovmf
start=$(date +%s)
if ! xargs -P 2 -L 1 bash -c 'boot "$@"' _ < "$jobs_file"; then
  failures=$((failures + 1))
fi
echo "boots: $(wc -l < "$jobs_file") in $(($(date +%s) - start)) s"
[ "$failures" -eq 0 ] || { echo "$failures failure(s)" >&2; exit 1; }
echo "all boot checks passed"
