#!/usr/bin/env python3
"""Rewrites the UDF of an image made by `genisoimage -udf` (one type 1
partition, file entries with short allocation descriptors).

  udf_patch.py metadata SRC DST
      The same tree on a UDF 2.50 metadata partition: the file set
      descriptor, the file entries and the directories move to a copy of
      the partition placed after the image (the metadata file), with a
      second copy (the mirror file); the file entries of files point at
      their data in the physical partition with long allocation
      descriptors. Their old places are zeroed, so that only a reader
      going through the metadata file finds them.
  udf_patch.py damage-metadata file|blocks|both SRC DST
      A metadata image whose metadata file's entry, or every block of its
      main copy, or both, or (with "both") the mirror's too, are damaged.
  udf_patch.py hostile CASE SRC DST
      One hostile record (see CASES below), its descriptor tag recomputed
      where the case needs a valid one.
"""
import struct
import sys

B = 2048


def crc16(data):
    crc = 0
    for byte in data:
        crc ^= byte << 8
        for _ in range(8):
            crc = ((crc << 1) ^ 0x1021) if crc & 0x8000 else crc << 1
            crc &= 0xFFFF
    return crc


class Image:
    def __init__(self, data):
        self.b = bytearray(data)
        self.anchor = 256
        main_length, main_at, reserve_length, reserve_at = struct.unpack_from("<IIII", self.b, self.anchor * B + 16)
        self.sequences = [(main_at, main_length // B), (reserve_at, reserve_length // B)]
        self.pd = []
        self.lvd = []
        for at, count in self.sequences:
            for sector in range(at, at + count):
                tag = self.u16(sector * B)
                if tag == 5:
                    self.pd.append(sector * B)
                elif tag == 6:
                    self.lvd.append(sector * B)
        self.start, self.length = struct.unpack_from("<II", self.b, self.pd[0] + 188)
        self.fsd = self.u32(self.lvd[0] + 252)

    # little-endian fields
    def u16(self, off):
        return struct.unpack_from("<H", self.b, off)[0]

    def u32(self, off):
        return struct.unpack_from("<I", self.b, off)[0]

    def put16(self, off, value):
        struct.pack_into("<H", self.b, off, value)

    def put32(self, off, value):
        struct.pack_into("<I", self.b, off, value)

    def at(self, block):
        return (self.start + block) * B

    def retag(self, off, crc_length=None):
        if crc_length is None:
            crc_length = self.u16(off + 10)
        self.put16(off + 10, crc_length)
        self.put16(off + 8, crc16(self.b[off + 16:off + 16 + crc_length]))
        self.b[off + 4] = (sum(self.b[off:off + 4]) + sum(self.b[off + 5:off + 16])) & 0xFF

    # file entries (tag 261) and their short allocation descriptors
    def ads(self, fe):
        head = 176
        ea, ad = self.u32(fe + 168), self.u32(fe + 172)
        return [(fe + head + ea + i, self.u32(fe + head + ea + i) & 0x3FFFFFFF, self.u32(fe + head + ea + i + 4))
                for i in range(0, ad, 8)]

    def fids(self, fe):
        """(offset, name) of each file identifier of directory entry `fe`."""
        out = []
        for _, length, block in self.ads(fe):
            off, end = self.at(block), self.at(block) + length
            while off + 38 <= end and self.u16(off) == 257:
                name_length, use = self.b[off + 19], self.u16(off + 36)
                name = bytes(self.b[off + 38 + use + 1:off + 38 + use + name_length]).decode("latin-1")
                out.append((off, name))
                off += (38 + use + name_length + 3) & ~3
        return out

    def walk(self):
        """{path: file entry offset}, and the file identifiers by path."""
        root = self.at(self.u32(self.at(self.fsd) + 404))
        entries, fids, todo = {"": root}, {}, [("", root)]
        while todo:
            path, fe = todo.pop()
            for off, name in self.fids(fe):
                if self.b[off + 18] & 0x08:
                    continue  # the parent
                child = path + "/" + name
                entries[child] = self.at(self.u32(off + 24))
                fids[child] = off
                if self.b[off + 18] & 0x02:
                    todo.append((child, entries[child]))
        return entries, fids

    def file_entry(self, path):
        return self.walk()[0][path]

    def fid(self, path):
        return self.walk()[1][path]


def metadata(image):
    """Moves the metadata of `image` into a metadata partition."""
    entries, _ = image.walk()
    directories = {fe for fe in entries.values() if image.b[fe + 27] == 4}
    meta_blocks = {image.fsd} | {(fe // B) - image.start for fe in entries.values()}
    for fe in directories:
        for _, length, block in image.ads(fe):
            meta_blocks |= set(range(block, block + (length + B - 1) // B))
    # File entries of files: long allocation descriptors into partition 0.
    for fe in set(entries.values()) - directories:
        ads = image.ads(fe)
        ea = image.u32(fe + 168)
        area = fe + 176 + ea
        for i, (_, length, block) in enumerate(ads):
            struct.pack_into("<IIH6x", image.b, area + 16 * i, length, block, 0)
        image.put32(fe + 172, 16 * len(ads))
        image.put16(fe + 34, (image.u16(fe + 34) & ~7) | 1)
        image.retag(fe, 176 + ea + 16 * len(ads) - 16)
    # Every long_ad naming an ICB now names the metadata partition (1).
    for fe in directories:
        for off, _ in image.fids(fe):
            image.put16(off + 28, 1)
            image.retag(off)
    fsd = image.at(image.fsd)
    image.put16(fsd + 408, 1)
    image.retag(fsd)
    # The copies after the end of the image: the main copy from block
    # `main`, the mirror from `mirror`, and the two files' entries after
    # them; the partition grows to hold them.
    size = image.length
    main = (len(image.b) + B - 1) // B - image.start
    mirror = main + size
    main_fe, mirror_fe = mirror + size, mirror + size + 1
    image.b.extend(bytes(image.at(mirror_fe + 1) - len(image.b)))
    for copy in (main, mirror):
        for block in meta_blocks:
            image.b[image.at(copy + block):image.at(copy + block + 1)] = image.b[image.at(block):image.at(block + 1)]
    for block in meta_blocks:
        image.b[image.at(block):image.at(block + 1)] = bytes(B)
    root = image.at(mirror + (entries[""] // B - image.start))
    for at, file_type, copy in ((main_fe, 250, main), (mirror_fe, 251, mirror)):
        fe = image.at(at)
        image.b[fe:fe + B] = image.b[root:root + B]
        image.put32(fe + 12, at)
        image.b[fe + 27] = file_type
        image.put16(fe + 34, image.u16(fe + 34) & ~7)  # short_ad
        image.put32(fe + 168, 0)
        image.put32(fe + 172, 8)
        struct.pack_into("<QQ", image.b, fe + 56, size * B, size)
        struct.pack_into("<II", image.b, fe + 176, size * B, copy)
        image.retag(fe, 176 + 8 - 16)
    for pd in image.pd:
        image.put32(pd + 192, mirror_fe + 1)
        image.retag(pd)
    for lvd in image.lvd:
        table = image.u32(lvd + 264)
        m = lvd + 440 + table
        image.b[m:m + 64] = bytes(64)
        image.b[m], image.b[m + 1] = 2, 64
        image.b[m + 5:m + 5 + 23] = b"*UDF Metadata Partition"
        image.put16(m + 4 + 24, 0x0250)
        image.put16(m + 36, 1)  # volume sequence number
        image.put16(m + 38, image.u16(lvd + 440 + 4))  # partition number
        image.put32(m + 40, main_fe)
        image.put32(m + 44, mirror_fe)
        image.put32(m + 48, 0xFFFFFFFF)  # no bitmap file
        image.put32(m + 52, 32)  # allocation unit
        image.put16(m + 56, 1)  # alignment unit
        image.put32(lvd + 264, table + 64)
        image.put32(lvd + 268, image.u32(lvd + 268) + 1)
        image.put16(lvd + 216 + 24, 0x0250)  # the domain's revision
        image.put16(lvd + 256, 1)  # the file set is in the metadata partition
        image.retag(lvd, 440 + table + 64 - 16)
    # The anchor at the image's last sector, as it was before.
    last = len(image.b) // B
    image.b.extend(image.b[image.anchor * B:(image.anchor + 1) * B])
    image.put32(last * B + 12, last)
    image.retag(last * B)
    # A UDF 2.50 volume is recorded under NSR03.
    for sector in range(16, 32):
        if image.b[sector * B + 1:sector * B + 6] == b"NSR02":
            image.b[sector * B + 5] = ord("3")
    image.meta = (main, mirror, main_fe, mirror_fe, meta_blocks)
    return image


def damage_metadata(what, image):
    main, mirror, main_fe, mirror_fe, blocks = metadata(image).meta
    damaged = {"file": [main_fe], "blocks": [main + b for b in blocks],
               "both": [main_fe, mirror_fe]}[what]
    for block in damaged:
        image.b[image.at(block) + 4] ^= 0x5A  # the tag checksum


def put_ad(image, off, kind, length, block):
    image.put32(off, kind << 30 | length)
    image.put32(off + 4, block)


def write_extent(image, block, kind, length, target):
    """An allocation extent descriptor at `block` holding one short_ad."""
    aed = image.at(block)
    image.b[aed:aed + B] = bytes(B)
    image.put16(aed, 258)
    image.put16(aed + 2, 2)
    image.put32(aed + 12, block)
    image.put32(aed + 20, 8)
    put_ad(image, aed + 24, kind, length, target)
    image.retag(aed, 16)


def hostile(case, image):
    i = image
    if case == "indirect-loop":
        # A file's entry becomes an indirect entry naming itself.
        fe = i.file_entry("/a.txt")
        block = fe // B - i.start
        i.b[fe:fe + B] = bytes(B)
        i.put16(fe, 259)
        i.put16(fe + 2, 2)
        i.put32(fe + 12, block)
        i.put32(fe + 36, B)
        i.put32(fe + 40, block)
        i.retag(fe, 52 - 16)
    elif case == "dir-in-itself":
        # A folder names itself among its entries.
        off = i.fid("/dir/sub")
        i.put32(off + 24, i.u32(i.fid("/dir") + 24))
        i.retag(off)
    elif case == "chain-loop":
        # A file's allocation extent chains back to itself.
        fe = i.file_entry("/dir/big.bin")
        ad_off, _, data = i.ads(fe)[0]
        write_extent(i, data, 3, B, data)
        put_ad(i, ad_off, 3, B, data)
        i.retag(fe)
    elif case == "chain-past":
        # A file's allocation extent and another's data lie past the image.
        fe = i.file_entry("/dir/big.bin")
        put_ad(i, i.ads(fe)[0][0], 3, B, 0x7FFFFFF0)
        i.retag(fe)
        fe = i.file_entry("/a.txt")
        put_ad(i, i.ads(fe)[0][0], 0, 0x3FFFF800, 0x7FFFFFF0)
        i.retag(fe)
    elif case == "bad-tags":
        # A bad checksum, a bad CRC, a descriptor recorded elsewhere than
        # it says and, in a folder of its own, a file identifier with a bad
        # CRC.
        fid = i.fid("/dir/sub/leaf.c")
        i.b[i.file_entry("/a.txt") + 4] ^= 0x5A
        i.b[i.file_entry("/dir/big.bin") + 100] ^= 0x01
        fe = i.file_entry("/empty")
        i.put32(fe + 12, i.u32(fe + 12) + 1)
        i.retag(fe)
        i.b[fid + 30] ^= 0x01
    elif case == "file-set-self":
        # The root named by the file set is the file set descriptor.
        fsd = i.at(i.fsd)
        i.put32(fsd + 404, i.fsd)
        i.retag(fsd)
    elif case == "names":
        # Names no file may have: with "/", with NUL, "." and "..". Each
        # identifier keeps its length (the implementation use area takes
        # up what the name no longer does).
        fids = i.walk()[1]
        for path, name in (("/a.txt", b"a/txt"), ("/dir/big.bin", b"big\0bin"),
                           ("/dir/sub", b"."), ("/empty", b"..")):
            off = fids[path]
            total = i.u16(off + 36) + i.b[off + 19]
            use = total - 1 - len(name)
            i.put16(off + 36, use)
            i.b[off + 19] = 1 + len(name)
            i.b[off + 38 + use] = 8
            i.b[off + 38 + use + 1:off + 38 + total] = name
            i.retag(off, 38 + total - 16)
    elif case == "sizes":
        # A file larger than its extents, a file whose unrecorded extents
        # claim 1 TiB in a small image, and a folder claiming 4 GiB.
        fe = i.file_entry("/a.txt")
        struct.pack_into("<Q", i.b, fe + 56, 1 << 44)
        i.retag(fe)
        for path, count in (("/dir/big.bin", 1024), ("/empty", 4)):
            fe = i.file_entry(path)
            ea = i.u32(fe + 168)
            ads = min(count, (B - 176 - ea) // 8)
            for k in range(ads):
                put_ad(i, fe + 176 + ea + 8 * k, 1, 0x3FFFF800, 0)
            i.put32(fe + 172, 8 * ads)
            struct.pack_into("<Q", i.b, fe + 56, ads * 0x3FFFF800)
            i.retag(fe, 176 + ea + 8 * ads - 16)
    elif case == "counts":
        # Lengths at their largest: a file identifier's implementation use
        # (in a folder of its own), a file entry's extended attributes and
        # another's allocation descriptors.
        off = i.fid("/dir/sub/leaf.c")
        fe = i.file_entry("/dir/big.bin")
        i.put32(fe + 168, 0xFFFFFFF0)
        i.retag(fe, 176 - 16)
        fe = i.file_entry("/a.txt")
        i.put32(fe + 172, 0xFFFFFFF8)
        i.retag(fe, 176 - 16)
        i.put16(off + 36, 0xFFFF)
        i.retag(off, 16)
    elif case == "partition-maps":
        # A logical volume with 2^32-1 partition maps in a table too long.
        for lvd in i.lvd:
            i.put32(lvd + 264, 0xFFFFFFFF)
            i.put32(lvd + 268, 0xFFFFFFFF)
            i.retag(lvd)
    elif case == "shared-folders":
        # Every folder lists the root's entries: each level names the
        # others again, deeper and with longer paths at each step.
        entries, _ = i.walk()
        root = entries[""]
        for path, fe in entries.items():
            if path and i.b[fe + 27] == 4:
                ea = i.u32(fe + 168)
                i.b[fe + 176 + ea:fe + 176 + ea + i.u32(fe + 172)] = \
                    i.b[root + 176 + i.u32(root + 168):root + 176 + i.u32(root + 168) + i.u32(root + 172)]
                i.put32(fe + 172, i.u32(root + 172))
                struct.pack_into("<Q", i.b, fe + 56, struct.unpack_from("<Q", i.b, root + 56)[0])
                i.retag(fe, 176 + ea + i.u32(fe + 172) - 16)
    elif case == "linked-chain":
        # The root lists /a.txt thousands of times (links to one file
        # entry) from folder data laid over /big.bin's first sectors, and
        # that entry's allocation descriptors run through a chain of
        # allocation extents over the rest of /big.bin: each entry listed
        # walks the whole chain.
        entries, _ = i.walk()
        root, fe = entries[""], entries["/a.txt"]
        _, length, data = i.ads(entries["/big.bin"])[0]
        blocks = length // B
        links = 2000
        fid_template = bytearray(i.b[i.fid("/a.txt"):i.fid("/a.txt") + 40 + 8])
        listing = bytearray()
        for n in range(links):
            name = b"\x08" + b"f%05d" % n
            fid = bytearray(fid_template[:38]) + name
            fid[19], fid[36], fid[37] = len(name), 0, 0
            fid += bytes((-len(fid)) % 4)
            listing += fid
        dir_blocks = (len(listing) + B - 1) // B
        off = i.at(data)
        i.b[off:off + len(listing)] = listing
        at = 0
        while at < len(listing):
            struct.pack_into("<I", i.b, off + at + 12, data + at // B)
            i.retag(off + at, 38 + i.b[off + at + 19] - 16)
            at += (38 + i.b[off + at + 19] + 3) & ~3
        ea = i.u32(root + 168)
        put_ad(i, root + 176 + ea, 0, len(listing), data)
        i.put32(root + 172, 8)
        struct.pack_into("<Q", i.b, root + 56, len(listing))
        i.retag(root, 176 + ea + 8 - 16)
        first, last = data + dir_blocks, data + blocks - 1
        _, a_length, a_data = i.ads(fe)[0]
        for block in range(first, last):
            write_extent(i, block, 3, B, block + 1)
        write_extent(i, last, 0, a_length, a_data)
        put_ad(i, i.ads(fe)[0][0], 3, B, first)
        i.retag(fe)
    else:
        raise SystemExit("unknown case " + case)


CASES = ["indirect-loop", "dir-in-itself", "chain-loop", "chain-past", "bad-tags", "file-set-self",
         "names", "sizes", "counts", "partition-maps", "shared-folders", "linked-chain"]


def main(argv):
    if len(argv) == 4 and argv[1] == "metadata":
        image = Image(open(argv[2], "rb").read())
        metadata(image)
        open(argv[3], "wb").write(image.b)
    elif len(argv) == 5 and argv[1] == "damage-metadata":
        image = Image(open(argv[3], "rb").read())
        damage_metadata(argv[2], image)
        open(argv[4], "wb").write(image.b)
    elif len(argv) >= 5 and argv[1] == "hostile":
        image = Image(open(argv[3], "rb").read())
        hostile(argv[2], image)
        open(argv[4], "wb").write(image.b)
    elif len(argv) == 2 and argv[1] == "cases":
        print("\n".join(CASES))
    else:
        raise SystemExit(__doc__)


if __name__ == "__main__":
    main(sys.argv)
