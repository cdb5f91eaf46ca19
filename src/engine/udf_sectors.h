// The UDF reader's view of an open image: one sector at a time.
#pragma once

#include "udf/records.h"

namespace dravo {

class DravoFile;

// Reads sector `sector` of `image` into `out` (2048 bytes); false when it
// is not all there. `image` must outlive the reader.
udf::SectorReader ImageSectorReader(DravoFile& image);

}  // namespace dravo
