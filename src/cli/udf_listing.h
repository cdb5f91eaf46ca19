// `ls --fs udf`: the UDF tree of an image listed straight from its records,
// without loading the image's editable tree.
#pragma once

#include <string>

namespace dravo::cli {

int RunUdfLs(const std::string& image, const std::string& path, bool recursive, bool json);

}  // namespace dravo::cli
