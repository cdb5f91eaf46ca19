// The checksum the engine keeps of each volume descriptor it read, so a
// save can tell whether a descriptor was changed.
#pragma once

#include <cstddef>
#include <cstdint>

namespace dravo {

// Byte-lane checksum of a volume descriptor: byte i is added, modulo 256 and
// without carry, to lane (n - 1 - i) mod 4, lane 0 being the low byte.
uint32_t DescriptorChecksum(const void* data, size_t length);

}  // namespace dravo
