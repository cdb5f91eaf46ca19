#!/usr/bin/env bash
# Runs dravoiso-cli over fixed inputs and prints the sha256 of every output,
# so two builds (before and after a change that must not alter behaviour)
# can be compared line by line:
#   tests/golden/golden_outputs.sh OLD_CLI > before.txt
#   tests/golden/golden_outputs.sh NEW_CLI > after.txt && diff before.txt after.txt
# Inputs: a folder tree with fixed contents and fixed mtimes, a zeroed
# 1.44 MB floppy image; SOURCE_DATE_EPOCH fixes the times the writer invents.
set -euo pipefail

cli=$(realpath "${1:?usage: $0 PATH/TO/dravoiso-cli}")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

export SOURCE_DATE_EPOCH=1700000000 TZ=UTC LC_ALL=C

stamp() { touch -h -d '2023-05-06 07:08:09 UTC' "$@"; }

# The source tree.
mkdir -p src/docs/deep/deeper src/empty src/Long_Named_Folder_Of_Things
printf 'hello\n' > src/README.TXT
printf 'second file with a longer name\n' > src/a_rather_long_file_name_v2.text
head -c 300000 /dev/zero | tr '\0' 'x' > src/docs/big.bin
printf 'deep\n' > src/docs/deep/deeper/leaf.c
printf 'caps\n' > src/docs/MixedCase.Md
for i in 1 2 3 4 5 6 7 8 9 10 11 12; do printf '%s\n' "$i" > "src/Long_Named_Folder_Of_Things/same_prefix_name_$i.txt"; done
printf 'new\n' > added.txt
mkdir -p addir/sub && printf 'in sub\n' > addir/sub/x.dat
head -c 1474560 /dev/zero > floppy.img
find src addir added.txt floppy.img -depth -exec touch -h -d '2023-05-06 07:08:09 UTC' {} +

run() { "$cli" "$@" > /dev/null; }

# Builds write no Rock Ridge (the images edited below then have none
# either): the bytes stay those of builds made before it was written.

run build --rock off -o build_joliet.iso --label GOLDEN src/
run build --rock off -o build_nojoliet.iso --no-joliet src/
run build --rock off -o build_level2.iso --iso-level 2 src/ added.txt
run build --rock off -o build_boot.iso --boot floppy.img --label BOOTME src/

run edit build_joliet.iso --add added.txt --add addir:/docs --mkdir /NEWDIR \
    --rename /README.TXT=README2.TXT --rm /docs/deep --save-as edited.iso

cp build_nojoliet.iso inplace.iso
run edit inplace.iso --add added.txt --mkdir /MADE --rm /empty --save

run convert iso2bin build_joliet.iso converted.bin
run convert any2iso converted.bin back.iso

sha256sum -- *.iso *.bin *.cue
