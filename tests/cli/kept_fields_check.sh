#!/usr/bin/env bash
# A save changes only what the edit and its own bookkeeping must. Over
# images made here by xorriso (Joliet, Rock Ridge, a root of mode 0555
# owned by 1000:1000, isohybrid MBR/GPT with an Apple partition map, MD5
# tags) and genisoimage, a file is added and the image saved as a new file
# and in place; then
#   - the primary and Joliet descriptors differ only in the volume space
#     size, the path table sizes and locations, the root record and the
#     modification time;
#   - the root keeps its Rock Ridge mode and owner;
#   - the Joliet tree is the source's plus the added file (symbolic links
#     stay out of it where the source left them out);
#   - the system area keeps its boot code, disk signature, partition types
#     and tables (MBR, GPT, Apple partition map);
#   - xorriso's MD5 checks pass where the source had MD5 tags;
#   - an in-place save that grows the file system over an appended
#     partition says so.
# Usage: kept_fields_check.sh CLI
set -euo pipefail
cli=$(realpath "${1:?usage: $0 CLI}")
work=$(mktemp -d)
trap 'chmod -R u+w "$work"; rm -rf "$work"' EXIT
cd "$work"
export LC_ALL=C
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

# The source tree: a read-only root, a folder, a link and a dangling link.
mkdir -p src/dir boot
printf 'hello\n' > src/dir/a.txt
printf 'world\n' > src/b.txt
ln -s dir/a.txt src/link1
ln -s nowhere src/dangling
printf 'added\n' > added.txt
cp /usr/lib/ISOLINUX/isolinux.bin boot/ 2> /dev/null || head -c 4096 /dev/zero > boot/isolinux.bin
mkfs.vfat -C boot/efi.img 1440 > /dev/null 2>&1 || head -c 1474560 /dev/zero > boot/efi.img
cp -r src/. boot/

# xorriso's own writer: MD5 tags, root 0555 owned by 1000:1000.
xorriso -md5 on -joliet on -outdev native.iso -map src / -chmod 0555 / -- \
  -chown 1000 / -- -chgrp 1000 / -- -commit > /dev/null 2>&1
# mkisofs emulation: escape %/E, type M path tables, spaces in the
# application use field.
xorriso -as mkisofs -quiet -r -J -V MKISOFS -o mkisofs.iso src 2> /dev/null
# Hybrid: isohybrid MBR, GPT and an Apple partition map, MD5 tags.
hybrid=()
if [ -f /usr/lib/ISOLINUX/isohdpfx.bin ]; then
  xorriso -as mkisofs -quiet -r -J -V HYBRID --md5 -o hybrid.iso \
    -b isolinux.bin -c boot.cat -no-emul-boot -boot-load-size 4 -boot-info-table \
    -isohybrid-mbr /usr/lib/ISOLINUX/isohdpfx.bin -eltorito-alt-boot -e efi.img \
    -no-emul-boot -isohybrid-gpt-basdat -isohybrid-apm-hfsplus boot 2> /dev/null
  hybrid=(hybrid)
fi
# An EFI partition appended after the file system.
xorriso -as mkisofs -quiet -r -J -V APPENDED -o appended.iso \
  -append_partition 2 0xef boot/efi.img -e --interval:appended_partition_2:all:: \
  -no-emul-boot src 2> /dev/null
# genisoimage: links listed in the Joliet tree as empty files.
genisoimage -quiet -r -J -V GENISO -o geniso.iso src

