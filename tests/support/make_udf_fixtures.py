#!/usr/bin/python3
"""Images with a UDF file system, made by pycdlib for the tests, and
pycdlib's own reading of an image's UDF tree.

  make_udf_fixtures.py installer OUT   UDF holds the files; ISO 9660 only
                                       README.TXT; El Torito BIOS
                                       (no emulation, load size 8) and UEFI
  make_udf_fixtures.py bridge OUT      the same files in ISO 9660, Joliet
                                       and UDF
  make_udf_fixtures.py sparse OUT      UDF files whose data lies in their
                                       file entry (small.txt) or has an
                                       unrecorded extent (holes.bin); prints
                                       each file as "list" does
  make_udf_fixtures.py loop OUT        UDF folder /a/b whose entry is the
                                       root's (a loop), beside two files
  make_udf_fixtures.py list IMAGE      one line per UDF entry, as pycdlib
                                       reads it: PATH<TAB>dir, or
                                       PATH<TAB>SIZE<TAB>SHA-256
"""
import binascii
import hashlib
import io
import sys

import pycdlib

README = b'This disc needs a reader of its UDF file system.\n'
BIOS_BOOT = bytes(range(256)) * 16          # 4096 bytes: load size 8
EFI_BOOT = b'\xeb\x3c\x90' + b'E' * (1440 * 1024 - 3)


