// Process-wide state of the drive access layer, shared by its route files.
#pragma once

#include <memory>
#include <vector>

#include "drive/drive_layer.h"
#include "drive/legacy_routes.h"

namespace dravo::detail {

struct LayerState {
  std::vector<CDC_CDROM_INFO> devices;                // in registration order
  std::vector<std::unique_ptr<CDC_HANDLE1>> handles;  // owns every route record
  uint32_t initialized = 0;                           // 256 once started
  bool special_routes = true;
  bool nt = true;
  LegacyPlatform platform;
  std::unique_ptr<ControlDevice> control;  // the driver's control device
  std::shared_ptr<AspiLibrary> aspi;
  std::vector<std::string> nodes;
  bool nodes_set = false;
};

LayerState& Layer();

}  // namespace dravo::detail