compare() {  # SOURCE RESULT: descriptors, root, Joliet tree, system area
  python3 - "$1" "$2" << 'PY'
import sys
src, out = (open(p, 'rb').read() for p in sys.argv[1:3])
problems = []
# Fields that a save must rewrite: space size, path tables, root record,
# modification time.
bookkeeping = {(80, 88), (132, 140), (140, 144), (144, 148), (148, 152), (152, 156),
               (156, 190), (830, 847)}
fields = [(0, 7), (7, 8), (8, 40), (40, 72), (72, 80), (88, 120), (120, 124), (124, 128),
          (128, 132), (190, 318), (318, 446), (446, 574), (574, 702), (702, 739), (739, 776),
          (776, 813), (813, 830), (847, 864), (864, 881), (881, 883), (883, 1395),
          (1395, 2048)] + sorted(bookkeeping)
def descriptors(img):
    found = {}
    for s in range(16, 64):
        d = img[s * 2048:(s + 1) * 2048]
        if d[1:6] != b'CD001' or d[0] == 255:
            break
        found.setdefault(d[0], d)
    return found
a, b = descriptors(src), descriptors(out)
for kind in (1, 2):
    if (kind in a) != (kind in b):
        problems.append('descriptor type %d present in one image only' % kind)
        continue
    if kind not in a:
        continue
    for lo, hi in fields:
        if (lo, hi) in bookkeeping:
            continue
        if a[kind][lo:hi] != b[kind][lo:hi]:
            problems.append('descriptor %d bytes %d-%d: %r -> %r' %
                            (kind, lo, hi - 1, a[kind][lo:hi][:40], b[kind][lo:hi][:40]))
    # A type M path table where the source had one, and a readable one.
    m = int.from_bytes(b[kind][148:152], 'big')
    if (int.from_bytes(a[kind][148:152], 'big') != 0) != (m != 0):
        problems.append('descriptor %d: type M path table present in one image only' % kind)
    if m:
        size = int.from_bytes(b[kind][132:136], 'little')
        ltable = out[int.from_bytes(b[kind][140:144], 'little') * 2048:][:size]
        mtable = out[m * 2048:][:size]
        at = 0
        while at < size:
            n = ltable[at]
            same = (ltable[at + 2:at + 6] == mtable[at + 2:at + 6][::-1] and
                    ltable[at + 6:at + 8] == mtable[at + 6:at + 8][::-1] and
                    ltable[at + 8:at + 8 + n] == mtable[at + 8:at + 8 + n])
            if not same:
                problems.append('descriptor %d: type M table differs from type L' % kind)
                break
            at += 8 + n + n % 2
# System area: boot code, disk signature, partition types, GPT and APM.
if src[510:512] == b'\x55\xaa':
    if out[:432] != src[:432] or out[440:446] != src[440:446]:
        problems.append('MBR boot code or disk signature changed')
    if [out[446 + 16 * i + 4] for i in range(4)] != [src[446 + 16 * i + 4] for i in range(4)]:
        problems.append('MBR partition types changed')
if (src[512:520] == b'EFI PART') != (out[512:520] == b'EFI PART'):
    problems.append('GPT present in one image only')
if (src[2048:2050] == b'PM') != (out[2048:2050] == b'PM'):
    problems.append('Apple partition map present in one image only')
for p in problems:
    print(p)
PY
}

root_fields() { xorriso -indev "$1" -lsdl / 2> /dev/null | awk '{print $1, $3, $4}'; }
joliet_tree() { isoinfo -J -l -i "$1" | awk '/^Directory listing/ {d=$4} /^[-d]/ {print d $NF, $5}'; }
md5_ok() {  # IMAGE: the files' MD5s and the session tags as xorriso checks them
  xorriso -md5 on -indev "$1" -check_md5_r FAILURE / -- > /dev/null 2>&1 || return 1
  ! xorriso -md5 on -indev "$1" -check_media -- 2>&1 | grep -qi 'mismatch'
}

for name in native mkisofs geniso appended "${hybrid[@]}"; do
  src=$name.iso
  cp "$src" "$name-inplace.iso"
  "$cli" edit "$src" --add added.txt --save-as "$name-new.iso" > /dev/null 2> "$name-new.err" ||
    fail "$name: save as a new file failed: $(cat "$name-new.err")"
  "$cli" edit "$name-inplace.iso" --add added.txt --save > /dev/null 2> "$name-inplace.err" ||
    fail "$name: save in place failed: $(cat "$name-inplace.err")"
  for kind in new inplace; do
    out=$name-$kind.iso
    [ -f "$out" ] || continue
    problems=$(compare "$src" "$out")
    [ -z "$problems" ] || fail "$out: $problems"
    [ "$(root_fields "$src")" = "$(root_fields "$out")" ] ||
      fail "$out: root $(root_fields "$src") became $(root_fields "$out")"
    expected=$( (joliet_tree "$src"; echo "/added.txt 6") | sort)
    actual=$(joliet_tree "$out" | sort)
    [ "$expected" = "$actual" ] ||
      fail "$out: Joliet tree differs: $(diff <(echo "$expected") <(echo "$actual") | tr '\n' ' ')"
    if grep -q libisofs_checksum_tag "$src" && ! md5_ok "$out"; then
      fail "$out: xorriso's MD5 check fails"
    fi
    # In place the grown file system runs over appended partitions: said.
    said=no
    grep -q "extends over the appended partitions" "$name-$kind.err" && said=yes
    [ "$said" = "$([ "$name-$kind" = appended-inplace ] && echo yes || echo no)" ] ||
      fail "$out: warning about appended partitions: $said"
    if grep -q "could not be kept" "$name-$kind.err"; then
      fail "$out: $(cat "$name-$kind.err")"
    fi
  done
done
# The sources themselves pass these checks (the comparison is sound).
for name in native mkisofs geniso appended "${hybrid[@]}"; do
  [ -z "$(compare "$name.iso" "$name.iso")" ] || fail "$name.iso: compared with itself"
  if grep -q libisofs_checksum_tag "$name.iso" && ! md5_ok "$name.iso"; then
    fail "$name.iso: xorriso's MD5 check fails on the source"
  fi
done

if [ "$failures" -ne 0 ]; then
  echo "$failures failure(s)" >&2
  exit 1
fi
echo "all kept"