def big_data():
    # Several MiB that are not one byte repeated: a misplaced sector shows.
    return b''.join(i.to_bytes(4, 'little') for i in range(5 * 1024 * 1024 // 4 + 777))


# (UDF path, ISO 9660 path, Joliet path, data); data None for a folder.
FILES = [
    ('/sources', '/SOURCES', '/sources', None),
    ('/sources/install.wim', '/SOURCES/INSTALL.WIM;1', '/sources/install.wim', big_data()),
    ('/sources/empty.txt', '/SOURCES/EMPTY.TXT;1', '/sources/empty.txt', b''),
    ('/sources/donn\u00e9es \u65e5\u672c.txt', '/SOURCES/DONNEES.TXT;1',
     '/sources/donn\u00e9es \u65e5\u672c.txt', 'caf\u00e9 \u65e5\u672c\n'.encode()),
    ('/sources/deep', '/SOURCES/DEEP', '/sources/deep', None),
    ('/sources/deep/er', '/SOURCES/DEEP/ER', '/sources/deep/er', None),
    ('/sources/deep/er/driver.inf', '/SOURCES/DEEP/ER/DRIVER.INF;1',
     '/sources/deep/er/driver.inf', b'[Version]\r\nSignature="$Windows NT$"\r\n'),
    ('/setup.exe', '/SETUP.EXE;1', '/setup.exe', b'MZ' + bytes(range(256)) * 40),
    ('/boot', '/BOOT', '/boot', None),
    ('/efi', '/EFI', '/efi', None),
    ('/efi/boot', '/EFI/BOOT', '/efi/boot', None),
]


def installer(out):
    iso = pycdlib.PyCdlib()
    iso.new(interchange_level=3, udf='2.60', vol_ident='INSTALLER')
    iso.add_fp(io.BytesIO(README), len(README), '/README.TXT;1')
    keep = []
    for udf_path, _, _, data in FILES:
        if data is None:
            iso.add_directory(udf_path=udf_path)
        else:
            keep.append(io.BytesIO(data))
            iso.add_fp(keep[-1], len(data), udf_path=udf_path)
    # El Torito names its images by ISO 9660 records: they are added there
    # and taken out again once the catalog holds them, as installers have
    # them (in UDF only).
    iso.add_fp(io.BytesIO(BIOS_BOOT), len(BIOS_BOOT), '/ETFSBOOT.COM;1',
               udf_path='/boot/etfsboot.com')
    iso.add_fp(io.BytesIO(EFI_BOOT), len(EFI_BOOT), '/EFISYS.BIN;1',
               udf_path='/efi/boot/efisys.bin')
    iso.add_eltorito('/ETFSBOOT.COM;1', bootcatfile='/BOOT.CAT;1', boot_load_size=8)
    iso.add_eltorito('/EFISYS.BIN;1', efi=True, platform_id=0xef, boot_load_size=1)
    for path in ('/ETFSBOOT.COM;1', '/EFISYS.BIN;1', '/BOOT.CAT;1'):
        iso.rm_hard_link(iso_path=path)
    iso.write(out)


def bridge(out):
    iso = pycdlib.PyCdlib()
    iso.new(interchange_level=3, udf='2.60', joliet=3, vol_ident='BRIDGE')
    keep = []
    for udf_path, iso_path, joliet_path, data in FILES:
        if data is None:
            iso.add_directory(iso_path, joliet_path=joliet_path, udf_path=udf_path)
        else:
            keep.append(io.BytesIO(data))
            iso.add_fp(keep[-1], len(data), iso_path, joliet_path=joliet_path,
                       udf_path=udf_path)
    iso.write(out)


def fix_tag(block, crc_length):
    # ECMA-167 3/7.2: the CRC of the descriptor after its tag, then the
    # checksum of the tag's other bytes.
    block[10:12] = crc_length.to_bytes(2, 'little')
    block[8:10] = binascii.crc_hqx(bytes(block[16:16 + crc_length]), 0).to_bytes(2, 'little')
    block[4] = sum(block[0:4] + block[5:16]) & 0xFF


def sparse(out):
    small = b'held in the file entry itself\n' * 3
    holes = b'A' * 2048 + b'B' * 2048 + b'C' * 1000
    iso = pycdlib.PyCdlib()
    iso.new(interchange_level=3, udf='2.60', vol_ident='SPARSE')
    iso.add_fp(io.BytesIO(README), len(README), '/README.TXT;1')
    iso.add_fp(io.BytesIO(small), len(small), udf_path='/small.txt')
    iso.add_fp(io.BytesIO(holes), len(holes), udf_path='/holes.bin')
    iso.write(out)
    iso.close()
    iso = pycdlib.PyCdlib()
    iso.open(out)
    # The sectors of the two file entries (pycdlib gives them absolute).
    entries = {path: iso.get_record(udf_path=path).extent_location()
               for path in ('/small.txt', '/holes.bin')}
    iso.close()
    with open(out, 'r+b') as f:
        for path, sector in entries.items():
            f.seek(sector * 2048)
            block = bytearray(f.read(2048))
            tag = int.from_bytes(block[0:2], 'little')
            head = 216 if tag == 266 else 176
            ea = int.from_bytes(block[head - 8:head - 4], 'little')
            area = head + ea
            ad = block[area:area + 8]
            first = int.from_bytes(ad[4:8], 'little')
            flags = int.from_bytes(block[34:36], 'little') & ~7
            if path == '/small.txt':
                flags |= 3  # ECMA-167 4/14.6.8: the data in the entry
                data = small
                block[56 + 8:56 + 16] = bytes(8)  # no blocks recorded
            else:
                # Recorded, allocated but not recorded (zeros), recorded.
                data = b''.join(
                    (2048 | kind << 30).to_bytes(4, 'little') + (first + i).to_bytes(4, 'little')
                    for i, kind in ((0, 0), (1, 1), (2, 0)))
                data = data[:-8] + (1000).to_bytes(4, 'little') + (first + 2).to_bytes(4, 'little')
            block[34:36] = flags.to_bytes(2, 'little')
            block[head - 4:head] = len(data).to_bytes(4, 'little')
            block[area:] = data + bytes(2048 - area - len(data))
            fix_tag(block, area + len(data) - 16)
            f.seek(sector * 2048)
            f.write(block)
    expected = {'/README.TXT': None, '/small.txt': small,
                '/holes.bin': b'A' * 2048 + bytes(2048) + b'C' * 1000}
    for path in ('/holes.bin', '/small.txt'):
        data = expected[path]
        sys.stdout.write('%s\t%d\t%s\n' % (path, len(data), hashlib.sha256(data).hexdigest()))


def loop(out):
    iso = pycdlib.PyCdlib()
    iso.new(interchange_level=3, udf='2.60', vol_ident='LOOP')
    iso.add_fp(io.BytesIO(README), len(README), '/README.TXT;1')
    iso.add_directory(udf_path='/a')
    iso.add_directory(udf_path='/a/b')
    iso.add_fp(io.BytesIO(b'kept\n'), 5, udf_path='/a/f.txt')
    iso.add_fp(io.BytesIO(b'also\n'), 5, udf_path='/a/g.txt')
    iso.write(out)
    iso.close()
    iso = pycdlib.PyCdlib()
    iso.open(out)
    start = iso.udf_main_descs.partitions[0].part_start_location
    root = iso.get_record(udf_path='/').extent_location() - start
    folder = iso.get_record(udf_path='/a')
    data = start + folder.alloc_descs[0].log_block_num
    iso.close()
    with open(out, 'r+b') as f:
        f.seek(data * 2048)
        block = bytearray(f.read(2048))
        at = 0
        while at + 38 <= len(block) and int.from_bytes(block[at:at + 2], 'little') == 257:
            name_length = block[at + 19]
            use_length = int.from_bytes(block[at + 36:at + 38], 'little')
            length = (38 + use_length + name_length + 3) & ~3
            if block[at + 38 + use_length:at + 38 + use_length + name_length] == b'\x08b':
                # ECMA-167 4/14.4.5: its ICB is now the root's entry.
                block[at + 24:at + 28] = root.to_bytes(4, 'little')
                record = block[at:at + length]
                fix_tag(record, length - 16)
                block[at:at + length] = record
            at += length
        f.seek(data * 2048)
        f.write(block)


def list_udf(image):
    iso = pycdlib.PyCdlib()
    iso.open(image)
    start = iso.udf_main_descs.partitions[0].part_start_location
    lines = []
    source = open(image, 'rb')

    def read_blocks(block, length):
        source.seek(block * 2048)
        return source.read(length)

    def walk(path):
        for child in iso.list_children(udf_path=path):
            if child is None or child.is_dotdot() or child.is_dot():
                continue
            ident = child.file_ident
            name = ident.fi.decode(ident.encoding)
            full = (path.rstrip('/') + '/' + name)
            if child.is_dir():
                lines.append(full + '\tdir')
                walk(full)
                continue
            # The bytes where pycdlib's reading of the file entry says they
            # lie (its own reader gives the El Torito load size for a file
            # a boot entry names, and nothing for the catalog).
            data = bytearray()
            for ad in child.alloc_descs:
                data += read_blocks(start + ad.log_block_num, ad.extent_length)
            data = bytes(data[:child.get_data_length()])
            lines.append('%s\t%d\t%s' % (full, len(data), hashlib.sha256(data).hexdigest()))

    walk('/')
    iso.close()
    source.close()
    sys.stdout.write(''.join(line + '\n' for line in sorted(lines)))


def main():
    commands = {'installer': installer, 'bridge': bridge, 'sparse': sparse, 'loop': loop,
                'list': list_udf}
    if len(sys.argv) != 3 or sys.argv[1] not in commands:
        sys.exit(__doc__)
    commands[sys.argv[1]](sys.argv[2])


if __name__ == '__main__':
    main()
