#!/usr/bin/env bash
# Makes the three kinds of bootable image into folder $1, each printing a
# marker on the serial port when it boots:
#   grub.iso      grub-mkrescue (GRUB2 hybrid MBR, boot info table + GRUB2
#                 boot info, GPT with the EFI image and HFS+, Apple map)
#   isolinux.iso  xorriso with ISOLINUX, isohybrid MBR and GPT, and an EFI
#                 image (GRUB standalone) as a second El Torito entry
#   ubu.iso       xorriso in the Ubuntu style: grub2 MBR, partition offset
#                 16, the EFI partition appended after the file system
# Markers: BIOS "GRUB-BIOS-OK" / "ISOLINUX-BOOT-OK", UEFI "GRUB-EFI-OK".
set -euo pipefail
mkdir -p "${1:?usage: $0 FOLDER}"
out=$(realpath "$1")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
export SOURCE_DATE_EPOCH=1700000000

# An EFI system partition image holding a GRUB that prints the marker.
cat > efi.cfg <<'CFG'
serial --unit=0 --speed=115200
terminal_output serial console
echo GRUB-EFI-OK
sleep 1
halt
CFG
grub-mkstandalone -O x86_64-efi -o bootx64.efi --modules="serial echo halt sleep" \
  --install-modules="serial echo halt sleep normal test" \
  --locales= --themes= --fonts= "boot/grub/grub.cfg=efi.cfg"
mkfs.vfat -C efi.img 2880 > /dev/null
mmd -i efi.img ::/EFI ::/EFI/BOOT
mcopy -i efi.img bootx64.efi ::/EFI/BOOT/BOOTX64.EFI

# grub.iso: grub-mkrescue, its grub.cfg printing the BIOS or EFI marker.
mkdir -p g/boot/grub
cat > g/boot/grub/grub.cfg <<'CFG'
serial --unit=0 --speed=115200
terminal_output serial console
if [ "$grub_platform" = efi ]; then echo GRUB-EFI-OK; else echo GRUB-BIOS-OK; fi
sleep 1
halt
CFG
printf 'payload\n' > g/readme.txt
grub-mkrescue -o "$out/grub.iso" g -- -volid GRUBFIX > /dev/null 2>&1

# isolinux.iso
mkdir -p i/isolinux
cp /usr/lib/ISOLINUX/isolinux.bin /usr/lib/syslinux/modules/bios/ldlinux.c32 i/isolinux/
printf 'SERIAL 0 115200\nDEFAULT ISOLINUX-BOOT-OK\n' > i/isolinux/isolinux.cfg
cp efi.img i/efi.img
printf 'payload\n' > i/readme.txt
xorriso -as mkisofs -quiet -r -J -V ISOLFIX -o "$out/isolinux.iso" \
  -b isolinux/isolinux.bin -c isolinux/boot.cat -no-emul-boot -boot-load-size 4 \
  -boot-info-table -isohybrid-mbr /usr/lib/ISOLINUX/isohdpfx.bin \
  -eltorito-alt-boot -e efi.img -no-emul-boot -isohybrid-gpt-basdat i 2> /dev/null

# ubu.iso: GRUB's El Torito image with its configuration built in.
cat > bios.cfg <<'CFG'
serial --unit=0 --speed=115200
terminal_output serial console
echo GRUB-BIOS-OK
sleep 1
halt
CFG
mkdir -p u/boot/grub/i386-pc
grub-mkimage -O i386-pc-eltorito -p /boot/grub -c bios.cfg -o u/boot/grub/i386-pc/eltorito.img \
  biosdisk iso9660 serial echo halt sleep
printf 'payload\n' > u/readme.txt
xorriso -as mkisofs -quiet -r -J -V UBUFIX -o "$out/ubu.iso" \
  --grub2-mbr /usr/lib/grub/i386-pc/boot_hybrid.img -partition_offset 16 --mbr-force-bootable \
  -append_partition 2 28732ac11ff8d211ba4b00a0c93ec93b efi.img -appended_part_as_gpt \
  -iso_mbr_part_type a2a0d0ebe5b9334487c068b6b72699c7 \
  -c /boot.catalog -b /boot/grub/i386-pc/eltorito.img -no-emul-boot -boot-load-size 4 \
  -boot-info-table --grub2-boot-info -eltorito-alt-boot \
  -e '--interval:appended_partition_2:::' -no-emul-boot u 2> /dev/null
