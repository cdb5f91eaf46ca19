#!/usr/bin/python3
"""Images with a UDF file system, made by pycdlib for the tests, and
pycdlib's own reading of an image's UDF tree.

  make_udf_fixtures.py installer OUT   UDF holds the files; ISO 9660 only
                                       README.TXT; El Torito BIOS
                                       (no emulation, load size 8) and UEFI
  make_udf_fixtures.py bridge OUT      the same files in ISO 9660, Joliet
                                       and UDF
  make_udf_fixtures.py list IMAGE      one line per UDF entry, as pycdlib
                                       reads it: PATH<TAB>dir, or
                                       PATH<TAB>SIZE<TAB>SHA-256
"""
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
    if len(sys.argv) != 3 or sys.argv[1] not in ('installer', 'bridge', 'list'):
        sys.exit(__doc__)
    {'installer': installer, 'bridge': bridge, 'list': list_udf}[sys.argv[1]](sys.argv[2])


if __name__ == '__main__':
    main()
